// Schematic netlists through JSON and YAML text: the sample files, round trips, messages with positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schematic/io.hpp"
#include "../support/read_back.hpp"
#include "../support/test_files.hpp"

using namespace kavro;
using namespace kavro::pm;

namespace {

using test::error_text;

// Gives the contents of a file named relative to the source tree, so the sample files are found
// wherever the tests run from.
std::string read_file(std::string_view relative) { return test::source_file(relative); }

// Lists the keys in the container's own iteration order, so each expected vector pins that order:
// file order where a section keeps it, sorted order where it sorts.
template <class Map>
std::vector<std::string> names(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// Records a non-fatal failure with the reader's message when the text is rejected. It then returns
// an empty Netlist, so the test keeps running and its later checks report what is missing.
Netlist yaml_netlist(std::string_view text) {
  auto netlist = read_netlist_yaml(text);
  EXPECT_TRUE(netlist.has_value()) << error_text(netlist);
  return netlist ? std::move(*netlist) : Netlist{};
}

// Writes as YAML, pretty JSON and compact JSON and reads each back.
template <class T, class Reader, class JsonReader>
void expect_round_trips(const T& value, Reader read_yaml_text, JsonReader read_json_text) {
  // The YAML text goes with the YAML reader, and both JSON spellings go with the JSON reader, so
  // the two JSON writers are each checked against the same value.
  test::expect_reads_back(value, to_yaml(value), {to_json_pretty(value), to_json_compact(value)}, read_yaml_text,
                          read_json_text);
}

}  // namespace

TEST(SampleFiles, FlatMziReadsEverySection) {
  Netlist netlist = yaml_netlist(read_file("tests/data/mzi.pic.yml"));
  // Instances keep the file's order: sorted, this list would start with "delay" and "heater".
  EXPECT_EQ(names(netlist.instances), (std::vector<std::string>{"mmi_in", "mmi_out", "delay", "heater"}));
  const Instance& mmi_in = netlist.instances.at("mmi_in");
  EXPECT_EQ(mmi_in.component, "mmi1x2");
  // Settings come back sorted by key, whatever their order in the file.
  EXPECT_EQ(names(mmi_in.settings), (std::vector<std::string>{"cross_section", "length_mmi", "width_mmi"}));
  // A setting written with a fraction is held as a double.
  EXPECT_EQ(mmi_in.settings.at("length_mmi"), JsonValue{5.5});
  // Nested setting objects are sorted too; integers stay integers.
  const auto& cross_section = std::get<JsonObject>(netlist.instances.at("delay").settings.at("cross_section").value);
  EXPECT_EQ(names(cross_section), (std::vector<std::string>{"radius", "sections"}));
  // A whole number stays an int64 rather than becoming a double, so a write-back gives "10", not
  // "10.0".
  EXPECT_EQ(cross_section.at("radius"), JsonValue{std::int64_t{10}});
  EXPECT_EQ(netlist.instances.at("heater").settings.at("length"), JsonValue{std::int64_t{320}});
  EXPECT_FALSE(netlist.instances.at("heater").is_virtual);

  // Placements keep file order, just as instances do.
  EXPECT_EQ(names(netlist.placements), (std::vector<std::string>{"mmi_in", "mmi_out", "delay", "heater"}));
  // The keys inside one placement are not sorted either; x, y, rotation, mirror is not
  // alphabetical.
  EXPECT_EQ(names(netlist.placements.at("mmi_out")), (std::vector<std::string>{"x", "y", "rotation", "mirror"}));
  EXPECT_EQ(netlist.placements.at("delay").at("y"), JsonValue{-60.25});

  EXPECT_EQ(names(netlist.routes), (std::vector<std::string>{"top_arm", "bottom_arm"}));
  const Bundle& top_arm = netlist.routes.at("top_arm");
  // A link's key and value are both "instance,port" strings parsed into InstancePort pairs.
  EXPECT_EQ(top_arm.links.at(InstancePort{"mmi_in", "o2"}), (InstancePort{"heater", "o1"}));
  EXPECT_EQ(names(top_arm.settings), (std::vector<std::string>{"cross_section", "separation"}));
  EXPECT_EQ(netlist.routes.at("bottom_arm").routing_strategy, "route_bundle");
  // Sections absent from the file read as empty containers.
  EXPECT_TRUE(netlist.connections.empty());
  EXPECT_TRUE(netlist.nets.empty());
  EXPECT_EQ(names(netlist.ports), (std::vector<std::string>{"o1", "o2", "o3", "e1", "e2"}));
  EXPECT_EQ(netlist.ports.at("e2"), (InstancePort{"heater", "r_e4"}));
  // Top-level keys that name no section are kept in extra; here only "name".
  EXPECT_EQ(names(netlist.extra), (std::vector<std::string>{"name"}));

  expect_round_trips(netlist, read_netlist_yaml, read_netlist_json);
}

// The recursive reader maps each circuit name to its own Netlist, in the order the circuits
// appear.
TEST(SampleFiles, RecursiveRingChip) {
  auto netlists = read_recursive_netlist_yaml(read_file("tests/data/ring_chip.pic.yml"));
  ASSERT_TRUE(netlists.has_value()) << error_text(netlists);
  EXPECT_EQ(names(*netlists), (std::vector<std::string>{"chip_top", "ring_filter"}));
  const Netlist& top = netlists->at("chip_top");
  EXPECT_EQ(top.instances.at("gc_in").component, "grating_coupler_te");
  // The fields follow the Array's order of columns, rows, column pitch and row pitch: 4 columns, 1
  // row, 150 apart.
  EXPECT_EQ(top.instances.at("pads").array, (Array{4, 1, 150.0f, 0.0f}));
  EXPECT_EQ(top.nets.size(), 4u);
  // The net names an element of the pads array as the instance "pads<0.0>", kept as a plain string
  // in the InstancePort.
  EXPECT_EQ(top.nets[0].p1, (InstancePort{"pads<0.0>", "e1"}));
  EXPECT_TRUE(top.ports.empty());
  const Netlist& ring = netlists->at("ring_filter");
  ASSERT_EQ(ring.connections.size(), 2u);
  // Connections keep the order they were written in, so begin() is the first connection in the
  // file.
  EXPECT_EQ(ring.connections.begin()->first, (InstancePort{"taper_in", "o2"}));

  expect_round_trips(*netlists, read_recursive_netlist_yaml, read_recursive_netlist_json);
}

TEST(SchematicText, WrittenForms) {
  // A plain-string instance comes back as an object; only instances and ports are always written.
  Netlist netlist = yaml_netlist("instances:\n  s: straight\n");
  // Pretty JSON indents by two spaces, and every instance is written as an object with a settings
  // map, even an empty one. Of the sections, only instances and ports appear when they are empty.
  EXPECT_EQ(to_json_pretty(netlist),
            "{\n  \"instances\": {\n    \"s\": {\n      \"component\": \"straight\",\n      \"settings\": {}\n    }\n"
            "  },\n  \"ports\": {}\n}");
  EXPECT_EQ(to_json_compact(netlist), R"({"instances":{"s":{"component":"straight","settings":{}}},"ports":{}})");

  // Settings sorted, numbers keep their kind, an empty p2 written as ",", the default strategy filled in,
  // extra keys after placements.
  netlist = yaml_netlist(
      "name: chip\n"
      "routes:\n  r:\n    links:\n      a,o2: b,o1\n"
      "instances:\n  m: {component: mmi, settings: {width: 1, length: 10.0}}\n"
      "placements:\n  m: {x: 1}\n"
      "nets:\n- p1: a,o1\n");
  // The output order is fixed as instances, routes, nets, ports, placements, then extra keys,
  // whatever the input order was. Here the input had name first and routes before instances. The
  // integer 1 stays "1" while 10.0 keeps its ".0".
  EXPECT_EQ(to_json_compact(netlist),
            R"({"instances":{"m":{"component":"mmi","settings":{"length":10.0,"width":1}}},)"
            R"("routes":{"r":{"links":{"a,o2":"b,o1"},"routing_strategy":"route_bundle","settings":{}}},)"
            R"("nets":[{"p1":"a,o1","p2":","}],"ports":{},"placements":{"m":{"x":1}},"name":"chip"})");
  expect_round_trips(netlist, read_netlist_yaml, read_netlist_json);
}

TEST(SchematicText, ConnectionsKeepOrderAndArraysRoundTrip) {
  Netlist netlist = yaml_netlist(
      "instances:\n"
      "  arr: {component: pad, array: [2, 4, 10.5]}\n"
      "  fine: {component: pad, array: {columns: 3, row_pitch: 0.1}, virtual: true}\n"
      "connections:\n  z,o2: b,o1\n  a,o2: b,o1\n  m,o1: z,o9\n");
  // The sequence form gives columns, rows and column pitch in that order, and the row pitch
  // defaults to 0: [2, 4, 10.5] gives {2, 4, 10.5, 0}.
  EXPECT_EQ(netlist.instances.at("arr").array, (Array{2, 4, 10.5f, 0.0f}));
  // In the map form, absent fields default, with rows 1 and column pitch 0: {columns: 3,
  // row_pitch: 0.1} gives {3, 1, 0, 0.1}.
  EXPECT_EQ(netlist.instances.at("fine").array, (Array{3, 1, 0.0f, 0.1f}));
  std::vector<std::string> connection_keys;
  // to_string writes an InstancePort back as "instance,port", so the keys read as in the source
  // text.
  for (const auto& [key, value] : netlist.connections) connection_keys.push_back(to_string(key));
  EXPECT_EQ(connection_keys, (std::vector<std::string>{"z,o2", "a,o2", "m,o1"}));
  std::string json = to_json_compact(netlist);
  // An array is always written with all four fields, including the defaulted ones, and virtual
  // follows it.
  EXPECT_NE(json.find(R"("array":{"columns":3,"rows":1,"column_pitch":0.0,"row_pitch":0.1},"virtual":true)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("connections":{"z,o2":"b,o1","a,o2":"b,o1","m,o1":"z,o9"})"), std::string::npos) << json;
  expect_round_trips(netlist, read_netlist_yaml, read_netlist_json);
}

TEST(SchematicText, ErrorsCarryPositions) {
  struct Case {
    const char* name;
    bool yaml;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"instance number", true, "top:\n  instances:\n    a: 5\n", "Invalid data format for Instance at line 3 column 8"},
      {"missing component", true, "top:\n  instances:\n    a: {settings: {}}\n",
       "missing field `component` at line 3 column 8"},
      {"settings null", true, "top:\n  instances:\n    a:\n      component: c\n      settings: null\n",
       "Invalid data format for settings at line 5 column 17"},
      {"duplicate p1", true, "top:\n  nets:\n  - p1: a,b\n    p1: c,d\n", "duplicate field `p1` at line 4 column 5"},
      {"bad port", true, "top:\n  ports:\n    o1: mmi\n",
       "Invalid InstancePort format: 'mmi' (expected 'instance,port') at line 3 column 9"},
      {"netlist not a map", true, "top: [1]\n",
       "invalid type: sequence, expected Could not deserialize netlist at line 1 column 6"},
      {"net a string", false, "{\"top\": {\"nets\": [\"x\"]}}",
       "invalid type: string \"x\", expected struct Net at line 1 column 19"},
      {"recursive not a map", false, "[]", "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Every case has a circuit under "top" and goes through the recursive reader of its syntax.
    auto result = c.yaml ? read_recursive_netlist_yaml(c.text) : read_recursive_netlist_json(c.text);
    // The whole message is compared, so any change to wording or position fails the case.
    EXPECT_EQ(error_text(result), c.message) << c.name;
  }
  // Reader errors pass through unchanged.
  auto broken = read_recursive_netlist_json("{\"top\": ");
  ASSERT_FALSE(broken.has_value());
  // The failure still carries a position from the underlying reader.
  EXPECT_NE(broken.error().mark.line, 0u);
}

TEST(SchematicText, NetlistLevelRules) {
  // A repeated section replaces the earlier one entirely rather than merging with it, so only "b"
  // is left. "_extra" is read but not kept among the extra keys.
  Netlist netlist = yaml_netlist("instances: {a: one}\n_extra: {x: 1}\ninstances: {b: two}\nports: {}\n");
  EXPECT_EQ(names(netlist.instances), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(netlist.extra.empty());
  auto flat = read_netlist_json("[1, 2]");
  // Only the first 60 characters are compared, which cuts the message inside the word "netlist".
  EXPECT_EQ(error_text(flat).substr(0, 60), "invalid type: sequence, expected Could not deserialize netli");
}

// Each case names the circuits that read_schematic_json finds; an empty object gives none.
TEST(SchematicJson, ShapeDecidedByFirstKey) {
  struct Case {
    std::string text;
    std::vector<std::string> circuits;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"instances": {"a": "pad"}, "name": "x"})", {"top"}},
      {R"({"placements": {}})", {"top"}},
      {R"({"ports": {}, "instances": {}})", {"top"}},
      {R"({"mzi": {"instances": {}}, "chip": {}})", {"mzi", "chip"}},
  };
  for (const auto& c : cases) {
    auto netlists = read_schematic_json(c.text);
    ASSERT_TRUE(netlists.has_value()) << c.text << ": " << error_text(netlists);
    EXPECT_EQ(names(*netlists), c.circuits) << c.text;
  }
  auto flat = read_schematic_json(R"({"instances": {"a": "pad"}, "name": "x"})");
  // In the flat reading, "name" lands in extra as a string value.
  EXPECT_EQ(flat->at(kFlatNetlistName).extra.at("name"), JsonValue{std::string("x")});
  // Not a section key first: a recursive netlist, whose "name" is then no netlist.
  auto named = read_schematic_json(R"({"name": "x", "instances": {}})");
  // Column 10 is where the string "x" starts: "{" is at 1, "\"name\"" spans 2 to 7, the colon is
  // at 8 and the space at 9.
  EXPECT_EQ(error_text(named), "invalid type: string \"x\", expected Could not deserialize netlist at line 1 column 10");
}
