// The extracted netlist format: writer, record reader, array expansion and the schematic conversions.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../schematic/node_builder.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/io.hpp"

using namespace kavro;
using namespace kavro::test;
using pm::InstancePort;
using pm::Net;

namespace {

// keys lists a mapping's member keys in written order. std::get throws if the node is not a
// mapping, and gtest reports that as a failure.
std::vector<std::string> keys(const serde::Node& node) {
  std::vector<std::string> out;
  for (const auto& member : std::get<serde::Mapping>(node.value)) out.push_back(member.key);
  return out;
}

// names lists keys in the map's iteration order. The tests use it to check that StringMap keeps
// first-insertion order.
template <class Map>
std::vector<std::string> names(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// error_of returns a sentinel on success, so EXPECT_EQ prints "<no error>" and never reads the
// error of a value.
std::string error_of(const auto& result) {
  return result.has_value() ? std::string("<no error>") : result.error().message;
}

// arrayed gives an instance a component and a columns-by-rows array. The other instance fields
// keep their defaults.
pm::Instance arrayed(std::string component, std::uint64_t columns, std::uint64_t rows) {
  pm::Instance instance;
  instance.component = std::move(component);
  instance.array = pm::Array{columns, rows, 10.0f, 5.0f};
  return instance;
}

}  // namespace

// Sections are written only when they hold entries, and in a fixed order. ports was filled before
// nets, yet the keys still come out as instances, nets, ports.
TEST(ExtractedNetlistWriter, OnlyNonEmptySections) {
  ExtractedNetlist netlist;
  EXPECT_TRUE(keys(to_node(netlist)).empty());
  EXPECT_EQ(to_json(netlist), "{}");

  netlist.instances["a"] = "mmi";
  EXPECT_EQ(keys(to_node(netlist)), (std::vector<std::string>{"instances"}));
  netlist.ports["o1"] = InstancePort{"a", "o1"};
  EXPECT_EQ(keys(to_node(netlist)), (std::vector<std::string>{"instances", "ports"}));
  netlist.nets.push_back(Net{{"a", "o2"}, {}});
  auto node = to_node(netlist);
  EXPECT_EQ(keys(node), (std::vector<std::string>{"instances", "nets", "ports"}));
  // Member 1 is "nets", since the keys are instances, nets, ports. Its first element is the net
  // added above. Its empty second end is written as "," (empty instance and port joined by the
  // comma).
  const auto& net = std::get<serde::Sequence>(std::get<serde::Mapping>(node.value)[1].value.value)[0];
  EXPECT_EQ(keys(net), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(std::get<std::string>(std::get<serde::Mapping>(net.value)[1].value.value), ",");
}

// The reader ignores unknown keys such as "comment". A repeated instance name "b" keeps its first
// position but takes the later component "mmi2". Spaces around the comma in "b , o1" are trimmed.
TEST(ExtractedNetlistReader, RecordRules) {
  auto netlist = extracted_netlist_from_node(map({
      {"comment", s("ignored")},
      {"ports", map({{"o1", s("a,o1")}})},
      {"instances", map({{"b", s("mmi")}, {"a", s("straight")}, {"b", s("mmi2")}})},
      {"nets", seq({map({{"p1", s("a,o2")}, {"p2", s("b , o1")}})})},
  }));
  ASSERT_TRUE(netlist.has_value()) << error_of(netlist);
  EXPECT_EQ(names(netlist->instances), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(netlist->instances.at("b"), "mmi2");
  ASSERT_EQ(netlist->nets.size(), 1u);
  EXPECT_EQ(netlist->nets[0], (Net{{"a", "o2"}, {"b", "o1"}}));
  EXPECT_EQ(netlist->ports.at("o1"), (InstancePort{"a", "o1"}));

  // A mapping with only unknown keys reads as an empty netlist, not as an error.
  auto unknown_only = extracted_netlist_from_node(map({{"name", s("x")}, {"placements", map({})}}));
  ASSERT_TRUE(unknown_only.has_value());
  EXPECT_EQ(*unknown_only, ExtractedNetlist{});

  struct Case {
    const char* name;
    serde::Node node;
    std::string message;
  };
  // A repeated top-level field is an error, unlike a repeated instance name. The messages follow
  // serde's wording for type and duplicate-field failures.
  const std::vector<Case> cases = {
      {"repeated key", map({{"nets", seq({})}, {"nets", seq({})}}), "duplicate field `nets`"},
      {"not a map", s("x"), "invalid type: string \"x\", expected struct ExtractedNetlist"},
      {"null", null_node(), "invalid type: null, expected struct ExtractedNetlist"},
      {"component not a string", map({{"instances", map({{"a", map({{"component", s("c")}})}})}}),
       "invalid type: map, expected a string"},
      {"instances a list", map({{"instances", seq({})}}), "invalid type: sequence, expected a map"},
      {"bad port text", map({{"ports", map({{"o1", s("a")}})}}),
       "Invalid InstancePort format: 'a' (expected 'instance,port')"},
      {"bad net", map({{"nets", seq({i(1)})}}), "invalid type: integer `1`, expected struct Net"},
  };
  // Each const case node is copied into a fresh serde::Node for the reader.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(extracted_netlist_from_node(serde::Node(c.node))), c.message) << c.name;
}

// An array of columns by rows becomes elements named name<column.row>, column in the outer loop.
// They sit where the arrayed instance stood: 2 by 3 gives arr<0.0> through arr<1.2>, and 1 by 2
// gives row<0.0>, row<0.1>. A 1 by 1 or zero-column array stays one plain instance under its own
// name.
TEST(ExpandInstances, ArraysBecomeElements) {
  pm::StringMap<pm::Instance> instances;
  instances["first"].component = "gc";
  instances["arr"] = arrayed("pad", 2, 3);
  instances["one"] = arrayed("pad", 1, 1);
  instances["zero_columns"] = arrayed("pad", 0, 5);
  instances["row"] = arrayed("pad", 1, 2);
  auto expanded = expand_instances(instances);
  EXPECT_EQ(names(expanded),
            (std::vector<std::string>{"first", "arr<0.0>", "arr<0.1>", "arr<0.2>", "arr<1.0>", "arr<1.1>", "arr<1.2>",
                                      "one", "zero_columns", "row<0.0>", "row<0.1>"}));
  for (const auto& [name, component] : expanded) EXPECT_EQ(component, name == "first" ? "gc" : "pad") << name;
}

// Expanding the 1 by 2 array "a" produces a<0.0> and a<0.1>. a<0.1> already exists, so it keeps
// its earlier position but takes the later component "pad". a<0.0> follows it.
TEST(ExpandInstances, ProducedNameClashKeepsFirstPositionAndLastComponent) {
  pm::StringMap<pm::Instance> instances;
  instances["a<0.1>"].component = "early";
  instances["a"] = arrayed("pad", 1, 2);
  auto expanded = expand_instances(instances);
  EXPECT_EQ(names(expanded), (std::vector<std::string>{"a<0.1>", "a<0.0>"}));
  EXPECT_EQ(expanded.at("a<0.1>"), "pad");
}

// The count is columns times rows, capped at the 64-bit maximum. 2^32 by 2^31 is exactly 2^63 and
// fits. An array with zero columns counts as 1.
TEST(ExpandInstances, CountSaturatesInsteadOfWrapping) {
  // 2^32 * 2^32 would wrap to 0 in 64 bits and pass for one plain instance: the count saturates,
  // so every size check before an expansion refuses it.
  const struct {
    std::uint64_t columns, rows, count;
  } cases[] = {
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), 2, std::numeric_limits<std::uint64_t>::max()},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 31, std::uint64_t{1} << 63},
      {3, 2, 6},
      {1, 1, 1},
      {0, 5, 1},  // no elements: the instance stays one plain instance
  };
  for (const auto& c : cases)
    EXPECT_EQ(expanded_count(arrayed("pad", c.columns, c.rows)), c.count) << c.columns << " x " << c.rows;
  // An instance with no array at all also counts as one.
  EXPECT_EQ(expanded_count(pm::Instance{"pad", {}, std::nullopt, false}), 1u);
}

// Nets come from connections first, then from the schematic's nets, then from route links, taking
// route r1 before r2. Array elements replace "arr". Placements, extra fields and instance settings
// have no place in the extracted netlist.
TEST(Conversion, NetsFromConnectionsThenNetsThenRoutes) {
  pm::Netlist schematic;
  schematic.instances["a"] = pm::Instance{"mmi", {{"w", pm::JsonValue{1.0}}}, std::nullopt, true};
  schematic.instances["arr"] = arrayed("pad", 2, 1);
  schematic.connections[InstancePort{"a", "o2"}] = InstancePort{"b", "o1"};
  schematic.nets.push_back(Net{{"c", "o1"}, {"d", "o1"}});
  schematic.routes["r1"].links[InstancePort{"e", "o2"}] = InstancePort{"f", "o1"};
  schematic.routes["r2"].links[InstancePort{"g", "o2"}] = InstancePort{"h", "o1"};
  schematic.routes["r2"].links[InstancePort{"g", "o3"}] = InstancePort{"h", "o2"};
  schematic.ports["in"] = InstancePort{"a", "o1"};
  schematic.placements["a"]["x"] = pm::JsonValue{std::int64_t{1}};
  schematic.extra["name"] = pm::JsonValue{std::string("chip")};

  const std::vector<Net> expected_nets = {
      {{"a", "o2"}, {"b", "o1"}}, {{"c", "o1"}, {"d", "o1"}}, {{"e", "o2"}, {"f", "o1"}},
      {{"g", "o2"}, {"h", "o1"}}, {{"g", "o3"}, {"h", "o2"}},
  };
  auto borrowed = to_extracted_netlist(schematic);
  EXPECT_EQ(names(borrowed.instances), (std::vector<std::string>{"a", "arr<0.0>", "arr<1.0>"}));
  EXPECT_EQ(borrowed.nets, expected_nets);
  EXPECT_EQ(borrowed.ports.at("in"), (InstancePort{"a", "o1"}));
  // The overload taking an rvalue must give the same netlist as the one reading a const reference.
  pm::Netlist copy = schematic;
  EXPECT_EQ(to_extracted_netlist(std::move(copy)), borrowed);

  // Back to a schematic: plain instances, only nets and ports carried.
  auto back = to_pm_netlist(borrowed);
  // Settings are dropped, there is no array, and the bool field comes back false.
  EXPECT_EQ(back.instances.at("a"), (pm::Instance{"mmi", {}, std::nullopt, false}));
  EXPECT_TRUE(back.connections.empty());
  EXPECT_TRUE(back.routes.empty());
  EXPECT_TRUE(back.placements.empty());
  EXPECT_TRUE(back.extra.empty());
  EXPECT_EQ(keys(pm::to_node(back)), (std::vector<std::string>{"instances", "nets", "ports"}));
  // The rvalue overload of to_pm_netlist must match as well. Converting back again gives the
  // original, since its instance names are already expanded.
  ExtractedNetlist moved_from = borrowed;
  EXPECT_EQ(to_pm_netlist(std::move(moved_from)), back);
  EXPECT_EQ(to_extracted_netlist(back), borrowed);
}
