// Schematic YAML without the document tree, against the tree path: hand cases of every construct,
// every YAML file among the test data, the fuzz inputs, and random documents (valid ones, and ones
// edited, aliased and damaged at random). The direct reader must read exactly the tree path's
// records or decline, and decline only what the fast YAML reader declines or what is an error; the
// combined readers must give the tree path's result, value or error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../../../fuzz/schematic_yaml_direct.hpp"
#include "../support/test_files.hpp"
#include "random_schematic.hpp"
#include "schematic/io.hpp"
#include "schematic/yaml_records.hpp"
#include "serde/serde.hpp"
#include "serde/yaml_subset.hpp"

namespace kavro::pm {
namespace {

namespace fs = std::filesystem;

// Shape is the loader's reading of a whole text: one flat netlist, or a map of circuits.
enum class Shape { flat, recursive };

// Checks `text` both ways and in both shapes. The direct reader declines a shape only where the
// fast YAML reader declines the text or the tree path finds an error.
fuzz::DirectTaken check_both(const std::string& text) {
  // Given to the fuzz checker, which calls it with a description of each disagreement it finds.
  // Each call becomes a non-fatal failure that shows the text.
  const auto report = [&text](const char* what) { ADD_FAILURE() << what << "\n" << text; };
  // The returned flags say whether the direct reader took the text as a flat netlist and as a
  // recursive one.
  const fuzz::DirectTaken taken = fuzz::check_direct_schematic_yaml(text, report);
  // Whether the fast YAML reader accepts the text at all; the direct reader cannot take what this
  // rejects.
  const bool subset = serde::read_yaml_subset(text).has_value();
  // The rule under test: the direct reader takes a shape exactly when the fast reader accepts the
  // text and the tree path reads it without error. "instances:\n  a: 5\n" parses, but the tree
  // path rejects the instance, so neither flag may be set.
  EXPECT_EQ(taken.flat, subset && read_netlist_yaml_through_tree(text).has_value()) << "flat:\n" << text;
  EXPECT_EQ(taken.recursive, subset && read_recursive_netlist_yaml_through_tree(text).has_value()) << "recursive:\n"
                                                                                                   << text;
  return taken;
}

// Whether the direct reader took `text` in `shape`.
bool check(const std::string& text, Shape shape) {
  // check_both runs its agreement checks for both shapes; only the flag of the shape asked for is
  // returned.
  const fuzz::DirectTaken taken = check_both(text);
  return shape == Shape::flat ? taken.flat : taken.recursive;
}

// Whether it took `text` in either shape.
bool check_any(const std::string& text) {
  // Used where no expected shape is known, as with data files, fuzz inputs and random text. The
  // agreement checks inside check_both carry the test there.
  const fuzz::DirectTaken taken = check_both(text);
  return taken.flat || taken.recursive;
}

// One hand case: a name for the trace, the YAML text, the shape the loader would read, and whether
// the direct reader must take it.
struct Case {
  const char* name;
  std::string text;
  Shape shape;  // what the loader would read it as (a first key naming a section: flat)
  bool direct;  // whether the direct reader takes it in that shape (else it is left to the tree path)
};

// A setting nested `levels` flow sequences deep, in a recursive netlist (root, circuit, instances,
// instance and settings are five levels already).
std::string nested_settings(std::size_t levels) {
  // Two levels, for example, give "s: [[]]". Together with the five levels around the setting, 90,
  // 110 and 130 land below, above and far above the fast reader's limit, as the cases expect.
  return "c:\n  instances:\n    i:\n      component: x\n      settings:\n        s: " + std::string(levels, '[') +
         std::string(levels, ']') + "\n";
}

// An anchored flow sequence of `items` numbers aliased `aliases` times.
std::string aliased_list(std::size_t items, std::size_t aliases) {
  // With 3 items and 2 aliases, this writes "s: &big [0, 1, 2]" under instance a, then instances
  // b0 and b1 with "s: *big". Each alias repeats the whole list, so the expanded size grows as
  // items times aliases.
  std::string text = "instances:\n  a:\n    component: x\n    settings:\n      s: &big [0";
  for (std::size_t i = 1; i < items; ++i) text += ", " + std::to_string(i);
  text += "]\n";
  for (std::size_t i = 0; i < aliases; ++i)
    text += "  b" + std::to_string(i) + ":\n    component: x\n    settings:\n      s: *big\n";
  return text;
}

// Built once on first call and shared by the test below. Each entry's shape follows the loader: a
// text whose first key is not a section, such as one opening with "---", counts as recursive.
// Where direct is false, the text must be left to the tree path, either because the fast reader
// declines it or because it is an error.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // shapes of the whole text
      {"flat", "instances:\n  a: mmi\nname: x\n", Shape::flat, true},
      {"recursive", "top:\n  instances:\n    s: sub\nsub: {}\nother:\n  ports: {}\n", Shape::recursive, true},
      {"comments and blank lines", "# head\n\ninstances:   # the parts\n  a: mmi  # one\n\n  # between\n  b: pad\n#end", Shape::flat, true},
      {"no final line feed", "instances:\n  a: mmi", Shape::flat, true},
      {"circuit in flow style", "top: {instances: {a: mmi}, nets: [['a,o1', 'b,o1']]}\n", Shape::recursive, true},
      {"circuit repeated", "a:\n  instances:\n    x: y\nb: {}\na:\n  nets: []\n", Shape::recursive, true},
      {"section given twice", "instances:\n  a: x\nports: {}\ninstances:\n  b: y\n", Shape::flat, true},
      {"_extra read and left out", "instances: {}\n_extra:\n  a: [1, {b: 2, b: 3}]\n  c: null\n", Shape::flat, true},
      {"extra keys in order, last wins", "ports: {}\nk: 1\ninfo:\n  b: 1\n  a: 2\n  a: 3\nk: [1, -2, 3.5, true, null, s]\n", Shape::flat, true},
      {"quoted keys", "'instances':\n  \"a\": 'mmi'\n\"connections\":\n  'a,o1': \"b,o1\"\n", Shape::recursive, true},
      // instances
      {"instance forms", "instances:\n  a: straight\n  b: {component: mmi}\n  c:\n    info: {x: [1]}\n    component: pad\n", Shape::flat, true},
      {"settings sorted, last repeat wins",
       "instances:\n  a:\n    settings:\n      z: 1\n      b: {y: 1, x: 2, y: 3}\n      a: 2\n      z: 4\n    component: c\n", Shape::flat, true},
      {"virtual flags",
       "instances:\n  a: {component: c, virtual: true}\n  b: {component: c, virtual: false}\n"
       "  d: {component: c, virtual: yes}\n  e: {component: c, virtual: ~}\n",
       Shape::flat, true},
      {"repeated instance name", "instances:\n  a: x\n  b: y\n  a:\n    component: z\n", Shape::flat, true},
      {"repeated instance key: the last wins", "instances:\n  a:\n    component: x\n    component: y\n", Shape::flat, true},
      {"settings repeated: the last wins", "instances:\n  a:\n    component: x\n    settings: 5\n    settings: {}\n", Shape::flat, true},
      {"instance not a record", "instances:\n  a: 5\n", Shape::flat, false},
      {"instance without component", "instances:\n  a:\n    settings: {}\n", Shape::flat, false},
      {"component not a string", "instances:\n  a:\n    component: 1\n", Shape::flat, false},
      {"component quoted number", "instances:\n  a:\n    component: '1'\n", Shape::flat, true},
      {"settings not a map", "instances:\n  a:\n    component: x\n    settings: [1]\n", Shape::flat, false},
      {"instances not a map", "instances:\n- a\n", Shape::flat, false},
      {"instances empty", "instances: {}\n", Shape::flat, true},
      // scalars as the core schema types them
      {"scalar types",
       "instances:\n  a:\n    component: c\n    settings:\n      n1: null\n      n2: ~\n      n3: Null\n      b1: true\n"
       "      b2: FALSE\n      i: 9223372036854775807\n      u: 9223372036854775808\n      m: -9223372036854775808\n"
       "      f: -9223372036854775809\n      g: 123456789012345678901234\n      h: 0x1F\n      o: 0o17\n      z: -0\n"
       "      nz: -0.0\n      e: 1.5e-3\n      t: .1\n      inf: .inf\n      ninf: -.Inf\n      nan: .NaN\n"
       "      s1: yes\n      s2: 1_000\n      s3: 0b1\n      s4: 1.2.3\n      big: 1e400\n",
       Shape::flat, true},
      {"quoted scalars stay strings",
       "instances:\n  a:\n    component: c\n    settings:\n      q1: '1'\n      q2: \"true\"\n      q3: 'it''s'\n"
       "      q4: ''\n      q5: \"a # b\"\n      q6: '~'\n",
       Shape::flat, true},
      {"plain scalars with inner indicators",
       "instances:\n  a:\n    component: a:b\n    settings:\n      x: a#b\n      y: -x\n      z: x - y\n", Shape::flat, true},
      // flow values
      {"flow values", "instances:\n  a:\n    component: c\n    settings: {a: [1, 'two', \"three\", [4, {x: 5}]], b: {}, c: []}\n", Shape::flat, true},
      {"flow trailing comma", "instances:\n  a: {component: c,}\n", Shape::flat, false},
      {"flow on two lines", "instances:\n  a: {component: c,\n    settings: {}}\n", Shape::flat, false},
      // anchors and aliases
      {"aliased settings",
       "chip:\n  instances:\n    a:\n      component: gc\n      settings: &id001\n        wavelength: 1.55\n"
       "        polarization: te\n    b:\n      component: s\n      settings: *id001\n    c:\n      component: s\n"
       "      settings: &id002 {}\n    d:\n      component: t\n      settings: *id002\n"
       "sub:\n  instances:\n    e:\n      component: gc\n      settings: *id001\n",
       Shape::recursive, true},
      {"aliased instance and component",
       "instances:\n  a: &inst\n    component: &comp mmi\n    settings: {w: 1}\n  b: *inst\n  c: *comp\n"
       "  d:\n    component: *comp\n",
       Shape::flat, true},
      {"aliased section", "a:\n  ports: &p\n    o1: x,o1\nb:\n  ports: *p\n", Shape::recursive, true},
      {"aliased placement", "placements:\n  a: &pl\n    x: 1\n    y: 2\n  b: *pl\n", Shape::flat, true},
      {"anchor redefined", "instances:\n  a:\n    component: &c x\n  b:\n    component: &c y\n  d:\n    component: *c\n", Shape::flat, true},
      {"alias to an anchor in a sequence", "nets:\n- &n ['a,o1', 'b,o1']\n- *n\n", Shape::flat, true},
      {"alias of a mapping as a component", "instances:\n  a:\n    component: x\n    settings: &s {k: 1}\n  b:\n    component: *s\n", Shape::flat, false},
      {"settings aliased, then given", "instances:\n  a:\n    component: x\n    settings: &s {k: 1, b: 2}\n  b:\n"
       "    component: y\n    settings: *s\n    settings: {z: 1}\n", Shape::flat, true},
      {"settings given, then aliased", "instances:\n  a:\n    component: x\n    settings: &s {k: 1, b: 2}\n  b:\n"
       "    component: y\n    settings: {z: 1}\n    settings: *s\n", Shape::flat, true},
      {"settings aliased to a scalar, then given", "instances:\n  a:\n    component: &c x\n  b:\n    component: y\n"
       "    settings: *c\n    settings:\n      z: 1\n", Shape::flat, true},
      {"settings aliased to a map, then to a scalar", "instances:\n  a:\n    component: &c x\n    settings: &s {k: 1}\n"
       "  b:\n    component: y\n    settings: *s\n    settings: *c\n", Shape::flat, false},
      {"settings aliased to a sequence", "instances:\n  a:\n    component: x\n    array: &l [1, 2]\n  b:\n"
       "    component: y\n    settings: *l\n", Shape::flat, false},
      {"settings anchor redefined", "instances:\n  a:\n    component: x\n    settings: &s {k: 1}\n  b:\n"
       "    component: y\n    settings: &s {j: 2}\n  c:\n    component: z\n    settings: *s\n", Shape::flat, true},
      {"settings alias with a comment", "instances:\n  a:\n    component: x\n    settings: &s {k: 1}\n  b:\n"
       "    component: y\n    settings: *s   # shared\n", Shape::flat, true},
      {"settings alias and more on its line", "instances:\n  a:\n    component: x\n    settings: &s {k: 1}\n  b:\n"
       "    component: y\n    settings: *s x\n", Shape::flat, false},
      {"alias of nothing", "instances:\n  a: *nothing\n", Shape::flat, false},
      {"aliases within the budget", aliased_list(100, 50), Shape::flat, true},
      {"aliases past the budget", aliased_list(1000, 200), Shape::flat, false},
      // records in sequence form, nets, routes, connections, ports, placements
      {"array map", "instances:\n  a:\n    component: p\n    array: {columns: 2, rows: 3, column_pitch: 10, row_pitch: 2.5, x: 1}\n", Shape::flat, true},
      {"array sequence", "instances:\n  a:\n    component: p\n    array:\n    - 2\n    - 3\n    - 10.5\n  b: {component: p, array: [4]}\n", Shape::flat, true},
      {"array dropped", "instances:\n  a: {component: p, array: {columns: 2, column_pitch: x}}\n  b: {component: p, array: ~}\n", Shape::flat, true},
      {"array negative count", "instances:\n  a: {component: p, array: [-1, 1]}\n", Shape::flat, false},
      {"array too many elements", "instances:\n  a: {component: p, array: [4294967296, 4294967296]}\n", Shape::flat, false},
      {"net forms", "nets:\n- p1: a,o1\n  p2: b,o1\n  x: 1\n- ['c , o1', 'd,o1']\n-\n  - e,o1\n  - f,o1\n- {}\n", Shape::flat, true},
      {"nets indented", "nets:\n  - p1: a,o1\n    p2: b,o1\n", Shape::flat, true},
      {"net field repeated", "nets:\n- p1: a,o1\n  p1: b,o1\n", Shape::flat, false},
      {"nets not a sequence", "nets: {}\n", Shape::flat, false},
      {"route forms",
       "routes:\n  r1:\n    links:\n      a,o1: b,o1\n    routing_strategy: all_angle\n    settings: {w: 1, a: 2, w: 3}\n"
       "  r2: [{' a , o2 ': 'b,o2'}, s]\n  r3: {}\n",
       Shape::flat, true},
      {"route field repeated", "routes:\n  r:\n    links: {}\n    links: {}\n", Shape::flat, false},
      {"connections trimmed to one key", "connections:\n  a,o1: b,o1\n  ' a , o1': c,o1\n  d,o1: e,o1\n", Shape::flat, true},
      {"connection without a comma", "connections:\n  ab: c,d\n", Shape::flat, false},
      {"connection value not a string", "connections:\n  a,o1: 1\n", Shape::flat, false},
      {"connections in flow style", "connections: {'a,o1': 'b,o1'}\n", Shape::flat, true},
      {"ports repeated", "ports:\n  o1: a,o1\n  o2: b,o1\n  o1: c,o1\n", Shape::flat, true},
      {"port not a string", "ports:\n  o1: ~\n", Shape::flat, false},
      {"placements", "placements:\n  a:\n    x: 1\n    y: 2.5\n    rotation: 90\n    mirror: false\n    x: 3\n  b: {}\n  a:\n    y: 1\n", Shape::flat, true},
      {"placement not a map", "placements:\n  a: [1, 2]\n", Shape::flat, false},
      {"section not a map", "placements: 1\n", Shape::flat, false},
      // nesting limits: the fast reader's, then the tree's
      {"deep nesting", nested_settings(90), Shape::recursive, true},
      {"nesting past the fast reader", nested_settings(110), Shape::recursive, false},
      {"nesting too deep", nested_settings(130), Shape::recursive, false},
      // what the fast reader leaves to libyaml
      {"byte order mark", "\xEF\xBB\xBF" "instances:\n  a: mmi\n", Shape::flat, false},
      {"tabs", "instances:\n  a:\tmmi\n", Shape::flat, false},
      {"carriage returns", "instances:\r\n  a: mmi\r\n", Shape::flat, false},
      {"document marker", "---\ninstances:\n  a: mmi\n", Shape::recursive, false},
      {"tag", "instances:\n  a: !!str mmi\n", Shape::flat, false},
      {"block scalar", "instances:\n  a: |\n    mmi\n", Shape::flat, false},
      {"empty value", "instances:\n  a:\nports: {}\n", Shape::flat, false},
      {"escapes", "instances:\n  a: \"m\\tmi\"\n", Shape::flat, false},
      {"non-ASCII", "instances:\n  a: caf\xC3\xA9\n", Shape::flat, false},
      // errors of the text and of the shape
      {"empty text", "", Shape::recursive, false},
      {"only a comment", "# nothing\n", Shape::recursive, false},
      {"root a sequence", "- a\n- b\n", Shape::recursive, false},
      {"root a scalar", "hello\n", Shape::recursive, false},
      {"circuit not a map", "c: 1\n", Shape::recursive, false},
      {"bad indentation", "instances:\n  a: x\n b: y\n", Shape::flat, false},
      {"two values on a line", "instances:\n  a: b: c\n", Shape::flat, false},
  };
  return all;
}

// check's inner checks already compare both shapes with the tree path; this adds the expectation
// for the case's own shape.
TEST(SchematicYamlDirect, ReadsWhatTheTreePathReads) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.text, c.shape), c.direct) << c.text;
  }
}

// A few records spelled out, so that both paths agreeing on something wrong cannot pass.
TEST(SchematicYamlDirect, RecordsOfTheHandCases) {
  // Exact values are checked here, so that a reading shared wrongly by both paths would still
  // fail.
  auto flat = read_netlist_yaml_direct(
      "instances:\n  a:\n    settings: &s\n      z: 1\n      a: '2'\n      z: .nan\n    component: c\n"
      "    array: [2, 3]\n    virtual: true\n  b:\n    component: d\n    settings: *s\n"
      "routes:\n  r: [{' a , o1 ': 'b,o1'}]\nnets:\n- ['a,o2', 'b,o2']\nk: 1\nk: 9223372036854775808\n"
      "placements:\n  a: {x: -0.0, y: 1e3}\n");
  ASSERT_TRUE(flat.has_value());
  const Instance& a = flat->instances.at("a");
  EXPECT_EQ(a.component, "c");
  // "z" was given twice, and only its last value, .nan, is kept; sorting puts "a" first.
  ASSERT_EQ(a.settings.size(), 2u);
  EXPECT_EQ(a.settings.begin()->first, "a");
  // A quoted '2' stays a string rather than becoming a number.
  EXPECT_EQ(a.settings.at("a"), JsonValue{std::string("2")});
  ASSERT_TRUE(std::holds_alternative<double>(a.settings.at("z").value));
  // NaN never compares equal, so the test checks its type and uses isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(std::get<double>(a.settings.at("z").value)));
  // [2, 3] gives 2 columns and 3 rows, with both pitches left at 0.
  EXPECT_EQ(a.array, (Array{2, 3, 0.0f, 0.0f}));
  EXPECT_TRUE(a.is_virtual);
  const Instance& b = flat->instances.at("b");
  EXPECT_EQ(b.component, "d");
  EXPECT_EQ(b.settings.begin()->first, "a");  // an alias of settings is sorted as well
  const Bundle& r = flat->routes.at("r");
  // Route r was given in sequence form: its links map, and no strategy, so the default is used.
  // The key ' a , o1 ' is trimmed to a,o1.
  EXPECT_EQ(r.routing_strategy, default_routing_strategy());
  EXPECT_EQ(r.links.at(InstancePort{"a", "o1"}), (InstancePort{"b", "o1"}));
  // A net written as a two-item sequence fills p1 and p2 in that order.
  EXPECT_EQ(flat->nets, (std::vector<Net>{Net{{"a", "o2"}, {"b", "o2"}}}));
  // k was given twice and the last value wins. 9223372036854775808 is one past the int64 maximum
  // of 9223372036854775807, so it is held as a uint64.
  EXPECT_EQ(flat->extra.at("k"), JsonValue{std::uint64_t{9223372036854775808u}});
  const JsonMap& placement = flat->placements.at("a");
  ASSERT_TRUE(std::holds_alternative<double>(placement.at("x").value));
  // -0.0 equals 0.0, so only signbit shows that the sign survived.
  EXPECT_TRUE(std::signbit(std::get<double>(placement.at("x").value)));
  // 1e3 is read as the double 1000.
  EXPECT_EQ(placement.at("y"), JsonValue{1000.0});

  // &s is defined twice; each alias names the anchor defined most recently before it.
  auto redefined = read_netlist_yaml_direct(
      "instances:\n  a:\n    component: x\n    settings: &s {k: 1}\n  b:\n    component: y\n    settings: *s\n"
      "  c:\n    component: z\n    settings: &s {j: 2}\n  d:\n    component: w\n    settings: *s\n");
  ASSERT_TRUE(redefined.has_value());
  EXPECT_EQ(redefined->instances.at("b").settings.begin()->first, "k");
  EXPECT_EQ(redefined->instances.at("d").settings.begin()->first, "j");  // the alias names the later node

  // Circuit b appears twice: the second replaces the first, yet b keeps its place ahead of a.
  auto recursive = read_recursive_netlist_yaml_direct("b:\n  instances:\n    x: a\na: {}\nb:\n  ports: {o: 'x,o1'}\n");
  ASSERT_TRUE(recursive.has_value());
  ASSERT_EQ(recursive->size(), 2u);
  EXPECT_EQ(recursive->begin()->first, "b");  // a repeated circuit keeps its first position
  // Nothing of the first b survives, so its instance x is gone and only the later ports remain.
  EXPECT_TRUE(recursive->at("b").instances.empty());
  EXPECT_EQ(recursive->at("b").ports.at("o"), (InstancePort{"x", "o1"}));
}

TEST(SchematicYamlDirect, TestDataSchematics) {
  std::size_t pic = 0, direct = 0;
  const fs::path root = fs::path(KAVRO_SOURCE_DIR) / "tests/data";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".yml" && extension != ".yaml") continue;
    SCOPED_TRACE(entry.path().string());
    const bool taken = check_any(test::file_contents(entry.path()));
    if (entry.path().filename().string().ends_with(".pic.yml")) {
      ++pic;
      // The bool adds 1 when the direct reader took the file and 0 when it did not.
      direct += taken;
    }
  }
  // the sample schematics are in the style tools write: all go the direct way
  EXPECT_GT(pic, 1u);
  EXPECT_EQ(direct, pic);
}

// Seeds and saved findings are replayed only for the agreement checks in check_both, so whether
// each was taken is not asserted.
TEST(SchematicYamlDirect, FuzzSeedsAndFindings) {
  std::size_t replayed = 0;
  for (const char* folder : {"fuzz/seeds/schematic_yaml", "fuzz/regressions/schematic_yaml", "fuzz/seeds/netlist_yaml",
                             "fuzz/seeds/yaml_subset", "fuzz/seeds/yaml"}) {
    for (const auto& path : test::files_in(folder)) {
      SCOPED_TRACE(path.string());
      check_any(test::file_contents(path));
      ++replayed;
    }
  }
  // Fails if none of the folders yielded files, so the test cannot pass by replaying nothing.
  EXPECT_GT(replayed, 0u);
}

// ---- A large placements section, read on a second thread while the rest is read ----

// A netlist of `count` instances and placements at `indent`, the placements section last; `edit`
// changes the placements' text (the keys of entry i are at indent + 4).
std::string large_netlist(std::size_t count, std::size_t indent, const std::string& after_placements = {}) {
  // Entry i reads "  u<i>:", then "    x: <i>.5", "    y: -<i % 7>" and "    mirror: false", all
  // shifted right by indent. So u0 gets "y: -0" and u7 gets "x: 7.5".
  const std::string pad(indent, ' ');
  std::string text = pad + "instances:\n";
  for (std::size_t i = 0; i < count; ++i)
    text += pad + "  u" + std::to_string(i) + ":\n" + pad + "    component: straight\n";
  text += pad + "placements:\n";
  for (std::size_t i = 0; i < count; ++i)
    text += pad + "  u" + std::to_string(i) + ":\n" + pad + "    x: " + std::to_string(i) + ".5\n" + pad +
            "    y: -" + std::to_string(i % 7) + "\n" + pad + "    mirror: false\n";
  return text + after_placements;
}

// Replaces the first occurrence of `from` after position `at` (from the end when `at` is npos).
std::string replaced(std::string text, const std::string& from, const std::string& to, bool last = false) {
  // Takes the first occurrence, or the last when `last` is set. `from` must occur in the text:
  // with npos as the position, std::string::replace throws std::out_of_range.
  const std::size_t position = last ? text.rfind(from) : text.find(from);
  return text.replace(position, from.size(), to);
}

TEST(SchematicYamlDirect, LargePlacementsReadAhead) {
  // 25000 entries and some megabytes: enough for the placements to be read on a second thread
  constexpr std::size_t kCount = 25000;
  // Indent 0 gives a flat document, while the indent-2 copy is meant to sit under a circuit key in
  // the recursive cases.
  const std::string flat = large_netlist(kCount, 0);
  const std::string nested = large_netlist(kCount, 2);
  // Edits place comments, aliases, later sections and damage around and inside the large
  // placements section; each case states whether the direct reader must still take the text.
  const std::vector<Case> large = {
      {"flat", flat, Shape::flat, true},
      {"recursive, another circuit after", "chip:\n" + nested + "sub:\n  instances:\n    a: b\n", Shape::recursive,
       true},
      {"a section after", flat + "ports:\n  o1: u0,o1\n", Shape::flat, true},
      {"comments and blank lines in it", replaced(replaced(flat, "    mirror: false\n", "    mirror: false\n# note\n\n"),
                                                  "    x: 3.5\n", "    x: 3.5   # moved\n"),
       Shape::flat, true},
      {"an alias in it", replaced(replaced(flat, "    x: 1.5\n", "    x: &x 1.5\n"), "    x: 2.5\n", "    x: *x\n"),
       Shape::flat, true},
      {"an anchor in it used after", replaced(flat, "    x: 1.5\n", "    x: &x 1.5\n") + "name: *x\n", Shape::flat, true},
      {"given twice", flat + "placements:\n  a:\n    x: 1\n", Shape::flat, true},
      {"its last entry not a map", replaced(flat, "    mirror: false\n", "    - 1\n", true), Shape::flat, false},
      {"its last value empty", replaced(flat, "    mirror: false\n", "    mirror:\n", true), Shape::flat, false},
      {"a line between the indents after it", "chip:\n" + nested + " x: 1\n", Shape::recursive, false},
      {"a document marker after it", flat + "---\n", Shape::flat, false},
      {"a tab in it", replaced(flat, "    x: 2.5\n", "    x:\t2.5\n"), Shape::flat, false},
      {"its value on the key's line", replaced(flat, "placements:\n  u0:\n    x: 0.5\n    y: -0\n    mirror: false\n",
                                               "placements: {u0: {x: 0.5}}\nextra:\n  u0:\n    x: 0.5\n"),
       Shape::flat, true},
  };
  for (const Case& c : large) {
    SCOPED_TRACE(c.name);
    // Each text must exceed 1 MiB (1048576 bytes), the size the comment above gives for the read
    // ahead to happen.
    ASSERT_GT(c.text.size(), std::size_t{1} << 20);
    EXPECT_EQ(check(c.text, c.shape), c.direct);
  }
  auto read = read_netlist_yaml_direct(flat);
  ASSERT_TRUE(read.has_value());
  // All 25000 placements arrive, even when a second thread reads the section.
  ASSERT_EQ(read->placements.size(), kCount);
  EXPECT_EQ(read->placements.at("u7").at("x"), JsonValue{7.5});
  // Placements keep file order: sorted as strings, u1 would be followed by u10, so the tenth entry
  // would not be u9.
  EXPECT_EQ(std::next(read->placements.begin(), 9)->first, "u9");
}

// ---- Random documents, written as block YAML ----

std::string yaml_text(const serde::Node& document) {
  // A document the writer fails on becomes the empty text, which the checks then treat like any
  // other input.
  auto text = serde::write_yaml(document);
  return text ? *text : std::string();
}

// Anchors on some values and aliases of them on later lines ("key: value" lines only, so that
// the text stays well indented): settings, instances, components, sections and scalars aliased
// across the document.
std::string add_aliases(const std::string& text, RandomSchematic& random) {
  // Goes line by line, since only then can anchors and aliases be placed without breaking the
  // indentation.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> names;
  for (std::string& line : lines) {
    const std::size_t colon = line.find(": ");
    // A line such as "  a:" opens a nested block; it can take an anchor, but never an alias,
    // because the alias branch needs ": ".
    const bool opens_block = line.ends_with(":") && line.find(": ") == std::string::npos;
    // Roughly 15% of "key: value" lines have their value replaced by an alias of an anchor from an
    // earlier line. An anchor only enters names once its line is passed, so aliases always point
    // backwards.
    if (!names.empty() && colon != std::string::npos && random.chance(0.15)) {
      line = line.substr(0, colon + 2) + "*" + names[random.below(names.size())];
    } else if ((opens_block || colon != std::string::npos) && random.chance(0.15)) {
      names.push_back("id" + std::to_string(names.size()));
      // "  x: 1" becomes "  x: &id0 1", and "  a:" becomes "  a: &id0".
      line = opens_block ? line + " &" + names.back() : line.substr(0, colon + 2) + "&" + names.back() + " " + line.substr(colon + 2);
    }
  }
  std::string out;
  // Every line is ended with a line feed, so the result always has a final one.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// One byte changed to one that means something to YAML, or the text cut short.
std::string damage(std::string text, RandomSchematic& random) {
  // Empty text is returned unchanged, since there is no byte to change or position to cut at.
  if (text.empty()) return text;
  // About 30% of the time, the text is cut at a position drawn below its length.
  if (random.chance(0.3)) return text.substr(0, random.below(text.size()));
  // Every byte here has a meaning in YAML syntax; subtracting 1 from sizeof leaves out the
  // terminating NUL.
  static const char kBytes[] = " :-#&*'\"[]{},!|>\n~0.";
  text[random.below(text.size())] = kBytes[random.below(sizeof kBytes - 1)];
  return text;
}

TEST(SchematicYamlDirect, RandomValidDocuments) {
  // A fixed seed makes the 1500 documents the same on every run, so a failure can be reproduced.
  RandomSchematic random(20261213, true);
  std::size_t direct = 0;
  for (int i = 0; i < 1500; ++i) direct += check_any(yaml_text(random.document()));
  // names with tabs or non-ASCII bytes go to libyaml, and ports without a comma are errors, but most
  // documents go the direct way
  EXPECT_GT(direct, 700u);
}

TEST(SchematicYamlDirect, RandomAliasedDocuments) {
  RandomSchematic random(11, true);
  std::size_t direct = 0, declined = 0;
  for (int i = 0; i < 1500; ++i) {
    serde::Node document = random.document();
    // Half of the documents are edited before the anchors and aliases are added.
    if (random.chance(0.5)) random.edit(document);
    (check_any(add_aliases(yaml_text(document), random)) ? direct : declined) += 1;
  }
  // Both counts must be large, so the random aliasing exercises both the direct path and the
  // declines.
  EXPECT_GT(direct, 300u);
  EXPECT_GT(declined, 600u);
}

TEST(SchematicYamlDirect, RandomEditedDocuments) {
  RandomSchematic random(7, true);
  std::size_t direct = 0, declined = 0;
  for (int i = 0; i < 3000; ++i) {
    serde::Node document = random.document();
    // Each document gets 1 + random.below(3) edits before it is written.
    for (std::size_t edits = 1 + random.below(3); edits > 0; --edits) random.edit(document);
    std::string text = yaml_text(document);
    // Half of the texts are also damaged, by a changed byte or a cut, after writing.
    if (random.chance(0.5)) text = damage(std::move(text), random);
    (check_any(text) ? direct : declined) += 1;
  }
  // The bounds require both taken and declined texts in number, so neither outcome goes untested.
  EXPECT_GT(direct, 500u);
  EXPECT_GT(declined, 1200u);
}

}  // namespace
}  // namespace kavro::pm
