// Schematic loading: entry texts, circuit names of flat files, flat-or-recursive detection, merging
// files, read and parse errors, and reducing a schematic to the flat netlist a comparison needs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/schematic/schematic_loading.hpp"
#include "core/api/netlist_ops.hpp"
#include "core/api/commands.hpp"
#include "schematic/io.hpp"

using namespace kavro;
namespace fs = std::filesystem;

namespace {

// Keys in iteration order, which the tests compare against to check the order of circuits and
// instances.
template <class Map>
std::vector<std::string> names(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// Each test gets a fresh temporary directory from mkdtemp, removed with everything in it after the
// test.
class SchematicFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kavro_schematics_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so pattern holds the real directory
    // name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& relative, std::string_view text) {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes as given, so CRLF line ends and invalid UTF-8 in the texts
    // reach the reader unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  pm::RecursiveNetlist load(std::vector<SchematicEntry> entries) {
    auto result = load_schematics(entries);
    // A failed load is reported but yields an empty netlist, so the test goes on to its later
    // checks.
    if (!result) ADD_FAILURE() << display(result.error());
    return result ? std::move(*result) : pm::RecursiveNetlist{};
  }

  std::string load_error(std::vector<SchematicEntry> entries) {
    auto result = load_schematics(entries);
    // The <loaded> marker makes an unexpected success show up as a mismatch against the awaited
    // message.
    return result ? std::string("<loaded>") : display(result.error());
  }

  fs::path dir_;
};

// One flat circuit: its first significant line starts with instances:.
constexpr std::string_view kFlat = "instances:\n  a: straight\n";

}  // namespace

TEST(ParseNamedPath, NameOnlyBeforeAColonFollowedByARelativePath) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    const char* path;
  };
  // A name is split off at the first colon only when both sides are non-empty and the rest starts
  // with no slash or backslash: C: before a separator stays part of the path, and n:a:b.yml keeps
  // its second colon in the path.
  const Case cases[] = {
      {"mzi:chips/a.pic.yml", "mzi", "chips/a.pic.yml"},
      {"chips/a.pic.yml", std::nullopt, "chips/a.pic.yml"},
      {"C:\\chips\\a.pic.yml", std::nullopt, "C:\\chips\\a.pic.yml"},
      {"C:/chips/a.pic.yml", std::nullopt, "C:/chips/a.pic.yml"},
      {":a.pic.yml", std::nullopt, ":a.pic.yml"},
      {"mzi:", std::nullopt, "mzi:"},
      {"n:a:b.yml", "n", "a:b.yml"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SchematicEntry entry = parse_named_path(c.text);
    EXPECT_EQ(entry.name, c.name) << c.text;
    EXPECT_EQ(entry.path, fs::path(c.path)) << c.text;
  }
}

TEST(PicYmlStem, OnlyThePicEndingsOfUtf8Names) {
  struct Case {
    const char* path;
    std::optional<std::string> stem;
  };
  // Only names ending exactly in .pic.yml or .pic.yaml give a stem; .pic.yml alone gives the empty
  // stem, a further suffix or a trailing slash gives none, and so does a name that is not valid
  // UTF-8.
  const Case cases[] = {
      {"chips/a.pic.yml", "a"},  {"a.pic.yaml", "a"},       {"dir/.pic.yml", ""},
      {"a.yml", std::nullopt},   {"a.pic.yml.bak", std::nullopt}, {"x.pic.yml/", std::nullopt},
      {"\xff.pic.yml", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pic_yml_stem(c.path), c.stem) << c.path;
}

TEST(IsFlatNetlist, FirstSignificantLineDecides) {
  struct Case {
    const char* text;
    bool flat;
  };
  // The first line that is neither blank nor a comment decides, after trimming: it must begin with
  // instances, nets, placements or ports with the colon right after, so instances : and
  // instances_extra fail, as do a --- marker, JSON, and text with no such line.
  const Case cases[] = {
      {"instances:\n  a: b\n", true},
      {"# comment\n\n   \n  instances:\n", true},
      {"#x\r\n\r\nnets: []\r\n", true},
      {"placements: {}", true},
      {"ports:", true},
      {"name: chip\ninstances: {}\n", false},
      {"---\ninstances: {}\n", false},
      {"{\"instances\": {}}", false},
      {"instances_extra: 1\n", false},
      {"instances :\n", false},
      {"", false},
      {"\n# only comments\n", false},
      {"\xEF\xBB\xBFinstances:\n", true},  // a byte-order mark is not part of the line
      {"\xC2\xA0instances:\n", true},      // Unicode white space is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(is_flat_netlist(c.text), c.flat) << c.text;
}

TEST(RefuseTemplate, TagsOutsideQuotesAndCommentsMakeATemplate) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: plain YAML
  };
  const Case cases[] = {
      {"instances:\n  s:\n    component: straight\n", nullptr},
      {"{% set w = 0.5 %}\ninstances: {}\n", "'{%' at line 1, column 1"},
      {"instances:\n  s:\n    settings: {width: {{ w }}}\n", "'{{' at line 3, column 23"},
      {"instances:\n{% for i in range(3) %}\n  s{{ i }}: straight\n{% endfor %}\n", "'{%' at line 2, column 1"},
      {"name: \"{{ not a tag }}\"\n", nullptr},   // inside a quoted scalar
      {"name: '{% nor this %}'\n", nullptr},
      {"nets: [] # see {{ docs }}\n", nullptr},     // inside a comment
      {"# {% comment %}\n", nullptr},
      {"a: {{b: c}: d}\n", nullptr},                // flow mappings that never close a tag on the line
      {"a: {%\n", nullptr},
      {"a: x#{{ y }}\n", "'{{' at line 1, column 6"},  // '#' inside a word starts no comment
      {"a: {}\nb: {x: 1}\n\nc: {{ y }}\n", "'{{' at line 4, column 4"},  // after lines with braces only
      {"a: 1\nb: {{ y }}", "'{{' at line 2, column 4"},                 // on a last line without its newline
      {"{\n{{\n}}\n", nullptr},                                         // a tag closes on its own line only
  };
  for (const auto& c : cases) {
    const auto result = refuse_template(c.text);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.text;
    const std::string message = display(result.error());
    EXPECT_TRUE(message.starts_with("Parse error: the text is a Jinja template (")) << message;
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    EXPECT_NE(message.find("render the template first"), std::string::npos) << message;
  }
}

TEST_F(SchematicFiles, FlatFilesAreNamedByEntryNameThenStem) {
  const fs::path pic = write("chips/a.pic.yml", kFlat);
  const fs::path yaml = write("chips/b.pic.yaml", kFlat);
  const fs::path plain = write("chips/c.yml", kFlat);
  const fs::path dotted = write("chips/.pic.yml", kFlat);
  // The same file loads twice, once under the entry name mzi and once under its stem a; c.yml has
  // no pic stem yet is still named c, and .pic.yml gives the empty name.
  auto netlists = load({{"mzi", pic}, {std::nullopt, pic}, {std::nullopt, yaml}, {std::nullopt, plain},
                        {std::nullopt, dotted}});
  EXPECT_EQ(names(netlists), (std::vector<std::string>{"mzi", "a", "b", "c", ""}));
  // kFlat's line a: straight makes instance a of component straight.
  EXPECT_EQ(netlists.at("a").instances.at("a").component, "straight");
}

TEST_F(SchematicFiles, LaterCircuitsReplaceEarlierOnesInPlace) {
  const fs::path first = write("x/a.pic.yml", "instances: {one: straight}\n");
  const fs::path other = write("other.pic.yml", kFlat);
  const fs::path second = write("y/a.pic.yml", "instances: {two: bend}\n");
  // Both files give a circuit a; the second replaces the first's content but keeps its place ahead
  // of other.
  auto netlists = load({{std::nullopt, first}, {std::nullopt, other}, {std::nullopt, second}});
  EXPECT_EQ(names(netlists), (std::vector<std::string>{"a", "other"}));
  EXPECT_EQ(names(netlists.at("a").instances), (std::vector<std::string>{"two"}));

  const fs::path recursive = write("chip.pic.yml", "top:\n  instances: {s: sub}\nsub:\n  instances: {x: dc}\n");
  const fs::path sub = write("sub.pic.yml", "# the sub-circuit, edited\ninstances: {y: mmi}\n");
  // A recursive file names its own circuits, so the entry name ignored adds nothing and the file
  // loaded twice gives no duplicates; sub.pic.yml is flat once its comment line is skipped, and
  // replaces sub in place.
  netlists = load({{std::nullopt, recursive}, {"ignored", recursive}, {std::nullopt, sub}});
  EXPECT_EQ(names(netlists), (std::vector<std::string>{"top", "sub"}));
  EXPECT_EQ(names(netlists.at("sub").instances), (std::vector<std::string>{"y"}));
}

TEST_F(SchematicFiles, JsonIsReadAsARecursiveNetlist) {
  const fs::path json = write("n.json", R"({"instances": {}})");
  // Text beginning with { is not flat, so the JSON's key instances is taken as a circuit name.
  EXPECT_EQ(names(load({{std::nullopt, json}})), (std::vector<std::string>{"instances"}));
  // No entries load as an empty set, not as a failure.
  EXPECT_TRUE(load({}).empty());
}

// A FIFO would block the load until someone writes to it, /dev/zero would never end: anything but
// a regular file is refused at once, with the kind of file it is. The error kind stays IoError.
TEST_F(SchematicFiles, OnlyRegularFilesAreRead) {
  const fs::path fifo = dir_ / "fifo.pic.yml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/zero", "not a regular file (a character device)"},
      {dir_, "Is a directory (os error 21)"},
  };
  // Each refusal is an IoError, and load_schematics passes it on with the same text; a directory
  // gets the operating system's message instead of the file kind.
  for (const auto& c : cases) {
    auto text = read_text_file(c.path);
    ASSERT_FALSE(text.has_value()) << c.path;
    ASSERT_TRUE(std::holds_alternative<IoError>(text.error())) << c.path;
    EXPECT_EQ(display(text.error()), "IO error: cannot read '" + c.path.string() + "': " + c.reason);
    EXPECT_EQ(load_error({{std::nullopt, c.path}}), display(text.error()));
  }
  // A link to a regular file is read as the file.
  const fs::path target = write("target.pic.yml", kFlat);
  // The link is followed, so the check applies to what it points to, not to the link itself.
  fs::create_symlink(target, dir_ / "link.pic.yml");
  EXPECT_EQ(read_text_file(dir_ / "link.pic.yml"), std::string(kFlat));
}

TEST_F(SchematicFiles, ArraysPastTheInstanceLimitAreRefusedNamingTheFile) {
  const fs::path flat = write("grid.pic.yml", "instances:\n  pads: {component: pad, array: {columns: 9999, rows: 10000}}\n");
  // 9999 × 10000 = 99990000 instances against the default limit of 10000000; a flat file's circuit
  // is named by its stem, grid, and this message names the file.
  EXPECT_EQ(load_error({{std::nullopt, flat}}),
            "Parse error: schematic '" + flat.string() + "': circuit 'grid' expands to 99990000 instances (instance "
            "'pads' alone to 99990000), more than the limit of 10000000 instances (max_instances)");
  const fs::path recursive = write("chip.pic.yml", "top:\n  instances: {s: sub}\nsub:\n  instances:\n    p: {component: pad, array: [4, 3]}\n");
  // Under the default limit the hierarchy loads; with top holding one sub, it expands to the 4 × 3
  // = 12 pads.
  EXPECT_EQ(load_error({{std::nullopt, recursive}}), "<loaded>");
  auto small = load_schematics({{std::nullopt, recursive}}, 11);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(display(small.error()), "Parse error: schematic '" + recursive.string() + "': circuit 'sub' expands to 12 "
                                    "instances (instance 'p' alone to 12), more than the limit of 11 instances (max_instances)");
  // The limit is inclusive: 12 instances pass at 12 and fail at 11.
  EXPECT_TRUE(load_schematics({{std::nullopt, recursive}}, 12).has_value());
}

TEST_F(SchematicFiles, ReadAndParseFailuresEndTheLoad) {
  const fs::path good = write("good.pic.yml", kFlat);
  const fs::path missing = dir_ / "missing.pic.yml";
  // The good first entry does not save the load: the first failing entry ends it with the
  // operating system's error text.
  EXPECT_EQ(load_error({{std::nullopt, good}, {std::nullopt, missing}}),
            "IO error: cannot read '" + missing.string() + "': No such file or directory (os error 2)");
  EXPECT_EQ(load_error({{std::nullopt, dir_}}), "IO error: cannot read '" + dir_.string() + "': Is a directory (os error 21)");
  const fs::path binary = write("bad.pic.yml", "instances:\n  a: \xff\xfe\n");
  // These two bytes are not UTF-8, so the file is refused as unreadable, not as a parse error.
  EXPECT_EQ(load_error({{std::nullopt, binary}}),
            "IO error: cannot read '" + binary.string() + "': stream did not contain valid UTF-8");

  // "name: chip" comes first, so the file is recursive and "chip" is not a netlist.
  const fs::path named = write("named.pic.yml", "name: chip\ninstances:\n  a: straight\n");
  const std::string error = load_error({{std::nullopt, named}});
  EXPECT_TRUE(error.starts_with("Parse error: invalid type: string \"chip\"")) << error;
  EXPECT_NE(error.find("at line 1 column 7"), std::string::npos) << error;
  // Unlike the instance-limit error, this parse error carries no file name.
  EXPECT_EQ(error.find("named.pic.yml"), std::string::npos) << error;  // no file name

  const fs::path jinja = write("t.pic.yml", "instances:\n  s:\n    component: {{ component }}\n");
  // Column 16: four spaces, component: and a space fill 15 columns.
  EXPECT_EQ(load_error({{std::nullopt, jinja}}),
            "Parse error: the text is a Jinja template ('{{' at line 3, column 16), not YAML: render the template "
            "first");

  const fs::path broken = write("broken.pic.yml", "instances:\n  a: [unclosed\n");
  EXPECT_TRUE(load_error({{std::nullopt, broken}}).starts_with("Parse error: ")) << load_error({{std::nullopt, broken}});
}

TEST(ProcessSchematic, TopChoiceFlatteningAndCircuitNames) {
  auto netlists = pm::read_recursive_netlist_yaml(R"(
sub:
  instances: {x: dc}
  placements: {x: {x: 5, y: 6}}
top:
  instances: {s: sub, g: gc}
  placements: {s: {x: 1.5, y: -2}, g: {x: "far", y: null}}
)");
  ASSERT_TRUE(netlists.has_value());
  struct Case {
    std::optional<std::string_view> top;
    std::string top_circuit;
    std::vector<std::string> instances;
  };
  // With no top, or a top that is not a circuit, sub is taken, the circuit listed first here; with
  // top, sub's instance x becomes s~x while g stays as it is, and in each case circuit_names holds
  // both circuits.
  const Case cases[] = {
      {std::nullopt, "sub", {"x"}},
      {"top", "top", {"s~x", "g"}},
      {"missing", "sub", {"x"}},
  };
  for (const auto& c : cases) {
    auto processed = process_schematic(*netlists, c.top);
    ASSERT_TRUE(processed.has_value());
    EXPECT_EQ(processed->top_circuit, c.top_circuit);
    EXPECT_EQ(names(processed->netlist.instances), c.instances);
    EXPECT_EQ(processed->circuit_names, (std::unordered_set<std::string>{"sub", "top"}));
  }
  auto top = process_schematic(*netlists, "top");
  EXPECT_EQ(top->placements.at("s"), (std::pair{1.5, -2.0}));
  // g's x is text and its y null, so both fall back to 0.
  EXPECT_EQ(top->placements.at("g"), (std::pair{0.0, 0.0}));  // not numbers
  // Only the chosen top's instances get placements; sub's x at (5, 6) is not among them.
  EXPECT_EQ(top->placements.size(), 2u);
}

TEST(ProcessSchematic, SingleCircuitIsConvertedWhateverTheTop) {
  auto netlists = pm::read_recursive_netlist_yaml(R"(
only:
  instances:
    arr: {component: pad, array: {columns: 2, rows: 1}}
  placements: {arr: {x: 18446744073709551615}}
)");
  ASSERT_TRUE(netlists.has_value());
  // A single circuit is used whatever name is asked for, and its circuit_names stays empty.
  auto processed = process_schematic(*netlists, "elsewhere");
  ASSERT_TRUE(processed.has_value());
  // The two-element array expands to arr<0.0> and arr<1.0>.
  EXPECT_EQ(names(processed->netlist.instances), (std::vector<std::string>{"arr<0.0>", "arr<1.0>"}));
  EXPECT_TRUE(processed->circuit_names.empty());
  EXPECT_EQ(processed->top_circuit, "only");
  // The unsigned maximum is read as the nearest double, about 1.8e19, and the missing y becomes 0.
  EXPECT_EQ(processed->placements.at("arr"), (std::pair{18446744073709551615.0, 0.0}));

  // An empty schematic is no error: it yields an empty netlist, placements and names.
  auto empty = process_schematic(pm::RecursiveNetlist{}, std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->netlist, ExtractedNetlist{});
  EXPECT_TRUE(empty->placements.empty() && empty->circuit_names.empty());
}

TEST(ProcessSchematic, ACircuitContainingItselfIsAParseError) {
  auto netlists = pm::read_recursive_netlist_yaml("a: {instances: {x: b}}\nb: {instances: {y: a}}\n");
  ASSERT_TRUE(netlists.has_value());
  auto processed = process_schematic(*netlists, std::nullopt);
  ASSERT_FALSE(processed.has_value());
  // The error traces the cycle from where the walk started back to it.
  EXPECT_EQ(display(processed.error()), "Parse error: circuit 'a' contains itself (a -> b -> a)");
}

TEST(TwoPortFilter, FromCommandLineTextAndFromLists) {
  // Exactly all, in any case, gives nullopt; with a leading space it is a literal component name.
  EXPECT_EQ(two_port_filter_from_text("all"), std::nullopt);
  EXPECT_EQ(two_port_filter_from_text("ALL"), std::nullopt);
  EXPECT_EQ(two_port_filter_from_text(" all"), (ComponentSet{"all"}));  // not exactly three characters
  // Pieces are split at commas and trimmed; the two empty pieces of straight,, collapse into one
  // empty name in the set, and empty text gives a set holding the empty name.
  EXPECT_EQ(two_port_filter_from_text("straight, bend_euler"), (ComponentSet{"straight", "bend_euler"}));
  EXPECT_EQ(two_port_filter_from_text("straight,,"), (ComponentSet{"straight", ""}));
  EXPECT_EQ(two_port_filter_from_text(""), (ComponentSet{""}));

  // From a list, all in any case counts only as the sole element; beside other names it is kept as
  // a name, and an empty list gives an empty set rather than nullopt.
  EXPECT_EQ(two_port_filter_from_list({"All"}), std::nullopt);
  EXPECT_EQ(two_port_filter_from_list({"all", "straight"}), (ComponentSet{"all", "straight"}));
  EXPECT_EQ(two_port_filter_from_list({}), ComponentSet{});
}

// The front ends' operations take the limit as a parameter; the default applies when none is given.
TEST(NetlistOperations, MaxInstancesBoundsConversionAndSimplification) {
  // 3 × 2 = 6 pads: a limit of 6 passes and 5 fails, for conversion and for both simplification
  // schemas alike.
  const std::string grid = R"({"instances": {"pads": {"component": "pad", "array": {"columns": 3, "rows": 2}}}})";
  const std::string message = "Parse error: circuit 'top' expands to 6 instances (instance 'pads' alone to 6), more "
                              "than the limit of 5 instances (max_instances)";
  const auto convert = [](const std::string& json, std::optional<std::uint64_t> limit = std::nullopt) {
    return converted_netlist_text(SchematicJson{json}, limit.value_or(kDefaultMaxInstances), OutputFormat::Json);
  };
  const auto simplify = [](const std::string& json, const char* schema, bool flatten, std::uint64_t limit) {
    return simplified_netlist_text(SchematicJson{json},
                                   {two_port_filter_from_list({"all"}), parse_schema_choice(schema), flatten, limit},
                                   OutputFormat::Json);
  };
  EXPECT_TRUE(convert(grid).has_value());
  EXPECT_TRUE(convert(grid, 6).has_value());
  EXPECT_EQ(display(convert(grid, 5).error()), message);
  for (const char* schema : {"kavro", "pm"}) {
    EXPECT_TRUE(simplify(grid, schema, false, 6).has_value()) << schema;
    EXPECT_EQ(display(simplify(grid, schema, false, 5).error()), message) << schema;
  }
  const std::string recursive = R"({"top": {"instances": {"a": "sub", "b": "sub"}}, "sub": {"instances": {"p": "pad", "q": "pad"}}})";
  // top holds a and b, each a sub of two pads: 2 + 2 = 4, so 4 passes and 3 fails, the message
  // naming a's share of 2.
  EXPECT_TRUE(simplify(recursive, "pm", true, 4).has_value());
  EXPECT_EQ(display(simplify(recursive, "pm", true, 3).error()),
            "Parse error: circuit 'top' expands to 4 instances (instance 'a' alone to 2), more than the limit of 3 "
            "instances (max_instances)");
  // process_schematic applies the same limit and reports it as a ParseError.
  auto processed = process_schematic(*pm::read_recursive_netlist_json(recursive), "top", 3);
  ASSERT_FALSE(processed.has_value());
  EXPECT_TRUE(std::holds_alternative<ParseError>(processed.error()));
  EXPECT_TRUE(process_schematic(*pm::read_recursive_netlist_json(recursive), "top", 4).has_value());
}


// Simplification keeps the shape its input had: JSON text with one circuit (flat, or a hierarchy of
// one) gives one netlist, as does a flat file; a file holding a hierarchy of one stays a hierarchy.
TEST_F(SchematicFiles, SimplifiedNetlistsKeepTheShapeOfTheirSource) {
  const std::string circuit =
      R"({"instances": {"a": "pad", "s": "straight", "b": "pad"}, "nets": [{"p1": "a,e1", "p2": "s,o1"}, {"p1": "s,o2", "p2": "b,e1"}]})";
  const std::string hierarchy_of_one = R"({"chip": )" + circuit + "}";
  // The filter names straight, so the simplified output mentions no straight.
  const SimplifyRequest plexmold{two_port_filter_from_list({"straight"}), SchemaChoice::Plexmold, false, 100};
  const auto simplified = [&](const SchematicSource& source) {
    auto text = simplified_netlist_text(source, plexmold, OutputFormat::Json);
    return text ? *text : display(text.error());
  };
  const std::string one_netlist = simplified(SchematicJson{circuit});
  EXPECT_TRUE(one_netlist.starts_with("{\n  \"instances\": {")) << one_netlist;
  EXPECT_EQ(one_netlist.find("straight"), std::string::npos) << one_netlist;
  EXPECT_NE(one_netlist.find("\"b,e1\""), std::string::npos) << one_netlist;
  // A JSON hierarchy of one circuit simplifies to the same single netlist as the flat JSON.
  EXPECT_EQ(simplified(SchematicJson{hierarchy_of_one}), one_netlist);
  // Files are YAML; flow style keeps them one line each.
  EXPECT_EQ(simplified(SchematicFileEntries{{{std::nullopt, write("flat.pic.yml", "instances: {a: pad, s: straight, b: pad}\n"
                                                                                   "nets: [{p1: 'a,e1', p2: 's,o1'}, {p1: 's,o2', p2: 'b,e1'}]\n")}}}),
            one_netlist);
  const std::string hierarchy = simplified(SchematicFileEntries{{{std::nullopt, write("chip.pic.yml", hierarchy_of_one)}}});
  // A file holding the same hierarchy of one keeps its chip level.
  EXPECT_TRUE(hierarchy.starts_with("{\n  \"chip\": {")) << hierarchy;
  EXPECT_EQ(hierarchy.find("straight"), std::string::npos) << hierarchy;
  // JSON text is named as what was handed over; a file's failures speak for themselves.
  EXPECT_EQ(simplified(SchematicJson{"{"}), "Failed to parse netlist JSON: EOF while parsing an object at line 1 column 2");
  // A missing file's message comes without the IO error prefix, while JSON text is named as
  // netlist JSON.
  EXPECT_EQ(simplified(SchematicFileEntries{{{std::nullopt, dir_ / "missing.pic.yml"}}}),
            "cannot read '" + (dir_ / "missing.pic.yml").string() + "': No such file or directory (os error 2)");
}

TEST_F(SchematicFiles, TextIsCheckedAsUtf8WhereverTheFirstOtherByteSits) {
  // Around the reader's 8- and 32-byte steps: a bad byte anywhere is refused, a good sequence read.
  for (const std::size_t at : {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 127, 128}) {
    // The bad copy puts a lone 0xFF at position at, up to the last byte, 128; the good one puts a
    // valid two-byte sequence there, making 130 bytes that must read back unchanged.
    std::string ascii(129, 'a');
    std::string bad = ascii;
    bad[at] = '\xFF';
    std::string good = ascii;
    good.replace(at, 1, "\xC3\xA9");
    EXPECT_FALSE(read_text_file(write("bad.pic.yml", bad)).has_value()) << at;
    EXPECT_EQ(read_text_file(write("good.pic.yml", good)), good) << at;
  }
}
