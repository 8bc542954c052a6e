// Instance mapping: array element names, pairing by position (distance limit, ties, greed), arrays
// by index structure, and renaming the layout side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/lvs/instance_mapping.hpp"

using namespace kavro;

namespace {

using Position = std::pair<double, double>;
// (name, component, position when placed)
using Placed = std::tuple<std::string, std::string, std::optional<Position>>;

struct Sides {
  ExtractedNetlist schematic;
  Placements placements;
  ExtractionResult layout;
};

// Builds both sides from the tuples: a schematic position lands in the placements only when
// present, while every layout entry pushes its position (nullopt too), so the Nth position belongs
// to the Nth layout instance listed; this holds only while layout names are distinct, because a
// repeated name overwrites its map entry but still adds a position.
Sides sides(const std::vector<Placed>& schematic, const std::vector<Placed>& layout) {
  Sides out;
  for (const auto& [name, component, position] : schematic) {
    out.schematic.instances[name] = component;
    if (position) out.placements[name] = *position;
  }
  for (const auto& [name, component, position] : layout) {
    out.layout.netlist.instances[name] = component;
    out.layout.instance_positions.push_back(position);
  }
  return out;
}

InstanceMapping map(const Sides& s) {
  // The layout positions are passed alongside the layout itself, the same vector that
  // instance_position later reads by slot.
  return build_instance_mapping(s.schematic, s.layout, s.placements, s.layout.instance_positions);
}

// The split is at the last "<"; the index must be two unsigned decimal parts joined by one ".",
// each allowing one leading "+" and fitting in 64 bits, with ">" as the final character. Base and
// index text come back unchanged, leading zeros and plus signs included.
TEST(ParseArrayBase, AcceptsOnlyColumnDotRowIndices) {
  struct Case {
    std::string_view name;
    std::optional<std::pair<std::string_view, std::string_view>> expected;
  };
  const Case cases[] = {
      {"pads<0.0>", std::pair{"pads", "0.0"}},
      {"pad_100_0<12.3>", std::pair{"pad_100_0", "12.3"}},
      {"a<b>c<1.2>", std::pair{"a<b>c", "1.2"}},  // the last "<" starts the index
      {"x<+1.+2>", std::pair{"x", "+1.+2"}},
      {"<0.0>", std::pair{"", "0.0"}},
      {"x<007.0>", std::pair{"x", "007.0"}},
      {"x<18446744073709551615.0>", std::pair{"x", "18446744073709551615.0"}},
      {"x<18446744073709551616.0>", std::nullopt},  // beyond 64 bits
      {"x<1.2.3>", std::nullopt},
      {"x<a.b>", std::nullopt},
      {"x<1>", std::nullopt},
      {"x<1.>", std::nullopt},
      {"x<.1>", std::nullopt},
      {"x<+.1>", std::nullopt},
      {"x<++1.1>", std::nullopt},
      {"x<-1.0>", std::nullopt},
      {"x<1.0>>", std::nullopt},
      {"x<1.0", std::nullopt},
      {"x1.0>", std::nullopt},
      {">", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(parse_array_base(c.name), c.expected);
  }
}

TEST(InstanceMapping, NearbyInstancesOfOneComponentPairUp) {
  struct Case {
    Position schematic;
    bool mapped;
  };
  const Case cases[] = {
      {{10.5, 0.5}, true},
      {{10.0, 1.0}, true},  // exactly at the limit
      {{11.5, 0.0}, false},
      {{10.0 + 1.5 / 1.4142135623730951, 1.5 / 1.4142135623730951}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.schematic.first) + "," + std::to_string(c.schematic.second));
    const Sides s = sides({{"s1", "straight", c.schematic}}, {{"straight_1", "straight", Position{10, 0}}});
    // InstanceMapping is keyed by the layout name and holds the schematic name it pairs with.
    const InstanceMapping expected = c.mapped ? InstanceMapping{{"straight_1", "s1"}} : InstanceMapping{};
    EXPECT_EQ(map(s), expected);
  }
}

TEST(InstanceMapping, OnlyInstancesMissingOnTheOtherSideTakePart) {
  // "a" exists on both sides; "b" and "c" differ in component; "d" has no placement.
  const Sides s = sides({{"a", "mmi", Position{0, 0}}, {"b", "bend", Position{5, 0}}, {"d", "pad", std::nullopt}},
                        {{"a", "mmi", Position{0, 0}},
                         {"c", "straight", Position{5, 0}},
                         {"pad_1", "pad", Position{9, 9}},
                         {"x", "mmi", Position{0, 0}}});
  // "x" sits on a's spot, but "a" is named on both sides, so no placed schematic mmi is left to
  // pair with it.
  EXPECT_EQ(map(s), InstanceMapping{});
}

TEST(InstanceMapping, EqualDistancesTakeTheEarlierLayoutInstanceAndEachIsUsedOnce) {
  // s1 is 0.5 from both layout pads. s2 is about 0.51 from "early", well inside the limit once
  // "late" is taken.
  const Sides s = sides({{"s1", "pad", Position{0, 0}}, {"s2", "pad", Position{0.1, 0}}},
                        {{"late", "pad", Position{0, 0.5}}, {"early", "pad", Position{0, -0.5}}});
  // s1 is equally far from both: "late" comes first in the layout. s2 then takes what is left.
  EXPECT_EQ(map(s), (InstanceMapping{{"late", "s1"}, {"early", "s2"}}));
}

TEST(InstanceMapping, GreedyInSchematicOrder) {
  // s1 takes the layout instance that s2 would have matched better; s2 is then too far from the rest.
  const Sides s = sides({{"s1", "pad", Position{0.5, 0}}, {"s2", "pad", Position{1, 0}}},
                        {{"l1", "pad", Position{1, 0}}, {"l2", "pad", Position{-0.6, 0}}});
  // s1 at x = 0.5 is 0.5 from l1 and 1.1 from l2, so it takes l1. That leaves s2 at x = 1 with
  // only l2, 1.6 away, beyond the limit of 1.
  EXPECT_EQ(map(s), (InstanceMapping{{"l1", "s1"}}));
}

TEST(InstanceMapping, FarAndNonFinitePositions) {
  const double inf = std::numeric_limits<double>::infinity();
  const Sides s = sides({{"far", "pad", Position{1e300, -1e300}},
                         {"near_far", "pad", Position{-4.5e18, 0}},
                         {"lost", "pad", Position{inf, 0}},
                         {"edge", "pad", Position{-0.5, -0.5}}},
                        {{"l_far", "pad", Position{1e300, -1e300}},
                         {"l_near_far", "pad", Position{-4.5e18, 0.5}},
                         {"l_lost", "pad", Position{inf, 0}},
                         {"l_edge", "pad", Position{0.2, 0.2}}});  // 0.99 away, across a cell border
  // "lost" stays unpaired because inf minus inf gives NaN, never a distance within the limit. The
  // other three pairs lie 0, 0.5 and about 0.99 apart; the first two show that huge coordinates
  // still give their small true distance.
  EXPECT_EQ(map(s), (InstanceMapping{{"l_far", "far"}, {"l_near_far", "near_far"}, {"l_edge", "edge"}}));
}

// The greedy choice, written the slow way: every unused candidate, nearest first, earlier on a tie.
InstanceMapping greedy_by_brute_force(const std::vector<Placed>& schematic, const std::vector<Placed>& layout) {
  // Each schematic instance in turn looks only at its single nearest unused layout instance of the
  // same component. If that one is beyond the limit, the instance stays unpaired even when others
  // are free. Every entry must carry a position, since both positions are dereferenced unchecked.
  InstanceMapping mapping;
  std::vector<bool> used(layout.size(), false);
  for (const auto& [name, component, position] : schematic) {
    std::optional<std::size_t> best;
    // The starting value is never compared, because the !best test selects the first candidate
    // outright.
    double best_distance = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
      const auto& [other, other_component, other_position] = layout[i];
      if (used[i] || other_component != component) continue;
      const double d = std::hypot(position->first - other_position->first, position->second - other_position->second);
      // The strict "<" keeps the earlier layout index on equal distances, the tie rule the mapping
      // is expected to share.
      if (!best || d < best_distance) {
        best = i;
        best_distance = d;
      }
    }
    // Inclusive, like the case at exactly 1.0 above.
    if (best && best_distance <= 1.0) {
      mapping[std::get<0>(layout[*best])] = name;
      // Marking the slot keeps each layout instance from being taken twice.
      used[*best] = true;
    }
  }
  return mapping;
}

// A fixed seed keeps every round reproducible. Schematic names "s…" and layout names "l…" never
// coincide, so every instance counts as missing on the other side and takes part in the pairing.
TEST(InstanceMapping, CrowdedLayoutsMatchTheGreedyChoice) {
  std::mt19937 random(7);
  // Quarter-micrometre steps make many equal distances, also exactly at the limit.
  std::uniform_int_distribution<int> step(-16, 16);
  // Three components keep same-component candidates plentiful, yet still exercise the component
  // filter.
  std::uniform_int_distribution<int> kind(0, 2);
  const char* components[] = {"pad", "via", "straight"};
  for (int round = 0; round < 20; ++round) {
    std::vector<Placed> schematic, layout;
    for (int i = 0; i < 60; ++i) {
      schematic.emplace_back("s" + std::to_string(i), components[kind(random)], Position{step(random) * 0.25, step(random) * 0.25});
      layout.emplace_back("l" + std::to_string(i), components[kind(random)], Position{step(random) * 0.25, step(random) * 0.25});
    }
    SCOPED_TRACE(round);
    const InstanceMapping expected = greedy_by_brute_force(schematic, layout);
    // Guards against a draw in which almost nothing pairs, which would let the equality pass
    // trivially.
    EXPECT_GT(expected.size(), 5u);
    EXPECT_EQ(map(sides(schematic, layout)), expected);
  }
}

// An unrelated placed schematic instance that the layout lacks keeps the mapping going.
std::vector<Placed> with_lone_instance(std::vector<Placed> schematic) {
  schematic.emplace_back("lone", "mmi", Position{500, 500});
  return schematic;
}

// The layout lists its elements in reverse and neither schematic element is placed, so only the
// indices can pair them: pad_100_0<0.0> goes to pads<0.0> although it comes second.
TEST(InstanceMapping, ArraysMapIndexByIndex) {
  const Sides s = sides(with_lone_instance({{"pads<0.0>", "pad", std::nullopt}, {"pads<1.0>", "pad", std::nullopt}}),
                        {{"pad_100_0<1.0>", "pad", Position{100, 0}}, {"pad_100_0<0.0>", "pad", Position{0, 0}}});
  EXPECT_EQ(map(s), (InstanceMapping{{"pad_100_0<0.0>", "pads<0.0>"}, {"pad_100_0<1.0>", "pads<1.0>"}}));
}

TEST(InstanceMapping, ArraysNeedEqualIndexSetsAndComponents) {
  // "big" has the right component but three indices. "other" has the right indices but component
  // via. So no layout array has both the index set {0.0, 1.0} and component pad.
  const Sides s = sides(with_lone_instance({{"pads<0.0>", "pad", std::nullopt}, {"pads<1.0>", "pad", std::nullopt}}),
                        {{"big<0.0>", "pad", std::nullopt},
                         {"big<1.0>", "pad", std::nullopt},
                         {"big<2.0>", "pad", std::nullopt},
                         {"other<0.0>", "via", std::nullopt},
                         {"other<1.0>", "via", std::nullopt}});
  EXPECT_EQ(map(s), InstanceMapping{});
}

TEST(InstanceMapping, ArrayWithNearestOriginWins) {
  // Both layout arrays match the shape. The array's own placement at (50, 0) lies 1 from near<0.0>
  // at (49, 0) and 50 from far<0.0> at (0, 0), so "near" is chosen.
  std::vector<Placed> schematic =
      with_lone_instance({{"pads<0.0>", "pad", std::nullopt}, {"pads<0.1>", "pad", std::nullopt}});
  schematic.emplace_back("pads", "pad_array", Position{50, 0});  // the array's own placement
  const Sides s = sides(schematic, {{"far<0.0>", "pad", Position{0, 0}},
                                    {"far<0.1>", "pad", Position{0, 10}},
                                    {"near<0.0>", "pad", Position{49, 0}},
                                    {"near<0.1>", "pad", Position{49, 10}}});
  EXPECT_EQ(map(s), (InstanceMapping{{"near<0.0>", "pads<0.0>"}, {"near<0.1>", "pads<0.1>"}}));
}

TEST(InstanceMapping, ArraysAreMatchedWhenNothingElseIsLookedFor) {
  // Array elements have no placement of their own: an array alone is still paired by structure.
  const Sides s = sides({{"pads<0.0>", "pad", std::nullopt}, {"pads<1.0>", "pad", std::nullopt}},
                        {{"p<0.0>", "pad", Position{0, 0}}, {"p<1.0>", "pad", Position{100, 0}}});
  // The two layout elements are 100 apart, far past the position limit; structure alone decides
  // here.
  EXPECT_EQ(map(s), (InstanceMapping{{"p<0.0>", "pads<0.0>"}, {"p<1.0>", "pads<1.0>"}}));
}

TEST(InstanceMapping, PositionMatchesAreNotReusedForArrays) {
  // pads<0.0> has its own placement and pairs with q by position, so the array pads is left with
  // one member and finds no layout array of the same shape.
  const Sides s = sides({{"pads<0.0>", "pad", Position{0, 0}}, {"pads<1.0>", "pad", std::nullopt}},
                        {{"q", "pad", Position{0, 0}}, {"p<0.0>", "pad", Position{7, 0}}, {"p<1.0>", "pad", std::nullopt}});
  EXPECT_EQ(map(s), (InstanceMapping{{"q", "pads<0.0>"}}));
}

// A layout that names its instances by position and exposes top-level ports on them.
ExtractionResult positional_layout() {
  ExtractionResult layout;
  layout.netlist.instances["pad_0_0"] = "pad";
  layout.netlist.instances["keep"] = "mmi";
  layout.netlist.instances["wg_5_0"] = "straight";
  layout.netlist.nets.push_back({{"pad_0_0", "e1"}, {"wg_5_0", "o1"}});
  layout.netlist.nets.push_back({{"keep", "o1"}, {"wg_5_0", "o2"}});
  layout.netlist.ports["in"] = {"pad_0_0", "e2"};
  layout.netlist.ports["out"] = {"keep", "o2"};
  // Open ports name instances too, so renaming must reach them.
  layout.open_ports = {{"pad_0_0", "e3"}, {"keep", "o3"}};
  // The third field is optional; one entry has it and one does not, so both forms are carried
  // through a rename.
  layout.port_positions.insert_or_assign({"pad_0_0", "e1"}, {1, 2, std::nullopt});
  layout.port_positions.insert_or_assign({"keep", "o1"}, {3, 4, 0.5});
  layout.instance_positions = {Position{0, 0}, Position{9, 9}, Position{5, 0}};  // in instance order
  return layout;
}

// The rename happens in place: instance keys keep their slots and order, and every net endpoint,
// top-level port target, open port and port-position key follows. Positions stay in their slots,
// so instance_position finds them under the new name and no longer under the old one.
TEST(RemapExtraction, RenamesEveryReferenceIncludingTopLevelPortTargets) {
  ExtractionResult layout = positional_layout();
  remap_extraction(layout, {{"pad_0_0", "pad_in"}, {"wg_5_0", "wg"}});

  std::vector<std::pair<std::string, std::string>> instances(layout.netlist.instances.begin(),
                                                             layout.netlist.instances.end());
  EXPECT_EQ(instances, (std::vector<std::pair<std::string, std::string>>{
                           {"pad_in", "pad"}, {"keep", "mmi"}, {"wg", "straight"}}));  // order kept
  EXPECT_EQ(layout.netlist.nets, (std::vector<pm::Net>{{{"pad_in", "e1"}, {"wg", "o1"}}, {{"keep", "o1"}, {"wg", "o2"}}}));
  EXPECT_EQ(layout.netlist.ports.at("in"), (pm::InstancePort{"pad_in", "e2"}));
  EXPECT_EQ(layout.netlist.ports.at("out"), (pm::InstancePort{"keep", "o2"}));
  EXPECT_EQ(layout.open_ports, (std::vector<pm::InstancePort>{{"pad_in", "e3"}, {"keep", "o3"}}));
  // The expected entries are inserted in another order than the original's, and equality is still
  // required.
  PortPositions renamed;
  renamed.insert_or_assign({"keep", "o1"}, {3, 4, 0.5});
  renamed.insert_or_assign({"pad_in", "e1"}, {1, 2, std::nullopt});
  EXPECT_EQ(layout.port_positions, renamed);
  EXPECT_EQ(instance_position(layout, "pad_in"), (Position{0, 0}));
  EXPECT_EQ(instance_position(layout, "keep"), (Position{9, 9}));
  EXPECT_EQ(instance_position(layout, "wg"), (Position{5, 0}));
  EXPECT_EQ(instance_position(layout, "wg_5_0"), std::nullopt);
}

// Renaming wg_5_0 onto the existing pad_0_0 keeps pad_0_0's first slot but gives it the straight's
// component and its position (5, 0). The straight's own slot is dropped, leaving two instances and
// two positions.
TEST(RemapExtraction, TwoNamesRenamedIntoOneKeepTheFirstSlotAndTheLastInstance) {
  ExtractionResult layout = positional_layout();
  remap_extraction(layout, {{"wg_5_0", "pad_0_0"}});
  std::vector<std::pair<std::string, std::string>> instances(layout.netlist.instances.begin(),
                                                             layout.netlist.instances.end());
  EXPECT_EQ(instances, (std::vector<std::pair<std::string, std::string>>{{"pad_0_0", "straight"}, {"keep", "mmi"}}));
  EXPECT_EQ(layout.instance_positions, (InstancePositions{Position{5, 0}, Position{9, 9}}));
}

// Each of the four renamed parts is checked against a freshly built copy.
TEST(RemapExtraction, EmptyMappingChangesNothing) {
  ExtractionResult layout = positional_layout();
  remap_extraction(layout, {});
  const ExtractionResult original = positional_layout();
  EXPECT_EQ(layout.netlist, original.netlist);
  EXPECT_EQ(layout.open_ports, original.open_ports);
  EXPECT_EQ(layout.port_positions, original.port_positions);
  EXPECT_EQ(layout.instance_positions, original.instance_positions);
}

// Mapping and renaming together: the layout's positional names give way to the schematic's.
TEST(RemapExtraction, MappedLayoutComparesUnderSchematicNames) {
  ExtractionResult layout = positional_layout();
  ExtractedNetlist schematic;
  schematic.instances["pad_in"] = "pad";
  schematic.instances["keep"] = "mmi";
  schematic.instances["wg"] = "straight";
  const Placements placements{{"pad_in", {0.2, 0}}, {"wg", {5, 0.3}}};
  // The positions are read before remap_extraction, while the slots still sit under the layout's
  // own names.
  const InstanceMapping mapping = build_instance_mapping(schematic, layout, placements, layout.instance_positions);
  EXPECT_EQ(mapping, (InstanceMapping{{"pad_0_0", "pad_in"}, {"wg_5_0", "wg"}}));
  remap_extraction(layout, mapping);
  // After the rename the layout's instances equal the schematic's: same names, each with the same
  // component.
  EXPECT_EQ(layout.netlist.instances, schematic.instances);
  EXPECT_EQ(layout.netlist.ports.at("in").instance, "pad_in");
}

}  // namespace
