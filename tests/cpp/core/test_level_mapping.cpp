// Pairing instances level by level: each flattened layout cell against its own circuit in its own
// coordinates, the top cell's flattened instances against the top circuit, and the extraction
// forming flat names through that renaming.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/lvs/level_mapping.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "netlist/flatten.hpp"
#include "core/extract/extractor.hpp"
#include "schematic/io.hpp"
#include "shorts_layouts.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

using Renamings = std::map<std::string, std::map<std::string, std::string>>;

Ref unnamed(std::string cell, std::int32_t x, std::int32_t y, std::optional<Transform> transform = std::nullopt) {
  return Ref{std::move(cell), x, y, transform, {}};
}

Transform rotated(double degrees, bool mirror = false) { return Transform{mirror, std::nullopt, degrees}; }

// Structures in the order given, after a one-rectangle leaf for every cell that is placed but not
// listed (1 nm database units).
GdsData cells(const std::vector<std::pair<std::string, std::vector<Ref>>>& structures,
              const std::vector<ArrayRef>& arrays_in_first = {}) {
  std::set<std::string> listed, leaves;
  for (const auto& [name, refs] : structures) listed.insert(name);
  for (const auto& [name, refs] : structures)
    for (const Ref& ref : refs)
      if (!listed.contains(ref.cell)) leaves.insert(ref.cell);
  for (const ArrayRef& array : arrays_in_first)
    if (!listed.contains(array.cell)) leaves.insert(array.cell);
  GdsWriter w;
  w.header();
  for (const std::string& leaf : leaves) w.leaf(leaf);
  bool first = true;
  for (const auto& [name, refs] : structures) {
    w.begin_structure(name);
    for (const Ref& ref : refs) w.sref(ref);
    if (first)
      for (const ArrayRef& array : arrays_in_first) w.aref(array);
    first = false;
    w.end_structure();
  }
  w.end_library();
  return load_gds(w.bytes);
}

pm::RecursiveNetlist schematic(std::string_view yaml) {
  auto netlists = pm::read_recursive_netlist_yaml(yaml);
  EXPECT_TRUE(netlists.has_value());
  return netlists ? std::move(*netlists) : pm::RecursiveNetlist{};
}

CellNameSet circuit_names(const pm::RecursiveNetlist& netlists) {
  CellNameSet names;
  for (const auto& [name, circuit] : netlists) names.insert(name);
  return names;
}

Renamings sorted(const CellRenamings& renamings) {
  Renamings out;
  for (const auto& [cell, renaming] : renamings) out[cell] = {renaming.begin(), renaming.end()};
  return out;
}

Renamings renamings_of(const GdsData& layout, const pm::RecursiveNetlist& netlists, std::string_view top = "top") {
  return sorted(build_cell_renamings(layout, netlists, top, circuit_names(netlists)));
}

std::set<std::string> instance_names(const pm::StringMap<std::string>& instances) {
  std::set<std::string> names;
  for (const auto& [name, component] : instances) names.insert(name);
  return names;
}

// Two levels below an unnamed, rotated and mirrored sub-circuit instance: pair holds a named and an
// unnamed straight and an unnamed rotated inner, inner an unnamed mirrored straight. The top also
// places pair by name, inner directly (a circuit used at two levels) and a straight of its own.
constexpr std::string_view kHierarchy = R"(
top:
  instances: {left: pair, p2: pair, solo: inner, w: wg}
  placements: {left: {x: 100, y: 50}, p2: {x: 0, y: 0}, solo: {x: 0, y: -10}, w: {x: 7, y: 0}}
pair:
  instances: {a: wg, b: wg, deep: inner}
  placements: {a: {x: 0, y: 0}, b: {x: 5, y: 0}, deep: {x: 0, y: 2}}
inner:
  instances: {c: wg}
  placements: {c: {x: 1, y: 0}}
)";

GdsData hierarchy_layout() {
  return cells({{"top",
                 {unnamed("pair", 100000, 50000, rotated(90, true)), placed("p2", "pair"), unnamed("inner", 0, -10000),
                  unnamed("wg", 7000, 0)}},
                {"pair", {placed("a", "wg"), unnamed("wg", 5000, 0), unnamed("inner", 0, 2000, rotated(90))}},
                {"inner", {unnamed("wg", 1000, 0, rotated(0, true))}}});
}

}  // namespace

TEST(LevelMapping, EachCellAgainstItsOwnCircuit) {
  const GdsData layout = hierarchy_layout();
  const pm::RecursiveNetlist netlists = schematic(kHierarchy);
  EXPECT_EQ(renamings_of(layout, netlists),
            (Renamings{{"top", {{"pair_100000_50000_r90_m", "left"}, {"inner_0_-10000", "solo"}}},  // not wg_7000_0
                       {"pair", {{"wg_5000_0", "b"}, {"inner_0_2000_r90", "deep"}}},
                       {"inner", {{"wg_1000_0_m", "c"}}}}));
  // The top cell stands for the chosen top circuit whatever its own name.
  const GdsData chip = cells({{"chip", {unnamed("pair", 0, 0)}}, {"pair", {}}});
  EXPECT_EQ(renamings_of(chip, schematic("top: {instances: {x: pair}, placements: {x: {x: 0, y: 0}}}\npair: {}\n")),
            (Renamings{{"chip", {{"pair_0_0", "x"}}}}));
  // A flat schematic flattens nothing.
  EXPECT_TRUE(build_cell_renamings(layout, netlists, "top", {}).empty());
}

TEST(LevelMapping, ExtractionNamesFlattenedInstancesThroughTheRenaming) {
  const pm::RecursiveNetlist netlists = schematic(kHierarchy);
  const CellNameSet hierarchical = circuit_names(netlists);
  GdsData layout = hierarchy_layout();
  const CellRenamings renamings = build_cell_renamings(layout, netlists, "top", hierarchical);
  auto extracted = extract_from_layout(std::move(layout), 1, hierarchical, PositionRecording::Instances, renamings);
  ASSERT_TRUE(extracted) << display(extracted.error());

  // Everything the schematic flattens to, but for the top-level straight left to the later mapping.
  auto flat = flatten_recursive(netlists, "top");
  ASSERT_TRUE(flat);
  std::set<std::string> expected = instance_names(flat->instances);
  expected.erase("w");
  expected.insert("wg_7000_0");
  EXPECT_EQ(instance_names(extracted->netlist.instances), expected);
  // left is at (100, 50) um turned by 90 after a mirror; deep at (0, 2) inside it, turned by 90;
  // c at (1, 0) inside deep: (1, 0) -> (2, 0) -> (103, 50).
  const auto left_c = instance_position(*extracted, "left~deep~c").value();
  EXPECT_DOUBLE_EQ(left_c.first, 103.0);
  EXPECT_DOUBLE_EQ(left_c.second, 50.0);
  const auto p2_c = instance_position(*extracted, "p2~deep~c").value();
  EXPECT_DOUBLE_EQ(p2_c.first, 0.0);
  EXPECT_DOUBLE_EQ(p2_c.second, 3.0);

  // Without a renaming the layout's own names remain.
  auto plain = extract_from_layout(hierarchy_layout(), 1, hierarchical, PositionRecording::Instances);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->netlist.instances.contains("pair_100000_50000_r90_m~inner_0_2000_r90~wg_1000_0_m"));
  EXPECT_TRUE(plain->netlist.instances.contains("p2~wg_5000_0"));
}

TEST(LevelMapping, TopLevelLeavesKeepTheirNamesInTheExtraction) {
  // Even a renaming that lists them: leaves of the top cell are paired after extraction.
  const CellRenamings renamings = {{"top", {{"wg_7000_0", "w"}, {"p2", "elsewhere"}}}};
  auto extracted = extract_from_layout(hierarchy_layout(), 1, circuit_names(schematic(kHierarchy)), PositionRecording::Instances, renamings);
  ASSERT_TRUE(extracted);
  EXPECT_TRUE(extracted->netlist.instances.contains("wg_7000_0"));
  EXPECT_TRUE(extracted->netlist.instances.contains("elsewhere~a"));
  EXPECT_FALSE(extracted->netlist.instances.contains("w"));
}

TEST(LevelMapping, ALowerLevelUsesItsOwnCircuitsPlacements) {
  // The top circuit places its own "b" at (50, 0); pair places its "b" at (5, 0). Only pair's
  // placement finds the straight at (5, 0) in pair, and the top's b stays for the later mapping.
  const pm::RecursiveNetlist netlists = schematic(R"(
top:
  instances: {s: pair, b: wg}
  placements: {s: {x: 20, y: 0}, b: {x: 50, y: 0}}
pair:
  instances: {b: wg}
  placements: {b: {x: 5, y: 0}}
)");
  const GdsData layout =
      cells({{"top", {unnamed("pair", 20000, 0), unnamed("wg", 50000, 0)}}, {"pair", {unnamed("wg", 5000, 0)}}});
  EXPECT_EQ(renamings_of(layout, netlists),
            (Renamings{{"top", {{"pair_20000_0", "s"}}}, {"pair", {{"wg_5000_0", "b"}}}}));
}

TEST(LevelMapping, CollidingPlacementsGiveAPlainAnswer) {
  struct Case {
    const char* what;
    GdsData layout;
    std::string_view schematic;
    Renamings expected;
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> out;
    out.push_back({"two schematic placements at one place: schematic order, the earlier layout instance first",
                   cells({{"top", {placed("u", "sub")}},
                          {"sub", {unnamed("wg", 0, 0), unnamed("wg", 0, 0, rotated(90))}}}),
                   "top: {instances: {u: sub}}\n"
                   "sub: {instances: {s1: wg, s2: wg}, placements: {s1: {x: 0, y: 0}, s2: {x: 0, y: 0}}}\n",
                   {{"sub", {{"wg_0_0", "s1"}, {"wg_0_0_r90", "s2"}}}}});
    out.push_back({"two layout instances under one name are left alone",
                   cells({{"top", {placed("u", "sub")}}, {"sub", {unnamed("wg", 0, 0), unnamed("wg", 0, 0)}}}),
                   "top: {instances: {u: sub}}\nsub: {instances: {s1: wg}, placements: {s1: {x: 0, y: 0}}}\n",
                   {}});
    out.push_back({"only the same component pairs up",
                   cells({{"top", {placed("u", "sub")}}, {"sub", {unnamed("bend", 0, 0)}}}),
                   "top: {instances: {u: sub}}\nsub: {instances: {s1: wg}, placements: {s1: {x: 0, y: 0}}}\n",
                   {}});
    out.push_back({"a name both sides have is no candidate",
                   cells({{"top", {placed("u", "sub")}}, {"sub", {placed("s1", "wg", 9000, 0), unnamed("wg", 0, 0)}}}),
                   "top: {instances: {u: sub}}\nsub: {instances: {s1: wg}, placements: {s1: {x: 0, y: 0}}}\n",
                   {}});
    out.push_back({"layout cells that stand for one circuit each get their own",
                   cells({{"top", {placed("u", "sub_A1"), placed("v", "sub_B2")}},
                          {"sub_A1", {unnamed("wg", 0, 0)}},
                          {"sub_B2", {unnamed("wg", 3000, 0)}}}),
                   "top: {instances: {u: sub, v: sub}}\n"
                   "sub: {instances: {s1: wg}, placements: {s1: {x: 3, y: 0.5}}}\n",
                   {{"sub_B2", {{"wg_3000_0", "s1"}}}}});
    out.push_back({"a circuit too large to expand is skipped",
                   cells({{"top", {placed("u", "sub")}}, {"sub", {unnamed("pad", 0, 0)}}}),
                   "top: {instances: {u: sub}}\n"
                   "sub: {instances: {p: {component: pad, array: {columns: 100000, rows: 10000}}}}\n",
                   {}});
    return out;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(renamings_of(c.layout, schematic(c.schematic)), c.expected);
  }
}

TEST(LevelMapping, UnnamedArraysInsideASubCircuit) {
  // An unnamed 3 x 1 array of pads 100 um apart in sub, against sub's own array "pads".
  const GdsData layout = cells({{"sub", {}}, {"top", {unnamed("sub", 0, 0)}}},
                               {ArrayRef{"pad", 3, 1, {{0, 0}, {300000, 0}, {0, 0}}, std::nullopt, {}}});
  const pm::RecursiveNetlist netlists = schematic(R"(
top: {instances: {u: sub}, placements: {u: {x: 0.2, y: 0}}}
sub:
  instances: {pads: {component: pad, array: {columns: 3, rows: 1, column_pitch: 100}}}
  placements: {pads: {x: 0, y: 0}}
)");
  EXPECT_EQ(renamings_of(layout, netlists),
            (Renamings{{"top", {{"sub_0_0", "u"}}},
                       {"sub", {{"pad_0_0<0.0>", "pads<0.0>"}, {"pad_0_0<1.0>", "pads<1.0>"}, {"pad_0_0<2.0>", "pads<2.0>"}}}}));
}
