// The extracted netlist through JSON and YAML text.
#include <gtest/gtest.h>

#include <string>

#include "netlist/extracted_netlist.hpp"
#include "schematic/io.hpp"
#include "../support/read_back.hpp"
#include "../support/test_files.hpp"

using namespace kavro;
using pm::InstancePort;
using pm::Net;

namespace {

using test::error_text;

// read_file loads a file's text by its path under the source root, through the test support
// helper.
std::string read_file(std::string_view relative) { return test::source_file(relative); }

// YAML, pretty JSON and compact JSON each read back to the same netlist.
void expect_round_trips(const ExtractedNetlist& netlist) {
  test::expect_reads_back(netlist, to_yaml(netlist), {to_json(netlist), to_json_compact(netlist)},
                          read_extracted_netlist_yaml, read_extracted_netlist_json);
}

}  // namespace

// The sample holds five instances in file order, starting with gc_in. It must survive its own text
// formats and a trip through the schematic model and its YAML.
TEST(ExtractedNetlistText, SampleFile) {
  auto netlist = read_extracted_netlist_yaml(read_file("tests/data/layout_extracted.yml"));
  ASSERT_TRUE(netlist.has_value()) << error_text(netlist);
  ASSERT_EQ(netlist->instances.size(), 5u);
  EXPECT_EQ(netlist->instances.begin()->first, "gc_in");
  EXPECT_EQ(netlist->instances.at("bend_euler_1"), "bend_euler");
  ASSERT_EQ(netlist->nets.size(), 4u);
  EXPECT_EQ(netlist->nets[3], (Net{{"bend_euler_1", "o2"}, {"gc_out", "o1"}}));
  EXPECT_EQ(netlist->ports.at("o3"), (InstancePort{"mmi", "o3"}));
  expect_round_trips(*netlist);
  // Through the schematic format and back.
  EXPECT_EQ(to_extracted_netlist(to_pm_netlist(*netlist)), *netlist);
  // pm::to_yaml returns a result that can fail, so both the writing and the reading back are
  // checked before the comparison.
  auto schematic_yaml = pm::to_yaml(to_pm_netlist(*netlist));
  ASSERT_TRUE(schematic_yaml.has_value());
  auto schematic = pm::read_netlist_yaml(*schematic_yaml);
  ASSERT_TRUE(schematic.has_value());
  EXPECT_EQ(to_extracted_netlist(*schematic), *netlist);
}

// An empty netlist writes "{}" in both JSON forms and "{}\n" in YAML. A JSON object holding only
// unknown fields reads as empty.
TEST(ExtractedNetlistText, EmptyAndPartialNetlists) {
  ExtractedNetlist empty;
  EXPECT_EQ(to_json(empty), "{}");
  EXPECT_EQ(to_json_compact(empty), "{}");
  EXPECT_EQ(to_yaml(empty).value_or("<error>"), "{}\n");
  expect_round_trips(empty);
  auto unknown_only = read_extracted_netlist_json(R"({"name": "chip", "placements": {"a": {}}})");
  ASSERT_TRUE(unknown_only.has_value());
  EXPECT_EQ(*unknown_only, empty);

  ExtractedNetlist instances_only;
  instances_only.instances["a"] = "mmi";
  // Pretty JSON indents by two spaces and has no trailing newline, while the YAML text ends with
  // one.
  EXPECT_EQ(to_json(instances_only), "{\n  \"instances\": {\n    \"a\": \"mmi\"\n  }\n}");
  EXPECT_EQ(to_yaml(instances_only).value_or("<error>"), "instances:\n  a: mmi\n");

  ExtractedNetlist odd;  // names that need quoting in YAML
  // Written bare, "1", "true", "null", "a: b", "- y", "#c" and the empty string would read back in
  // YAML as a number, a boolean, a null, a mapping, a sequence item, a comment or a null. The
  // round trip shows each one is quoted.
  odd.instances["1"] = "true";
  odd.instances["a: b"] = "";
  odd.nets.push_back(Net{{"", ""}, {"x", "- y"}});
  odd.ports["null"] = InstancePort{"#c", "o1"};
  expect_round_trips(odd);
}

// Each message ends with the position of the offending value. In "  a: 1.5", the 1.5 starts at
// column 6; in "  o1: a", the a is at column 7. A JSON array is read as the three fields in order,
// so four elements are refused at the array's start.
TEST(ExtractedNetlistText, ErrorsCarryPositions) {
  EXPECT_EQ(error_text(read_extracted_netlist_yaml("nets: []\nnets: []\n")), "duplicate field `nets` at line 2 column 1");
  EXPECT_EQ(error_text(read_extracted_netlist_json("[1, 2, 3, 4]")),
            "invalid length 4, expected fewer elements in array at line 1 column 1");
  EXPECT_EQ(error_text(read_extracted_netlist_json("\"x\"")),
            "invalid type: string \"x\", expected struct ExtractedNetlist at line 1 column 1");
  EXPECT_EQ(error_text(read_extracted_netlist_yaml("instances:\n  a: 1.5\n")),
            "invalid type: floating point `1.5`, expected a string at line 2 column 6");
  EXPECT_EQ(error_text(read_extracted_netlist_yaml("ports:\n  o1: a\n")),
            "Invalid InstancePort format: 'a' (expected 'instance,port') at line 2 column 7");
}

// The YAML written straight from the records is the document writer's text, byte for byte, and a
// netlist with a name the direct writer does not handle is left to the document writer.
TEST(ExtractedNetlistText, DirectYamlIsTheDocumentWritersText) {
  // direct says whether write_yaml_directly must produce text. When it does not, to_yaml still has
  // to give the same text through the document writer. The direct writer declines an empty
  // netlist, an empty instance name (an empty port is accepted), spaces, colons, a leading dot and
  // non-ASCII text. It also declines keys over 128 characters, while exactly 128 passes.
  struct Case {
    const char* what;
    ExtractedNetlist netlist;
    bool direct;
  };
  const std::string long_name(129, 'x');
  const std::string longest_name(128, 'x');
  std::vector<Case> cases = {
      {"empty", {}, false},
      {"instances only", {{{"a", "mmi"}, {"b_1", "straight"}}, {}, {}}, true},
      {"nets only", {{}, {Net{{"a", "o1"}, {"b", "o2"}}}, {}}, true},
      {"ports only", {{}, {}, {{"o1", InstancePort{"a", "o1"}}}}, true},
      {"all three",
       {{{"a", "mmi"}, {"b", "bend"}}, {Net{{"a", "o2"}, {"b", "o1"}}}, {{"in", InstancePort{"a", "o1"}}}},
       true},
      {"words that read back as other types are quoted",
       {{{"true", "null"}, {"1", "1.5"}, {"0x10", "NULL"}, {"e", "1e5"}}, {Net{{"1", "2"}, {"3", ""}}}, {{"no", InstancePort{"yes", "1"}}}},
       true},
      {"array element names", {{{"arr<0.1>", "pad"}, {"a/b+c-d", "x.y"}}, {}, {}}, true},
      {"an empty port", {{}, {Net{{"a", ""}, {"b", "o1"}}}, {}}, true},
      {"an empty instance", {{}, {Net{{"", "o1"}, {"b", "o1"}}}, {}}, false},
      {"a name with a space", {{{"a b", "mmi"}}, {}, {}}, false},
      {"a component with a colon", {{{"a", "lib:mmi"}}, {}, {}}, false},
      {"a port starting with a dot", {{}, {Net{{"a", ".o1"}, {"b", "o1"}}}, {}}, false},
      {"non-ASCII", {{{"a", "m\xC3\xA9"}}, {}, {}}, false},
      {"longest plain key", {{{longest_name, "mmi"}}, {}, {}}, true},
      {"too long a key", {{{long_name, "mmi"}}, {}, {}}, false},
      {"too long a port name key", {{}, {}, {{long_name, InstancePort{"a", "o1"}}}}, false},
  };
  // A chip's worth of entries goes through the chunked path.
  ExtractedNetlist big;
  // 70000 instances and 69999 chained nets. Every third component is "straight" and the others
  // "true", which must be quoted, so both plain and quoted scalars fill the chunked output.
  for (int i = 0; i < 70000; ++i) {
    const std::string name = "u" + std::to_string(i);
    big.instances[name] = i % 3 == 0 ? "straight" : "true";
    if (i > 0) big.nets.push_back(Net{{name, "o1"}, {"u" + std::to_string(i - 1), "o2"}});
  }
  big.ports["in"] = InstancePort{"u0", "o1"};
  cases.push_back({"many entries", std::move(big), true});

  // The document writer's text for to_node is the reference. The direct writer must match it byte
  // for byte whenever it succeeds. to_yaml and write_netlist in the YAML format must equal it in
  // every case, direct or not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto document_text = serde::write_yaml(to_node(c.netlist));
    ASSERT_TRUE(document_text.has_value());
    const auto direct = write_yaml_directly(c.netlist);
    EXPECT_EQ(direct.has_value(), c.direct);
    if (direct) EXPECT_EQ(*direct, *document_text);
    const auto written = to_yaml(c.netlist);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, *document_text);
    const auto through_format = write_netlist(c.netlist, OutputFormat::Yaml);
    ASSERT_TRUE(through_format.has_value());
    EXPECT_EQ(*through_format, *document_text);
  }
}
