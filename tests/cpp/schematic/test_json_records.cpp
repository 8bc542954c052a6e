// Schematic JSON without the document tree, against the tree path. Reading: hand cases of every
// shape, every schematic among the test data, the fuzz inputs, and random documents (valid ones, and
// ones cut, repeated and retyped at random); the direct reader must read exactly the tree path's
// records or decline, and read_schematic_json must give the tree path's result. Writing: compact
// JSON written straight from records must be the tree writer's text of to_node, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../../fuzz/schematic_json_direct.hpp"
#include "../support/test_files.hpp"
#include "random_schematic.hpp"
#include "schematic/io.hpp"
#include "schematic/json_records.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {
namespace {

namespace fs = std::filesystem;

// Checks `text` both ways; returns whether the direct reader took it.
bool check(const std::string& text) {
  // check_direct_schematic runs the case and sends any disagreement it finds to this callback. The
  // failure message carries the text that caused it.
  return fuzz::check_direct_schematic(text, [&text](const char* what) { ADD_FAILURE() << what << "\n" << text; });
}

struct Case {
  const char* name;
  std::string text;
  // When this is false, the tree path gets the case. That path may read the text or reject it.
  bool direct;  // whether the direct reader takes it (else it is left to the tree path)
};

// The settings value is n nested arrays, so the total depth is 5 + n. The cases accept 123 arrays
// (depth 128) and decline 124 (depth 129).
std::string nested_settings(std::size_t arrays) {
  // root, circuit, instances, instance and settings are five containers already
  return R"({"c": {"instances": {"i": {"component": "x", "settings": {"s": )" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}}}}}";
}

// The skipped value sits inside the root object, so its depth is 1 + n. The cases accept 127
// (depth 128) and decline 128 (depth 129), the same limit as in read records.
std::string nested_extra(std::size_t arrays) {
  return R"({"instances": {}, "_extra": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// The table is built once and shared by the reading test and the writing test.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // shapes of the whole text
      {"empty object", "{}", true},
      {"blanks everywhere", " \n\t{ \r\n \"instances\" :\t{ } , \"nets\" : [ ] \n} \n", true},
      {"byte order mark", "\xEF\xBB\xBF{\"instances\": {\"a\": \"b\"}}", true},
      {"flat by instances", R"({"instances": {"a": "mmi"}, "name": "x"})", true},
      {"flat by connections", R"({"connections": {"a,o1": "b,o1"}})", true},
      {"flat by routes", R"({"routes": {}})", true},
      {"flat by nets", R"({"nets": [], "instances": {"a": "b"}})", true},
      {"flat by ports", R"({"ports": {"o1": "a,o1"}})", true},
      {"flat by placements", R"({"placements": {"a": {"x": 1}}})", true},
      {"flat by an escaped section key", R"({"\u0069nstances": {"a": "b"}})", true},
      {"recursive", R"({"top": {"instances": {"s": "sub"}}, "sub": {}, "other": {"ports": {}}})", true},
      {"recursive circuit named _extra", R"({"top": {}, "_extra": {"instances": {"a": "b"}}})", true},
      {"recursive circuit repeated", R"({"a": {"instances": {"x": "y"}}, "b": {}, "a": {"nets": []}})", true},
      {"section given twice", R"({"instances": {"a": "x"}, "ports": {}, "instances": {"b": "y"}})", true},
      {"_extra skipped", R"({"instances": {}, "_extra": {"a": [1, {"b": 2, "b": 3}], "c": null}})", true},
      {"extra keys in order, last wins",
       R"({"ports": {}, "k": 1, "info": {"b": 1, "a": 2, "a": 3}, "k": [1, -2, 3.5, true, false, null, "s"]})", true},
      // instances
      {"instance forms",
       R"({"instances": {"a": "straight", "b": {"component": "mmi"}, "c": {"info": {"x": [1]}, "component": "pad"}}})",
       true},
      {"settings sorted, last repeat wins",
       R"({"instances": {"a": {"settings": {"z": 1, "b": {"y": 1, "x": 2, "y": 3}, "a": 2, "z": 4}, "component": "c"}}})",
       true},
      {"settings keys bytewise", R"({"instances": {"a": {"component": "c", "settings": {"\u00e9": 1, "B": 2, "a": 3, "": 4}}}})",
       true},
      {"virtual flags", R"({"instances": {"a": {"component": "c", "virtual": true}, "b": {"component": "c", "virtual": false},
          "d": {"component": "c", "virtual": "yes"}, "e": {"component": "c", "virtual": null}}})",
       true},
      {"repeated instance name", R"({"instances": {"a": "x", "b": "y", "a": {"component": "z"}}})", true},
      {"repeated instance key", R"({"instances": {"a": {"component": "x", "component": "y"}}})", false},
      {"repeated settings key", R"({"instances": {"a": {"component": "x", "settings": 5, "settings": {}}}})", false},
      {"instance not a record", R"({"instances": {"a": 5}})", false},
      {"instance without component", R"({"instances": {"a": {"settings": {}}}})", false},
      {"component not a string", R"({"instances": {"a": {"component": 1}}})", false},
      {"settings not a map", R"({"instances": {"a": {"component": "x", "settings": [1]}}})", false},
      // arrays
      {"array map", R"({"instances": {"a": {"component": "p", "array": {"columns": 2, "rows": 3, "column_pitch": 10, "row_pitch": 2.5, "x": 1}}}})",
       true},
      {"array sequence", R"({"instances": {"a": {"component": "p", "array": [2, 3, 10.5, 1]}, "b": {"component": "p", "array": [4]}}})",
       true},
      {"array whole float and huge counts",
       R"({"instances": {"a": {"component": "p", "array": [2.0, 1]}, "b": {"component": "p", "array": [18446744073709551615, 1]}}})",
       true},
      {"array dropped", R"({"instances": {"a": {"component": "p", "array": {"columns": 2, "column_pitch": "x"}},
          "b": {"component": "p", "array": null}, "c": {"component": "p", "array": [1, 1, 1, 1, 1]},
          "d": {"component": "p", "array": {"rows": 2, "rows": 3}}}})",
       true},
      {"array negative count", R"({"instances": {"a": {"component": "p", "array": [-1, 1]}}})", false},
      {"array fractional count", R"({"instances": {"a": {"component": "p", "array": {"rows": 1.5}}}})", false},
      {"array of too many elements", R"({"instances": {"a": {"component": "p", "array": [4294967296, 4294967296]}}})", false},
      // numbers as the tree types them
      {"number types", R"({"instances": {"a": {"component": "c", "settings": {"i": 9223372036854775807,
          "u": 9223372036854775808, "m": -9223372036854775808, "f": -9223372036854775809,
          "g": 123456789012345678901234, "z": -0, "nz": -0.0, "e": 1.5e-3, "t": 0.1, "E": 2E+2, "x": 1e-400}}}})",
       true},
      {"number out of range", R"({"instances": {"a": {"component": "c", "settings": {"f": 1e400}}}})", false},
      {"number malformed", R"({"instances": {"a": {"component": "c", "settings": {"f": 01}}}})", false},
      // strings
      {"escapes and UTF-8",
       "{\"instances\": {\"a\\\"b\": {\"component\": \"x\\\\y\\/z\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\", "
       "\"settings\": {\"k\\u0000\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}}}}",
       true},
      {"invalid UTF-8", "{\"instances\": {\"a\": \"\xC3\x28\"}}", false},
      {"control character in a string", "{\"instances\": {\"a\": \"x\ty\"}}", false},
      {"lone surrogate", R"({"instances": {"a": "\ud83d"}})", false},
      {"bad escape", R"({"instances": {"a": "\q"}})", false},
      // routes
      {"route forms", R"({"routes": {"r1": {"links": {"a,o1": "b,o1"}, "routing_strategy": "all_angle", "settings": {"w": 1, "a": 2, "w": 3}, "x": 0},
          "r2": [{" a , o2 ": "b,o2"}, "s", {"k": []}], "r3": [{"c,o1": "d,o1"}], "r4": {}}})",
       true},
      {"route field repeated", R"({"routes": {"r": {"links": {}, "links": {}}}})", false},
      {"route sequence too long", R"({"routes": {"r": [{}, "s", {}, 1]}})", false},
      {"route settings not a map", R"({"routes": {"r": {"settings": 1}}})", false},
      {"route link without a comma", R"({"routes": {"r": {"links": {"ab": "c,d"}}}})", false},
      {"route not a record", R"({"routes": {"r": "x"}})", false},
      // nets, connections, ports, placements
      {"net forms", "{\"nets\": [{\"p1\": \"a,o1\", \"p2\": \"b,o1\", \"x\": 1}, [\"c , o1\", \"\xC2\xA0" "d,o1\"], [\"e,o1\"], {}]}",
       true},
      {"net field repeated", R"({"nets": [{"p1": "a,o1", "p1": "b,o1"}]})", false},
      {"net sequence too long", R"({"nets": [["a,b", "c,d", "e,f"]]})", false},
      {"nets not a sequence", R"({"nets": {}})", false},
      {"net port without a comma", R"({"nets": [{"p1": "ab"}]})", false},
      {"connections trimmed to one key", R"({"connections": {"a,o1": "b,o1", " a , o1": "c,o1", "d,o1": "e,o1"}})", true},
      {"connection value not a string", R"({"connections": {"a,o1": 1}})", false},
      {"ports repeated", R"({"ports": {"o1": "a,o1", "o2": "b,o1", "o1": "c,o1"}})", true},
      {"port not a string", R"({"ports": {"o1": null}})", false},
      {"placements", R"({"placements": {"a": {"x": 1, "y": 2.5, "rotation": 90, "mirror": false, "x": 3}, "b": {}, "a": {"y": 1}}})",
       true},
      {"placement not a map", R"({"placements": {"a": [1, 2]}})", false},
      // nesting limits
      {"deepest nesting", nested_settings(123), true},
      {"nesting too deep", nested_settings(124), false},
      {"deepest skipped value", nested_extra(127), true},
      {"skipped value too deep", nested_extra(128), false},
      // errors of the text and of the shape
      {"empty text", "", false},
      {"truncated", R"({"instances": {"a": "b"})", false},
      {"trailing characters", R"({"instances": {}} x)", false},
      {"trailing comma", R"({"instances": {},})", false},
      {"NUL byte", std::string("{\"instances\": {}}\0", 18), false},
      {"root a sequence", "[]", false},
      {"root a string", "\"x\"", false},
      {"circuit not a map", R"({"c": 1})", false},
      {"instances not a map", R"({"instances": []})", false},
      {"missing colon", R"({"instances" {}})", false},
      {"unquoted key", R"({instances: {}})", false},
  };
  return all;
}

TEST(SchematicJsonDirect, ReadsWhatTheTreePathReads) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // check reports any difference between the two paths. This line also pins whether the direct
    // reader took the text.
    EXPECT_EQ(check(c.text), c.direct) << c.text;
  }
}

// A few records spelled out, so that both paths agreeing on something wrong cannot pass.
TEST(SchematicJsonDirect, RecordsOfTheHandCases) {
  // The expectations below show several rules. Settings are sorted by key, and the last repeat
  // wins (z is 3). The two-element array gets zero pitches. A route given as a sequence with only
  // links gets the default routing strategy. Port names are trimmed around the comma. The last "k"
  // wins among the extra keys.
  auto flat = read_schematic_json_direct(
      R"({"instances": {"a": {"settings": {"z": 1, "a": 2, "z": 3}, "component": "c", "array": [2, 3], "virtual": true}},
          "routes": {"r": [{" a , o1 ": "b,o1"}]}, "nets": [["a,o2", "b,o2"]], "k": 1, "k": 2})");
  ASSERT_TRUE(flat.has_value());
  ASSERT_EQ(flat->size(), 1u);
  // A flat document is stored as a single netlist under kFlatNetlistName.
  const Netlist& top = flat->at(kFlatNetlistName);
  const Instance& a = top.instances.at("a");
  EXPECT_EQ(a.component, "c");
  ASSERT_EQ(a.settings.size(), 2u);
  EXPECT_EQ(a.settings.begin()->first, "a");
  EXPECT_EQ(a.settings.at("z"), JsonValue{std::int64_t{3}});
  EXPECT_EQ(a.array, (Array{2, 3, 0.0f, 0.0f}));
  EXPECT_TRUE(a.is_virtual);
  const Bundle& r = top.routes.at("r");
  EXPECT_EQ(r.routing_strategy, default_routing_strategy());
  EXPECT_EQ(r.links.at(InstancePort{"a", "o1"}), (InstancePort{"b", "o1"}));
  EXPECT_EQ(top.nets, (std::vector<Net>{Net{{"a", "o2"}, {"b", "o2"}}}));
  EXPECT_EQ(top.extra.at("k"), JsonValue{std::int64_t{2}});

  // 9223372036854775808 is INT64_MAX + 1, so it becomes unsigned. "-0" is the integer zero. "-0.0"
  // stays a double with its sign bit set. "1e2" is the double 100, not an integer.
  auto numbers = read_schematic_json_direct(R"({"c": {"k": [9223372036854775808, -0, -0.0, 1e2]}})");
  ASSERT_TRUE(numbers.has_value());
  const auto& list = std::get<JsonList>(numbers->at("c").extra.at("k").value);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], JsonValue{std::uint64_t{9223372036854775808u}});
  EXPECT_EQ(list[1], JsonValue{std::int64_t{0}});
  ASSERT_TRUE(std::holds_alternative<double>(list[2].value));
  EXPECT_TRUE(std::signbit(std::get<double>(list[2].value)));
  EXPECT_EQ(list[3], JsonValue{100.0});
}

// JSON texts of every schematic among the test data: JSON files as they are, YAML ones written as
// pretty and compact JSON.
TEST(SchematicJsonDirect, TestDataSchematics) {
  std::size_t direct = 0, checked = 0;
  const fs::path root = fs::path(KAVRO_SOURCE_DIR) / "tests/data";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    std::vector<std::string> texts;
    const std::string contents = test::file_contents(entry.path());
    if (extension == ".json") {
      texts.push_back(contents);
    } else if (extension == ".yml" || extension == ".yaml") {
      auto document = serde::read_yaml(contents);
      // YAML files the tree reader cannot read are skipped, not counted.
      if (!document) continue;
      texts.push_back(serde::write_json_pretty(*document));
      texts.push_back(serde::write_json_compact(*document));
    } else {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    for (const auto& text : texts) {
      // The bool adds 1 for each text the direct reader took.
      direct += check(text);
      ++checked;
    }
  }
  // The sample schematics are all readable: most texts must go the direct way.
  EXPECT_GT(checked, 10u);
  // More than half of the checked texts must have been taken directly.
  EXPECT_GT(direct * 2, checked);
}

TEST(SchematicJsonDirect, FuzzSeedsAndFindings) {
  std::size_t replayed = 0;
  for (const char* folder : {"fuzz/seeds/schematic_json", "fuzz/regressions/schematic_json", "fuzz/seeds/netlist_json",
                             "fuzz/seeds/json"}) {
    for (const auto& path : test::files_in(folder)) {
      SCOPED_TRACE(path.string());
      // The result is ignored: any input only has to make the two paths agree.
      check(test::file_contents(path));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

// Valid documents: whatever the tree path reads (the generator repeats no key within an instance)
// must go the direct way.
TEST(SchematicJsonDirect, RandomValidDocuments) {
  // The fixed seed makes the 1500 documents the same on every run. On these unedited documents the
  // direct reader may decline only where the tree path fails as well.
  RandomSchematic random(20261213);
  std::size_t readable = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = random.write(random.document());
    const bool reads = read_schematic_json_through_tree(text).has_value();
    const bool taken = check(text);
    EXPECT_EQ(taken, reads) << text;
    readable += reads;
  }
  // ports without a comma make some documents errors, but most read
  EXPECT_GT(readable, 500u);
}

TEST(SchematicJsonDirect, RandomEditedDocuments) {
  RandomSchematic random(7);
  std::size_t direct = 0, declined = 0;
  for (int i = 0; i < 3000; ++i) {
    serde::Node document = random.document();
    // Each document gets 1 to 3 edits, and 40% of the texts are then damaged as well.
    for (std::size_t edits = 1 + random.below(3); edits > 0; --edits) random.edit(document);
    std::string text = random.write(document);
    if (random.chance(0.4)) text = random.damage(std::move(text));
    (check(text) ? direct : declined) += 1;
  }
  // both ways are taken many times
  EXPECT_GT(direct, 300u);
  EXPECT_GT(declined, 300u);
}


// ---- Writing ----

void expect_written_as_the_tree_writes(const RecursiveNetlist& netlists) {
  // The writer is checked on the whole recursive netlist and then on each netlist by itself.
  EXPECT_EQ(to_json_compact(netlists), serde::write_json_compact(to_node(netlists)));
  for (const auto& [name, netlist] : netlists)
    EXPECT_EQ(to_json_compact(netlist), serde::write_json_compact(to_node(netlist))) << name;
}

// A chip's worth of instances, placements, nets and ports is written in chunks on both cores: the
// text is still the tree writer's, commas between the chunks included.
TEST(SchematicJsonWriter, LargeSectionsInChunks) {
  Netlist chip;
  // Every third instance, from u0 on, is "mmi" and the rest are "straight". Every fifth gets a
  // "length" setting of 0.5·i. Each instance from u1 on adds a net to the previous one, giving
  // 39999 nets. All 35000 ports point at u0,o1.
  for (int i = 0; i < 40000; ++i) {
    const std::string name = "u" + std::to_string(i);
    Instance instance;
    instance.component = i % 3 ? "straight" : "mmi";
    if (i % 5 == 0) instance.settings.insert_or_assign("length", JsonValue{0.5 * i});
    chip.instances.insert_or_assign(name, std::move(instance));
    JsonMap at;
    at.insert_or_assign("x", JsonValue{std::int64_t{i}});
    at.insert_or_assign("y", JsonValue{-1.25 * i});
    chip.placements.insert_or_assign(name, std::move(at));
    if (i > 0) chip.nets.push_back(Net{{name, "o1"}, {"u" + std::to_string(i - 1), "o2"}});
  }
  for (int i = 0; i < 35000; ++i) chip.ports.insert_or_assign("p" + std::to_string(i), InstancePort{"u0", "o1"});
  RecursiveNetlist netlists;
  // An empty netlist is written alongside the large one.
  netlists.insert_or_assign("empty", Netlist{});
  netlists.insert_or_assign("chip", std::move(chip));
  expect_written_as_the_tree_writes(netlists);
}

// Records built in code hold what no reader gives: non-finite floats, bytes that are not UTF-8,
// control characters, extreme counts and pitches.
TEST(SchematicJsonWriter, RecordsBuiltInCode) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Netlist full;
  Instance odd;
  // The component holds a control byte, a quote, a backslash, "é", the non-UTF-8 byte 0xFF, DEL
  // and a tab.
  odd.component = "c\x01\"\\\xC3\xA9\xFF\x7F\t";
  odd.settings.insert_or_assign("nan", JsonValue{kNan});
  odd.settings.insert_or_assign("inf", JsonValue{-kInf});
  odd.settings.insert_or_assign("zero", JsonValue{-0.0});
  odd.settings.insert_or_assign("tiny", JsonValue{5e-324});
  odd.settings.insert_or_assign("u", JsonValue{std::numeric_limits<std::uint64_t>::max()});
  odd.settings.insert_or_assign("i", JsonValue{std::numeric_limits<std::int64_t>::min()});
  odd.settings.insert_or_assign("list", JsonValue{JsonList{JsonValue{nullptr}, JsonValue{true}, JsonValue{JsonList{}},
                                                           JsonValue{JsonObject{}}, JsonValue{std::string("\xE2\x82")}}});
  odd.settings.insert_or_assign("\n key", JsonValue{JsonObject{{"b", JsonValue{false}}, {"a", JsonValue{1.5}}}});
  // The count is the uint64 maximum and the pitch is close to the most negative finite float.
  odd.array = Array{std::numeric_limits<std::uint64_t>::max(), 0, 0.1f, -3.4e38f};
  odd.is_virtual = true;
  full.instances.insert_or_assign("odd", odd);
  Instance nan_array;
  nan_array.component = "grid";
  nan_array.array = Array{2, 3, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  full.instances.insert_or_assign("nan_array", nan_array);
  // The aggregate fields are, in order: component, settings, array and the virtual flag.
  full.instances.insert_or_assign("plain", Instance{"straight", {}, std::nullopt, false});
  full.connections.insert_or_assign(InstancePort{"a", "o1"}, InstancePort{"b\"", "o2"});
  Bundle bundle;
  // A link between empty instance and port names.
  bundle.links.insert_or_assign(InstancePort{"", ""}, InstancePort{"x", "y"});
  bundle.settings.insert_or_assign("w", JsonValue{0.5});
  full.routes.insert_or_assign("r", bundle);
  full.routes.insert_or_assign("empty", Bundle{});
  full.nets = {Net{{"a", "o1"}, {"b", "o1"}}, Net{}};
  full.ports.insert_or_assign("o1", InstancePort{"a", "o3"});
  JsonMap placement;
  placement.insert_or_assign("x", JsonValue{std::int64_t{-3}});
  placement.insert_or_assign("mirror", JsonValue{false});
  full.placements.insert_or_assign("a", placement);
  full.placements.insert_or_assign("b", JsonMap{});
  full.extra.insert_or_assign("name", JsonValue{std::string("full")});
  full.extra.insert_or_assign("instances2", JsonValue{JsonList{JsonValue{std::int64_t{1}}}});

  RecursiveNetlist netlists;
  netlists.insert_or_assign("full", full);
  netlists.insert_or_assign("empty", Netlist{});
  // The netlist name 0xFF is not valid UTF-8.
  netlists.insert_or_assign("\xFF", Netlist{});
  expect_written_as_the_tree_writes(netlists);
  // An empty recursive netlist must also write the same text both ways.
  expect_written_as_the_tree_writes(RecursiveNetlist{});
}

TEST(SchematicJsonWriter, ReadSchematics) {
  std::size_t written = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Only texts that read_schematic_json accepts are written back, and cases it rejects are
    // skipped.
    if (auto netlists = read_schematic_json(c.text)) {
      expect_written_as_the_tree_writes(*netlists);
      ++written;
    }
  }
  const fs::path root = fs::path(KAVRO_SOURCE_DIR) / "tests/data";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (extension != ".yml" && extension != ".yaml") continue;
    SCOPED_TRACE(entry.path().string());
    if (auto netlists = read_recursive_netlist_yaml(test::file_contents(entry.path()))) {
      expect_written_as_the_tree_writes(*netlists);
      ++written;
    }
  }
  // 500 random documents with seed 99, 30% of them edited once, feed the same write comparison.
  RandomSchematic random(99);
  for (int i = 0; i < 500; ++i) {
    serde::Node document = random.document();
    if (random.chance(0.3)) random.edit(document);
    if (auto netlists = read_schematic_json(random.write(document))) {
      expect_written_as_the_tree_writes(*netlists);
      ++written;
    }
  }
  // The count covers the hand cases, the YAML test data and the random documents together.
  EXPECT_GT(written, 200u);
}

}  // namespace
}  // namespace kavro::pm
