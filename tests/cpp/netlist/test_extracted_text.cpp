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

std::string read_file(std::string_view relative) { return test::source_file(relative); }

// YAML, pretty JSON and compact JSON each read back to the same netlist.
void expect_round_trips(const ExtractedNetlist& netlist) {
  test::expect_reads_back(netlist, to_yaml(netlist), {to_json(netlist), to_json_compact(netlist)},
                          read_extracted_netlist_yaml, read_extracted_netlist_json);
}

}  // namespace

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
  auto schematic_yaml = pm::to_yaml(to_pm_netlist(*netlist));
  ASSERT_TRUE(schematic_yaml.has_value());
  auto schematic = pm::read_netlist_yaml(*schematic_yaml);
  ASSERT_TRUE(schematic.has_value());
  EXPECT_EQ(to_extracted_netlist(*schematic), *netlist);
}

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
  EXPECT_EQ(to_json(instances_only), "{\n  \"instances\": {\n    \"a\": \"mmi\"\n  }\n}");
  EXPECT_EQ(to_yaml(instances_only).value_or("<error>"), "instances:\n  a: mmi\n");

  ExtractedNetlist odd;  // names that need quoting in YAML
  odd.instances["1"] = "true";
  odd.instances["a: b"] = "";
  odd.nets.push_back(Net{{"", ""}, {"x", "- y"}});
  odd.ports["null"] = InstancePort{"#c", "o1"};
  expect_round_trips(odd);
}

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
