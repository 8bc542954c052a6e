// Record readers and writers of the schematic netlist model, on hand-built document trees.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "node_builder.hpp"
#include "schematic/io.hpp"

using namespace kavro;
using namespace kavro::pm;
using namespace kavro::test;

namespace {

// Returns the keys of a mapping node in the order they are stored, so the writer tests can check
// key order; std::get throws std::bad_variant_access if the node is not a mapping, which fails the
// test instead of returning an empty list.
std::vector<std::string> keys(const serde::Node& node) {
  std::vector<std::string> out;
  for (const auto& member : std::get<serde::Mapping>(node.value)) out.push_back(member.key);
  return out;
}

// Linear scan that returns the value of the first member with the given key; repeated keys after
// it are never reached. A missing key throws, so a test that drills into an absent section fails
// at once. The returned reference points into `node`, which must outlive it.
const serde::Node& member(const serde::Node& node, std::string_view key) {
  for (const auto& m : std::get<serde::Mapping>(node.value))
    if (m.key == key) return m.value;
  throw std::runtime_error("no key " + std::string(key));
}

// Turns any result with has_value() and error().message into text for EXPECT_EQ. A success gives
// "<no error>", so an expected failure that did not happen shows up as a readable mismatch rather
// than a call to error() on a value.
std::string error_of(const auto& result) {
  return result.has_value() ? std::string("<no error>") : result.error().message;
}

}  // namespace

// Only the first comma splits: "a,b,c" gives instance "a" and port "b,c". Both sides are trimmed,
// and either side may end up empty, as in "," giving two empty strings.
TEST(InstancePort, FromStrSplitsAtFirstCommaAndTrims) {
  struct Case {
    std::string text;
    std::string instance;
    std::string port;
  };
  // The multibyte cases show that trimming recognises Unicode spaces such as U+00A0, U+3000 and
  // U+200A. It stops at other multibyte characters, so the 0xC3 0xA9 pair in "café" is not cut
  // apart.
  const Case cases[] = {
      {"a,b", "a", "b"},
      {"a,b,c", "a", "b,c"},
      {"a , b", "a", "b"},
      {",o1", "", "o1"},
      {"a,", "a", ""},
      {",", "", ""},
      {" \t mmi1 ,\n o2  ", "mmi1", "o2"},
      {"\xC2\xA0x\xE3\x80\x80,y\xE2\x80\x8A", "x", "y"},  // no-break space, ideographic space, hair space
      {"pads<0.0>,e1", "pads<0.0>", "e1"},
      {"caf\xC3\xA9,\xC3\xA9", "caf\xC3\xA9", "\xC3\xA9"},  // non-space multibyte ends stay
  };
  for (const auto& c : cases) {
    auto port = instance_port_from_str(c.text);
    // ASSERT ends the test at the first case that fails to parse; streaming the input names that
    // case in the output.
    ASSERT_TRUE(port.has_value()) << c.text;
    EXPECT_EQ(port->instance, c.instance) << c.text;
    EXPECT_EQ(port->port, c.port) << c.text;
  }
}

// Without a comma the error quotes the input exactly as given. The surrounding spaces in "  spaced
// " and the quote in "o1'x" appear in the message unescaped and untrimmed.
TEST(InstancePort, FromStrWithoutCommaQuotesInputUnchanged) {
  for (std::string text : {"a", "", "  spaced  ", "o1'x"}) {
    auto port = instance_port_from_str(text);
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error(), "Invalid InstancePort format: '" + text + "' (expected 'instance,port')");
  }
}

TEST(InstancePort, TextFormHashAndOrder) {
  // The text form joins the two parts with one comma, so a port that contains a comma, such as
  // "b,c", reads back the same way because splitting happens at the first comma.
  EXPECT_EQ(to_string(InstancePort{"a", "b,c"}), "a,b,c");
  EXPECT_EQ(to_string(InstancePort{}), ",");
  // The hash takes the order of the parts into account, so swapping instance and port gives a
  // different hash and an unequal value.
  InstancePortHash hash;
  EXPECT_EQ(hash(InstancePort{"a", "b"}), hash(InstancePort{"a", "b"}));
  EXPECT_NE(hash(InstancePort{"a", "b"}), hash(InstancePort{"b", "a"}));
  EXPECT_NE((InstancePort{"a", "b"}), (InstancePort{"b", "a"}));
  // Instance first, then port, bytewise (a byte >= 0x80 sorts after ASCII).
  EXPECT_LT((InstancePort{"a", "z"}), (InstancePort{"b", "a"}));
  EXPECT_LT((InstancePort{"a", "a"}), (InstancePort{"a", "b"}));
  // 0xC3, the first byte of "é", is greater than 'z' (0x7A), so "z" sorts before "é".
  EXPECT_LT((InstancePort{"z", "a"}), (InstancePort{"\xC3\xA9", "a"}));
}

// A bare string is shorthand for a record with only a component. An array that is malformed in
// shape, with a repeated key, a string, a null, more than four list items or a string pitch, is
// dropped to nullopt without an error. "virtual" counts only when it is boolean true.
TEST(InstanceReader, AcceptedShapes) {
  struct Case {
    const char* name;
    serde::Node node;
    std::string component;
    std::vector<std::string> setting_keys;
    std::optional<Array> array;
    bool is_virtual;
  };
  // List arrays are read in the order columns, rows, column pitch, row pitch, matching the Array
  // fields. An object array fills columns only and keeps rows at 1. A whole float such as 2.0 is
  // taken as the count 2. The largest count, 2^64-1, is accepted because its product with 1 still
  // fits in 64 bits.
  const std::vector<Case> cases = {
      {"plain string", s("straight"), "straight", {}, std::nullopt, false},
      {"settings sorted", map({{"component", s("mmi")}, {"settings", map({{"width", i(1)}, {"length", i(10)}})}}),
       "mmi", {"length", "width"}, std::nullopt, false},
      {"repeated setting keeps one entry",
       map({{"component", s("c")}, {"settings", map({{"b", i(1)}, {"a", i(2)}, {"b", i(3)}})}}), "c", {"a", "b"},
       std::nullopt, false},
      {"array object with defaults", map({{"component", s("pad")}, {"array", map({{"columns", i(3)}})}}), "pad", {},
       Array{3, 1, 0.0f, 0.0f}, false},
      {"array list", map({{"component", s("pad")}, {"array", seq({i(2), i(4), f(10.5)})}}), "pad", {},
       Array{2, 4, 10.5f, 0.0f}, false},
      {"array empty list", map({{"component", s("pad")}, {"array", seq({})}}), "pad", {}, Array{}, false},
      {"array integer pitch, unknown key",
       map({{"component", s("pad")}, {"array", map({{"row_pitch", i(7)}, {"spacing", s("x")}})}}), "pad", {},
       Array{1, 1, 0.0f, 7.0f}, false},
      {"array repeated key", map({{"component", s("pad")}, {"array", map({{"rows", i(2)}, {"rows", i(3)}})}}), "pad",
       {}, std::nullopt, false},
      {"array string", map({{"component", s("pad")}, {"array", s("2x2")}}), "pad", {}, std::nullopt, false},
      {"array null", map({{"component", s("pad")}, {"array", null_node()}}), "pad", {}, std::nullopt, false},
      {"array too long", map({{"component", s("pad")}, {"array", seq({i(1), i(1), i(1), i(1), i(1)})}}), "pad", {},
       std::nullopt, false},
      {"array whole float rows", map({{"component", s("pad")}, {"array", seq({i(2), f(2.0)})}}), "pad", {},
       Array{2, 2, 0.0f, 0.0f}, false},
      {"array largest count", map({{"component", s("pad")}, {"array", seq({u(18446744073709551615u), i(1)})}}), "pad",
       {}, Array{18446744073709551615u, 1, 0.0f, 0.0f}, false},
      {"array zero columns", map({{"component", s("pad")}, {"array", map({{"columns", i(0)}})}}), "pad", {},
       Array{0, 1, 0.0f, 0.0f}, false},
      {"array string pitch", map({{"component", s("pad")}, {"array", map({{"column_pitch", s("1")}})}}), "pad", {},
       std::nullopt, false},
      {"virtual true", map({{"component", s("v")}, {"virtual", b(true)}}), "v", {}, std::nullopt, true},
      {"virtual string yes", map({{"component", s("v")}, {"virtual", s("yes")}}), "v", {}, std::nullopt, false},
      {"virtual integer", map({{"component", s("v")}, {"virtual", i(1)}}), "v", {}, std::nullopt, false},
      {"other keys ignored", map({{"info", map({{"x", i(1)}})}, {"component", s("c")}, {"doc", null_node()}}), "c", {},
       std::nullopt, false},
      {"repeated component, last wins", map({{"component", s("first")}, {"component", s("second")}}), "second", {},
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A fresh Node is built from the const case because the reader is given its own node here.
    auto instance = instance_from_node(serde::Node(c.node));
    ASSERT_TRUE(instance.has_value()) << c.name << ": " << error_of(instance);
    EXPECT_EQ(instance->component, c.component) << c.name;
    std::vector<std::string> setting_keys;
    // Settings keys are collected in iteration order, so comparing with a sorted list checks that
    // the settings map is ordered by key and holds one entry per repeated key.
    for (const auto& [key, value] : instance->settings) setting_keys.push_back(key);
    EXPECT_EQ(setting_keys, c.setting_keys) << c.name;
    EXPECT_EQ(instance->array, c.array) << c.name;
    EXPECT_EQ(instance->is_virtual, c.is_virtual) << c.name;
  }
}

// When a setting key repeats, the last value is kept even if it has a different type. Here "b"
// goes from integer 1 to an object, and that object's keys also come out sorted.
TEST(InstanceReader, RepeatedSettingKeepsLastValue) {
  auto instance = instance_from_node(
      map({{"component", s("c")}, {"settings", map({{"b", i(1)}, {"a", i(2)}, {"b", map({{"y", i(1)}, {"x", i(2)}})}})}}));
  ASSERT_TRUE(instance.has_value());
  // Inner keys are written x then y, which is the sorted order, whereas the input order was y then
  // x.
  JsonObject inner{{"x", JsonValue{std::int64_t{2}}}, {"y", JsonValue{std::int64_t{1}}}};
  EXPECT_EQ(instance->settings.at("b"), JsonValue{inner});
  EXPECT_EQ(instance->settings.at("a"), JsonValue{std::int64_t{2}});
}

// A count that is not a whole number, or a product of counts that does not fit, would have made
// the array vanish (or wrap to a single instance) without a word: it is an error naming the instance.
TEST(InstanceReader, ArrayCountsMustBeWholeNumbersThatFit) {
  // at(node, line, column) attaches a mark. The error carries the mark of the offending count, or
  // of the array node itself when the product overflows. A case with no marks expects the default
  // {0, 0}.
  const struct {
    const char* name;
    serde::Node array;
    std::string message;
    serde::Mark mark;
  } cases[] = {
      {"float columns", map({{"columns", at(f(2.5), 3, 20)}}),
       "instance 'pads': array columns must be a whole number of 0 or more, not floating point `2.5`", {3, 20}},
      {"negative rows", seq({i(2), at(i(-1), 3, 12)}),
       "instance 'pads': array rows must be a whole number of 0 or more, not integer `-1`", {3, 12}},
      {"negative float", map({{"rows", at(f(-2.0), 4, 7)}}),
       "instance 'pads': array rows must be a whole number of 0 or more, not floating point `-2.0`", {4, 7}},
      {"count too large for 64 bits", map({{"columns", at(f(1e20), 4, 7)}}),
       "instance 'pads': array columns must be a whole number of 0 or more, not floating point `1.0e+20`", {4, 7}},
      {"string count", map({{"columns", at(s("3"), 2, 2)}}),
       "instance 'pads': array columns must be a whole number of 0 or more, not string \"3\"", {2, 2}},
      {"null count", seq({at(null_node(), 1, 2)}),
       "instance 'pads': array columns must be a whole number of 0 or more, not null", {1, 2}},
      {"product wraps", at(map({{"columns", i(4294967296)}, {"rows", i(4294967296)}}), 5, 12),
       "instance 'pads': array of 4294967296 columns and 4294967296 rows has more elements than 2^64", {5, 12}},
      // Checked even when the pitch would drop the array.
      {"count before a bad pitch", seq({f(0.5), i(1), s("wide")}),
       "instance 'pads': array columns must be a whole number of 0 or more, not floating point `0.5`", {0, 0}},
  };
  for (const auto& c : cases) {
    // The second argument is the instance name, which the reader puts in front of the message as
    // "instance 'pads': ".
    auto instance = instance_from_node(map({{"component", s("pad")}, {"array", c.array}}), "pads");
    ASSERT_FALSE(instance.has_value()) << c.name;
    EXPECT_EQ(instance.error().message, c.message) << c.name;
    EXPECT_EQ(instance.error().mark.line, c.mark.line) << c.name;
    EXPECT_EQ(instance.error().mark.column, c.mark.column) << c.name;
  }
  // Without a name the message starts at "array".
  auto unnamed = instance_from_node(map({{"component", s("pad")}, {"array", seq({f(1.5)})}}));
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_TRUE(unnamed.error().message.starts_with("array columns must be")) << unnamed.error().message;

  // Read from text, the message names the instance and where its count is.
  auto netlist = read_netlist_yaml("instances:\n  ok: pad\n  grid: {component: pad, array: {columns: 9999.5}}\n");
  ASSERT_FALSE(netlist.has_value());
  EXPECT_EQ(to_string(netlist.error()),
            "instance 'grid': array columns must be a whole number of 0 or more, not floating point `9999.5` at line 3 "
            "column 43");
}

// A huge value where a record expects something else is echoed in part: a megabyte of text would
// otherwise become a megabyte of message.
TEST(Records, LongTextsInMessagesAreCut) {
  // A string of 1<<20 = 1048576 bytes is echoed as its first 200 characters followed by "...". The
  // instance name passed as big is cut the same way.
  const std::string big(1 << 20, 'z');
  const std::string cut = std::string(200, 'z') + "...";
  EXPECT_EQ(error_of(net_from_node(s(big))), "invalid type: string \"" + cut + "\", expected struct Net");
  EXPECT_EQ(error_of(net_from_node(map({{"p1", s(big)}}))),
            "Invalid InstancePort format: '" + cut + "' (expected 'instance,port')");
  EXPECT_EQ(error_of(instance_from_node(map({{"component", s("pad")}, {"array", seq({s(big)})}}), big)),
            "instance '" + cut + "': array columns must be a whole number of 0 or more, not string \"" + cut + "\"");
}

// A node that is neither a string nor a mapping is rejected with a fixed message at its own mark.
// A non-string component counts as missing and is marked at the enclosing mapping. Settings must
// be a mapping, and their error is marked at the settings node.
TEST(InstanceReader, Rejections) {
  struct Case {
    const char* name;
    serde::Node node;
    std::string message;
    serde::Mark mark;
  };
  const std::vector<Case> cases = {
      {"null", at(null_node(), 4, 9), "Invalid data format for Instance", {4, 9}},
      {"bool", at(b(true), 4, 9), "Invalid data format for Instance", {4, 9}},
      {"number", at(i(3), 4, 9), "Invalid data format for Instance", {4, 9}},
      {"list", at(seq({s("straight")}), 2, 3), "Invalid data format for Instance", {2, 3}},
      {"component is a number", at(map({{"component", i(5)}}), 3, 5), "missing field `component`", {3, 5}},
      {"no component", at(map({{"settings", map({})}}), 3, 5), "missing field `component`", {3, 5}},
      {"settings null", map({{"component", s("c")}, {"settings", at(null_node(), 6, 15)}}),
       "Invalid data format for settings", {6, 15}},
      {"settings list", map({{"component", s("c")}, {"settings", at(seq({}), 6, 15)}}),
       "Invalid data format for settings", {6, 15}},
      // The component check comes first.
      {"both wrong", at(map({{"settings", null_node()}}), 1, 1), "missing field `component`", {1, 1}},
  };
  for (const auto& c : cases) {
    auto instance = instance_from_node(serde::Node(c.node));
    ASSERT_FALSE(instance.has_value()) << c.name;
    EXPECT_EQ(instance.error().message, c.message) << c.name;
    EXPECT_EQ(instance.error().mark.line, c.mark.line) << c.name;
    EXPECT_EQ(instance.error().mark.column, c.mark.column) << c.name;
  }
}

// An unknown key such as "note" is ignored, and a missing p2 stays an empty InstancePort, written
// as ",". A list fills p1 and then p2, and a third element is rejected.
TEST(NetReader, RecordRules) {
  auto net = net_from_node(map({{"p1", s("a,o1")}, {"note", i(3)}}));
  ASSERT_TRUE(net.has_value());
  EXPECT_EQ(net->p1, (InstancePort{"a", "o1"}));
  EXPECT_EQ(net->p2, InstancePort{});
  EXPECT_EQ(to_string(net->p2), ",");

  auto positional = net_from_node(seq({s("a,o1"), s("b,o2")}));
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(*positional, (Net{{"a", "o1"}, {"b", "o2"}}));

  serde::Mapping repeated;
  repeated.push_back(serde::Member{"p1", s("a,o1"), {1, 1}});
  repeated.push_back(serde::Member{"p1", s("a,o2"), {2, 3}});
  auto duplicate = net_from_node(serde::Node{repeated, {}});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message, "duplicate field `p1`");
  EXPECT_EQ(duplicate.error().mark.line, 2u);
  EXPECT_EQ(duplicate.error().mark.column, 3u);

  // Any node that is not a mapping or a list is rejected with its type and value echoed in the
  // message.
  EXPECT_EQ(error_of(net_from_node(at(s("x"), 1, 1))), "invalid type: string \"x\", expected struct Net");
  EXPECT_EQ(error_of(net_from_node(i(-4))), "invalid type: integer `-4`, expected struct Net");
  EXPECT_EQ(error_of(net_from_node(b(false))), "invalid type: boolean `false`, expected struct Net");
  EXPECT_EQ(error_of(net_from_node(null_node())), "invalid type: null, expected struct Net");
  EXPECT_EQ(error_of(net_from_node(map({{"p1", i(1)}}))), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(net_from_node(map({{"p2", s("nocomma")}}))),
            "Invalid InstancePort format: 'nocomma' (expected 'instance,port')");
  EXPECT_EQ(error_of(net_from_node(seq({s("a,b"), s("c,d"), s("e,f")}))),
            "invalid length 3, expected fewer elements in array");
}

// A bundle with no strategy uses route_bundle. The keys of "links" are parsed as InstancePorts in
// the same way as the values.
TEST(BundleReader, DefaultsDuplicatesAndTypes) {
  auto bundle = bundle_from_node(map({{"links", map({{"a,o2", s("b,o1")}, {"c,o1", s("d,o1")}})}}));
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->routing_strategy, "route_bundle");
  EXPECT_EQ(bundle->routing_strategy, default_routing_strategy());
  EXPECT_TRUE(bundle->settings.empty());
  ASSERT_EQ(bundle->links.size(), 2u);
  EXPECT_EQ(bundle->links.begin()->first, (InstancePort{"a", "o2"}));

  // Bundle settings keep their input order (they are not read as one value).
  auto ordered = bundle_from_node(map({{"settings", map({{"z", i(1)}, {"a", i(2)}})}}));
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->settings.begin()->first, "z");

  // Within a bundle a repeated key is an error, unlike a repeated key at the top level of a
  // netlist.
  EXPECT_EQ(error_of(bundle_from_node(map({{"settings", map({})}, {"settings", map({})}}))),
            "duplicate field `settings`");
  EXPECT_EQ(error_of(bundle_from_node(s("x"))), "invalid type: string \"x\", expected struct Bundle");
  EXPECT_EQ(error_of(bundle_from_node(map({{"routing_strategy", i(1)}}))),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(bundle_from_node(map({{"links", seq({})}}))), "invalid type: sequence, expected a map");

  serde::Mapping bad_key;
  bad_key.push_back(serde::Member{"a", s("b,o1"), {7, 7}});
  auto bad = bundle_from_node(map({{"links", serde::Node{bad_key, {}}}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "Invalid InstancePort format: 'a' (expected 'instance,port')");
  EXPECT_EQ(bad.error().mark.line, 7u);
}

// A repeated "instances" replaces the whole earlier section, so only "b" remains. Unknown keys go
// to extra in the order they first appear, each with its last value, so "name" ends as "renamed".
// "_extra" is not kept.
TEST(NetlistReader, TopLevelKeys) {
  auto netlist = netlist_from_node(map({
      {"instances", map({{"a", s("first")}})},
      {"name", s("chip")},
      {"_extra", map({{"ignored", b(true)}})},
      {"doc", map({{"b", i(1)}, {"a", i(2)}})},
      {"instances", map({{"b", s("second")}})},
      {"name", s("renamed")},
  }));
  ASSERT_TRUE(netlist.has_value()) << error_of(netlist);
  ASSERT_EQ(netlist->instances.size(), 1u);
  EXPECT_EQ(netlist->instances.at("b").component, "second");
  std::vector<std::string> extra_keys;
  for (const auto& [key, value] : netlist->extra) extra_keys.push_back(key);
  EXPECT_EQ(extra_keys, (std::vector<std::string>{"name", "doc"}));
  EXPECT_EQ(netlist->extra.at("name"), JsonValue{std::string("renamed")});
  // Objects inside extra values are sorted.
  EXPECT_EQ(std::get<JsonObject>(netlist->extra.at("doc").value).begin()->first, "a");
}

// A repeated instance name keeps the position where it first appeared but the value it was last
// given: "x" stays first and maps to "three".
TEST(NetlistReader, RepeatedInstanceNameKeepsFirstPositionAndLastValue) {
  auto netlist = netlist_from_node(
      map({{"instances", map({{"x", s("one")}, {"y", s("two")}, {"x", s("three")}})}}));
  ASSERT_TRUE(netlist.has_value());
  ASSERT_EQ(netlist->instances.size(), 2u);
  EXPECT_EQ(netlist->instances.begin()->first, "x");
  EXPECT_EQ(netlist->instances.begin()->second.component, "three");
}

// Top-level input that is not a mapping gets an error naming the netlist. Each occurrence of a
// section is read in full, so a bad first "instances" fails even though a later one would replace
// it.
TEST(NetlistReader, Errors) {
  struct Case {
    const char* name;
    serde::Node node;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"list", seq({}), "invalid type: sequence, expected Could not deserialize netlist"},
      {"string", s("x"), "invalid type: string \"x\", expected Could not deserialize netlist"},
      {"null", null_node(), "invalid type: null, expected Could not deserialize netlist"},
      {"instances list", map({{"instances", seq({})}}), "invalid type: sequence, expected a map"},
      // A bad first occurrence fails even though a later one would replace it.
      {"bad first occurrence", map({{"instances", map({{"a", i(1)}})}, {"instances", map({})}}),
       "Invalid data format for Instance"},
      {"nets not a list", map({{"nets", map({})}}), "invalid type: map, expected a sequence"},
      {"net not a record", map({{"nets", seq({s("a,b")})}}), "invalid type: string \"a,b\", expected struct Net"},
      {"port target", map({{"ports", map({{"o1", s("mmi")}})}}),
       "Invalid InstancePort format: 'mmi' (expected 'instance,port')"},
      {"connection key", map({{"connections", map({{"mmi", s("a,b")}})}}),
       "Invalid InstancePort format: 'mmi' (expected 'instance,port')"},
      {"placement entry", map({{"placements", map({{"a", i(0)}})}}), "invalid type: integer `0`, expected a map"},
      {"route", map({{"routes", map({{"r", seq({i(1)})}})}}), "invalid type: integer `1`, expected a map"},
  };
  // Only the messages are compared here; marks are checked in the reader tests above.
  for (const auto& c : cases) EXPECT_EQ(error_of(netlist_from_node(serde::Node(c.node))), c.message) << c.name;
}

// "instances" and "ports" are written even when they are empty. The other sections appear only
// when they have content, and extra keys come last. Each instance always has component and
// settings, with array and virtual added only when set.
TEST(NetlistWriter, KeyOrderAndOptionalSections) {
  Netlist only_instances;
  only_instances.instances["s"].component = "straight";
  auto node = to_node(only_instances);
  EXPECT_EQ(keys(node), (std::vector<std::string>{"instances", "ports"}));
  EXPECT_EQ(keys(member(member(node, "instances"), "s")), (std::vector<std::string>{"component", "settings"}));

  Netlist full;
  full.extra["name"] = JsonValue{std::string("chip")};
  full.placements["s"]["x"] = JsonValue{1.5};
  full.ports["o1"] = InstancePort{"s", "o1"};
  full.nets.push_back(Net{{"a", "b"}, {}});
  full.routes["r"].links[InstancePort{"a", "o2"}] = InstancePort{"b", "o1"};
  full.connections[InstancePort{"a", "o2"}] = InstancePort{"b", "o1"};
  full.instances["s"] = Instance{"straight", {}, Array{2, 3, 0.1f, 0.0f}, true};
  node = to_node(full);
  EXPECT_EQ(keys(node), (std::vector<std::string>{"instances", "connections", "routes", "nets", "ports",
                                                   "placements", "name"}));
  const auto& instance = member(member(node, "instances"), "s");
  EXPECT_EQ(keys(instance), (std::vector<std::string>{"component", "settings", "array", "virtual"}));
  const auto& array = member(instance, "array");
  EXPECT_EQ(keys(array), (std::vector<std::string>{"columns", "rows", "column_pitch", "row_pitch"}));
  // A 32-bit pitch is written as its own shortest decimal, not as the widened double 0.100000001...
  EXPECT_EQ(std::get<double>(member(array, "column_pitch").value), 0.1);
  EXPECT_EQ(std::get<std::int64_t>(member(array, "columns").value), 2);
  EXPECT_EQ(keys(member(member(node, "routes"), "r")),
            (std::vector<std::string>{"links", "routing_strategy", "settings"}));
  EXPECT_EQ(std::get<std::string>(member(member(member(node, "routes"), "r"), "routing_strategy").value),
            "route_bundle");
  // Connections are written as "instance,port" text on both sides, the same form the reader
  // parses.
  EXPECT_EQ(std::get<std::string>(member(member(node, "connections"), "a,o2").value), "b,o1");
  const auto& nets = std::get<serde::Sequence>(member(node, "nets").value);
  // An empty p2 is written as ",", which the reader splits back into two empty parts.
  EXPECT_EQ(std::get<std::string>(member(nets[0], "p2").value), ",");
}

// The round trip covers the edges of the format: 2^64-1 in an unsigned placement, a negative
// integer, a null inside a list, a port name containing a comma, a custom routing strategy and an
// empty netlist. All of them must come back equal.
TEST(NetlistWriter, NodeRoundTripKeepsEverything) {
  Netlist netlist;
  netlist.instances["z"] = Instance{"mmi", {{"a", JsonValue{JsonList{JsonValue{nullptr}, JsonValue{true}}}}}, std::nullopt, false};
  netlist.instances["a"] = Instance{"pad", {}, Array{4, 1, 150.0f, 0.0f}, true};
  netlist.connections[InstancePort{"z", "o2"}] = InstancePort{"a", "e1"};
  netlist.connections[InstancePort{"a", "o2"}] = InstancePort{"z", "o1"};
  Bundle bundle;
  bundle.routing_strategy = "route_single";
  bundle.settings["separation"] = JsonValue{5.0};
  bundle.links[InstancePort{"z", "o3"}] = InstancePort{"a", "o3"};
  netlist.routes["bus"] = bundle;
  netlist.nets.push_back(Net{{"z", "o4"}, {"a", "o4"}});
  // "o1,x" survives because it is written as "z,o1,x" and read back split at the first comma.
  netlist.ports["in"] = InstancePort{"z", "o1,x"};
  netlist.placements["z"]["y"] = JsonValue{std::uint64_t{18446744073709551615ull}};
  netlist.placements["z"]["x"] = JsonValue{std::int64_t{-3}};
  netlist.extra["version"] = JsonValue{std::int64_t{2}};

  RecursiveNetlist netlists;
  netlists["top"] = netlist;
  netlists["empty"] = Netlist{};
  auto back = recursive_netlist_from_node(to_node(netlists));
  ASSERT_TRUE(back.has_value()) << error_of(back);
  EXPECT_EQ(*back, netlists);
}

TEST(JsonValue, FromNodeSortsObjectsAndLastKeyWins) {
  // Objects read from nodes are sorted by key, and a repeated key keeps its last value, so "b"
  // ends up as the string "x".
  auto value = json_from_node(map({{"b", i(1)}, {"a", seq({f(1.5), null_node()})}, {"b", s("x")}}));
  const auto& object = std::get<JsonObject>(value.value);
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.begin()->first, "a");
  EXPECT_EQ(object.at("b"), JsonValue{std::string("x")});
  // Back to a document: keys in sorted order; integers and floats stay apart.
  auto node = to_node(value);
  EXPECT_EQ(keys(node), (std::vector<std::string>{"a", "b"}));
  const auto& list = std::get<serde::Sequence>(member(node, "a").value);
  EXPECT_TRUE(std::holds_alternative<double>(list[0].value));
  EXPECT_TRUE(std::holds_alternative<serde::Null>(list[1].value));
  // An integer and a float with the same numeric value are different values, so the integer 1 is
  // not equal to 1.0.
  EXPECT_NE(JsonValue{std::int64_t{1}}, JsonValue{1.0});
}
