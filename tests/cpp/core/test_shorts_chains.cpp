// Chains: numbering and naming from the extracted netlist, per-cell polygon extraction with its
// cache, the placement walk (hierarchical cells, renamed instances, flattened names through the
// cell renamings, the top cell's own shapes) and the per-chain unions of one layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/shorts/chains.hpp"
#include "shorts_layouts.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

pm::InstancePort ip(std::string instance, std::string port) { return {std::move(instance), std::move(port)}; }

std::size_t chain_of(const ChainAssignment& chains, const std::string& instance) {
  auto it = chains.chain_of.find(instance);
  EXPECT_NE(it, chains.chain_of.end()) << instance;
  return it == chains.chain_of.end() ? 99 : it->second;
}

const ComponentPorts kTable = {{"mmi", {"o1", "o2", "o3"}}, {"straight", {"o1", "o2"}}, {"bend", {"o1", "o2"}}};

const WorkingLayers kLayer1 = WorkingLayers::of({{1, 0}}, {});

}  // namespace

TEST(ShortsChains, RouteBetweenTwoComponents) {
  for (bool a_first : {true, false}) {
    std::vector<std::pair<std::string, std::string>> instances = {{"s1", "straight"}, {"b1", "bend"}};
    if (a_first) {
      instances.insert(instances.begin(), {"A", "mmi"});
      instances.push_back({"B", "mmi"});
    } else {
      instances.insert(instances.begin(), {"B", "mmi"});
      instances.push_back({"A", "mmi"});
    }
    const auto n = netlist(instances, {{ip("A", "o2"), ip("s1", "o1")}, {ip("s1", "o2"), ip("b1", "o1")},
                                       {ip("b1", "o2"), ip("B", "o1")}});
    const ChainAssignment chains = assign_chains(n, kTable);
    ASSERT_EQ(chains.names.size(), 3u);
    ASSERT_EQ(chains.ports.size(), 3u);
    EXPECT_EQ(chains.ports[chain_of(chains, "A")], (std::vector{ip("A", "o1"), ip("A", "o2"), ip("A", "o3")}));
    const std::size_t route = chain_of(chains, "s1");
    EXPECT_EQ(chain_of(chains, "b1"), route);
    if (a_first) {
      EXPECT_EQ(chains.names[route], "A,o2 -> B,o1");
      EXPECT_EQ(chains.ports[route], (std::vector{ip("A", "o2"), ip("B", "o1")}));
    } else {
      EXPECT_EQ(chains.names[route], "B,o1 -> A,o2");
      EXPECT_EQ(chains.ports[route], (std::vector{ip("B", "o1"), ip("A", "o2")}));
    }
  }
}

TEST(ShortsChains, DeadEndsLoopsAndLoners) {
  // A route that stops after two straights; a ring of three two-ports; an instance on no net
  // whose component has no ports; a component missing from the table, named by its used ports.
  const auto n = netlist({{"A", "mmi"}, {"s1", "straight"}, {"s2", "straight"}, {"r1", "straight"}, {"r2", "bend"},
                          {"r3", "straight"}, {"logo", "art"}, {"X", "custom"}},
                         {{ip("A", "o2"), ip("s1", "o1")},
                          {ip("s1", "o2"), ip("s2", "o1")},
                          {ip("r1", "o2"), ip("r2", "o1")},
                          {ip("r2", "o2"), ip("r3", "o1")},
                          {ip("r3", "o2"), ip("r1", "o1")},
                          {ip("X", "e2"), ip("A", "o3")},
                          {ip("X", "e1"), ip("A", "o1")},
                          {ip("X", "e3"), ip("X", "e3")}});
  const ChainAssignment chains = assign_chains(n, kTable);
  const std::size_t route = chain_of(chains, "s1");
  EXPECT_EQ(chain_of(chains, "s2"), route);
  EXPECT_EQ(chains.names[route], "A,o2 -> ...");
  EXPECT_EQ(chains.ports[route], (std::vector{ip("A", "o2")}));
  for (const char* r : {"r1", "r2", "r3"}) {
    EXPECT_EQ(chains.names[chain_of(chains, r)], r);
    auto ports = chains.ports[chain_of(chains, r)];  // used ports, in no fixed order
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector{ip(r, "o1"), ip(r, "o2")}));
  }
  EXPECT_EQ(chains.names[chain_of(chains, "logo")], "logo");
  EXPECT_TRUE(chains.ports[chain_of(chains, "logo")].empty());
  EXPECT_EQ(chains.ports[chain_of(chains, "X")], (std::vector{ip("X", "e2"), ip("X", "e1"), ip("X", "e3")}));
  EXPECT_EQ(chains.names.size(), 7u);  // A, X, route, r1, r2, r3, logo
  for (const auto& [name, index] : chains.chain_of) EXPECT_LT(index, chains.names.size()) << name;
}

TEST(ShortsChains, ExtractCellFollowsReferencesWithTheirTransform) {
  GdsWriter w;
  w.header();
  w.begin_structure("child").boundary(1, 0, {{1, 2}, {5, 2}, {1, 6}, {1, 2}}).end_structure();
  w.begin_structure("parent");
  w.sref({"child", 100, 0, Transform{true, 2.0, 90.0}});  // mirrored, rotated, magnified (ignored)
  w.sref({"child", 0, 0, Transform{false, std::nullopt, std::nullopt}});  // transform without angle
  w.sref({"missing", 0, 0});
  w.end_structure().end_library();
  const GdsData gds = load_gds(w.bytes);
  CellPolygonCache cache;
  const LayerPolygons& p = cache.extract_cell(gds, "parent", kLayer1);
  ASSERT_EQ(p.size(), 1u);
  const auto& lists = p.at({1, 0});
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists[0].size(), 4u);  // the closing point stays
  EXPECT_NEAR(lists[0][0].first, 102.0, 1e-9);
  EXPECT_NEAR(lists[0][0].second, 1.0, 1e-9);
  EXPECT_NEAR(lists[0][1].first, 102.0, 1e-9);  // (5, 2) -> (5, -2) -> (2, 5)
  EXPECT_NEAR(lists[0][1].second, 5.0, 1e-9);
  EXPECT_EQ(lists[1][0], (Point{1.0, 2.0}));
  EXPECT_TRUE(cache.cells.contains("child"));
  EXPECT_FALSE(cache.cells.contains("missing"));
  EXPECT_TRUE(cache.extract_cell(gds, "missing", kLayer1).empty());
  EXPECT_FALSE(cache.cells.contains("missing"));
  // A second lookup is served from the cache.
  const std::size_t points = cache.stored_points;
  EXPECT_EQ(&cache.extract_cell(gds, "parent", kLayer1), &p);
  EXPECT_EQ(cache.stored_points, points);
}

TEST(ShortsChains, ExtractCellTakesOnlyWorkingBoundaries) {
  GdsWriter w;
  w.header();
  w.begin_structure("c");
  w.rectangle(1, 0, 0, 0, 10, 10);
  w.rectangle(1, 1, 0, 0, 10, 10);  // other datatype
  w.rectangle(3, 0, 0, 0, 10, 10);  // not a working layer
  w.rectangle(-2, 0, 0, 0, 10, 10);  // 0xFFFE, sign-extended
  w.boundary(1, 0, {{0, 0}, {5, 5}});  // two points
  w.nodata(rec::PATH).int2(rec::LAYER, {1}).int2(rec::DATATYPE, {0}).int4(rec::WIDTH, {10});
  w.xy({{0, 0}, {100, 0}, {100, 100}}).nodata(rec::ENDEL);
  w.nodata(rec::BOX).int2(rec::LAYER, {1}).int2(rec::BOXTYPE, {0});
  w.xy({{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}}).nodata(rec::ENDEL);
  w.end_structure().end_library();
  const GdsData gds = load_gds(w.bytes);
  CellPolygonCache cache;
  const auto layers = WorkingLayers::of({{1, 0}}, {{{-2, 0}, {5, 5}}});
  const LayerPolygons& p = cache.extract_cell(gds, "c", layers);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at({1, 0}).size(), 1u);
  EXPECT_EQ(p.at({-2, 0}).size(), 1u);
}

TEST(ShortsChains, CyclesAndExponentialReferencesEnd) {
  GdsWriter w;
  w.header();
  // a -> b -> a, and self -> self, each with one rectangle.
  w.begin_structure("a").rectangle(1, 0, 0, 0, 10, 10).sref({"b", 100, 0}).end_structure();
  w.begin_structure("b").rectangle(1, 0, 0, 0, 10, 10).sref({"a", 100, 0}).end_structure();
  w.begin_structure("self").rectangle(1, 0, 0, 0, 10, 10).sref({"self", 5, 0}).end_structure();
  // e0 holds a rectangle; e(i) places e(i-1) twice: 2^40 rectangles if nothing stopped it.
  w.begin_structure("e0").rectangle(1, 0, 0, 0, 10, 10).end_structure();
  for (int i = 1; i <= 40; ++i) {
    const std::string prev = "e" + std::to_string(i - 1);
    w.begin_structure("e" + std::to_string(i)).sref({prev, 0, 0}).sref({prev, 20, 0}).end_structure();
  }
  w.end_library();
  const GdsData gds = load_gds(w.bytes);
  {
    CellPolygonCache cache;
    EXPECT_EQ(cache.extract_cell(gds, "a", kLayer1).at({1, 0}).size(), 2u);  // a's own and b's
    EXPECT_EQ(cache.extract_cell(gds, "self", kLayer1).at({1, 0}).size(), 1u);
  }
  CellPolygonCache cache;
  cache.max_points = 5000;
  EXPECT_EQ(cache.extract_cell(gds, "e5", kLayer1).at({1, 0}).size(), 32u);
  cache.extract_cell(gds, "e40", kLayer1);  // ends, keeping only what fits
  EXPECT_LE(cache.stored_points, 5000u);
  EXPECT_GT(cache.stored_points, 2500u);
}

TEST(ShortsChains, PlacementInMicrometresAndTopCellShapes) {
  const GdsData gds = layout({{"pad", {{1, 0, 1000, 2000, 500, 500}, {2, 0, 0, 0, 10, 10}}}},
                             {placed("p1", "pad", 500, 0), placed("stray", "pad", 0, 0),
                              placed("pad_at_9", "pad", 9000, 0)},
                             {{1, 0, 0, 0, 100, 100}, {4, 0, 0, 0, 100, 100}});
  const auto n = netlist({{"p1", "pad"}, {"P9", "pad"}});
  ChainAssignment chains = assign_chains(n, {});
  const InstanceMapping mapping = {{"pad_at_9", "P9"}};
  const CellNameSet none;
  CellPolygonCache cache;
  std::vector<ChainedPolygon> out;
  collect_chain_polygons({gds, kLayer1, none, mapping}, chains, cache, out);
  ASSERT_EQ(out.size(), 3u);  // p1, P9 (renamed), the top cell's own; "stray" has no chain
  EXPECT_EQ(out[0].chain, chain_of(chains, "p1"));
  EXPECT_EQ(out[0].layer, (LayerId{1, 0}));
  EXPECT_DOUBLE_EQ(out[0].polygon[0].first, 1.5);
  EXPECT_DOUBLE_EQ(out[0].polygon[0].second, 2.0);
  EXPECT_EQ(out[0].polygon.front(), out[0].polygon.back());
  EXPECT_DOUBLE_EQ(out[0].bbox[2], 2.0);
  EXPECT_DOUBLE_EQ(out[0].bbox[3], 2.5);
  EXPECT_EQ(out[1].chain, chain_of(chains, "P9"));
  EXPECT_DOUBLE_EQ(out[1].bbox[0], 10.0);
  ASSERT_EQ(chains.names.size(), 3u);
  EXPECT_EQ(chains.names[2], "top-cell polygons");
  EXPECT_TRUE(chains.ports[2].empty());
  EXPECT_EQ(out[2].chain, 2u);
  EXPECT_FALSE(chains.chain_of.contains("top-cell polygons"));

  // No top-cell boundary on a working layer: no extra chain.
  ChainAssignment plain = assign_chains(n, {});
  std::vector<ChainedPolygon> out2;
  CellPolygonCache cache2;
  collect_chain_polygons({gds, WorkingLayers::of({{2, 0}}, {}), none, mapping}, plain, cache2, out2);
  EXPECT_EQ(plain.names.size(), 2u);
  EXPECT_EQ(out2.size(), 2u);
}

TEST(ShortsChains, HierarchicalCellsAreWalkedWithComposedTransforms) {
  // u1 (cell sub_A1, simplified "sub") holds a1 of pad; sub also holds itself (bad input).
  auto extra = [](GdsWriter& w) {
    w.begin_structure("sub_A1");
    w.sref(placed("a1", "pad", 1000, 0));
    w.sref(placed("again", "sub_A1", 0, 0));
    w.end_structure();
  };
  const GdsData gds = layout({{"pad", {{1, 0, 0, 0, 100, 100}}}}, {placed("u1", "sub_A1", 0, 0, Transform{false, {}, 90.0})},
                             {}, extra);
  const auto n = netlist({{"u1~a1", "pad"}});
  ChainAssignment chains = assign_chains(n, {});
  const CellNameSet hierarchical = {"sub"};
  CellPolygonCache cache;
  std::vector<ChainedPolygon> out;
  collect_chain_polygons({gds, kLayer1, hierarchical, {}}, chains, cache, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chain, chain_of(chains, "u1~a1"));
  // a1 sits at (0, 1000) nm rotated by 90: its square spans x -0.1..0, y 1..1.1 um.
  EXPECT_NEAR(out[0].bbox[0], -0.1, 1e-12);
  EXPECT_NEAR(out[0].bbox[1], 1.0, 1e-12);
  EXPECT_NEAR(out[0].bbox[2], 0.0, 1e-12);
  EXPECT_NEAR(out[0].bbox[3], 1.1, 1e-12);
}

TEST(ShortsChains, FlattenedInstancesAreFoundUnderTheNamesTheExtractionGaveThem) {
  // An unnamed sub holding an unnamed pad; the extraction renamed them level by level to "u~a".
  auto extra = [](GdsWriter& w) {
    w.begin_structure("sub");
    w.sref(Ref{"pad", 1000, 0});
    w.end_structure();
  };
  const GdsData gds = layout({{"pad", {{1, 0, 0, 0, 100, 100}}}}, {Ref{"sub", 0, 0}}, {}, extra);
  const CellRenamings renamings = {{"top", {{"sub_0_0", "u"}}}, {"sub", {{"pad_1000_0", "a"}}}};
  const CellNameSet hierarchical = {"sub"};
  const InstanceMapping no_mapping;
  for (const bool with_renamings : {false, true}) {
    SCOPED_TRACE(with_renamings);
    ChainAssignment chains = assign_chains(netlist({{"u~a", "pad"}}), {});
    ChainContext context{gds, kLayer1, hierarchical, no_mapping};
    if (with_renamings) context.cell_renamings = &renamings;
    CellPolygonCache cache;
    std::vector<ChainedPolygon> out;
    collect_chain_polygons(context, chains, cache, out);
    // Under the layout's own names "sub_0_0~pad_1000_0" the pad belongs to no chain.
    ASSERT_EQ(out.size(), with_renamings ? 1u : 0u);
    if (with_renamings) {
      EXPECT_EQ(out[0].chain, chain_of(chains, "u~a"));
    }
  }
}

TEST(ShortsChains, ComposeRoundsAndReducesRotation) {
  const InstanceTransform outer{100, 200, 90.0, true};
  const InstanceTransform t = compose(outer, {10, 3, 30.0, false});
  EXPECT_EQ(t.x, 103);  // (10, -3) rotated by 90 is (3, 10)
  EXPECT_EQ(t.y, 210);
  EXPECT_DOUBLE_EQ(t.rotation, 60.0);  // 90 - 30 + 360, modulo 360
  EXPECT_TRUE(t.mirror);
  const InstanceTransform u = compose({0, 0, 300.0, false}, {0, 0, 100.0, true});
  EXPECT_DOUBLE_EQ(u.rotation, 40.0);
  EXPECT_TRUE(u.mirror);
  const InstanceTransform sat = compose({INT64_MAX, 0, 0.0, false}, {1000, 0, 0.0, false});
  EXPECT_EQ(sat.x, INT64_MAX);
}

TEST(ShortsChains, MergeUnionsPerChainAndLayer) {
  std::vector<ChainedPolygon> polygons;
  auto square = [&](std::size_t chain, LayerId layer, double x, double y, double s) {
    ChainedPolygon p;
    p.chain = chain;
    p.layer = layer;
    p.polygon = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}};
    polygons.push_back(p);
  };
  square(0, {1, 0}, 0, 0, 2);
  square(0, {1, 0}, 1, 1, 2);
  square(1, {1, 0}, 1, 1, 2);
  square(2, {2, 0}, 0, 0, 2);
  square(3, {1, 0}, 0, 0, 0);  // degenerate: no entry
  const ChainUnions m = merge_chain_polygons_for_layer(polygons, {1, 0}, micrometre_grid(0.001));
  ASSERT_EQ(m.chains, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(m.shapes[0].rings.size(), 1u);
  EXPECT_DOUBLE_EQ(ClipperLib::Area(m.shapes[0].rings[0]), 7.0 * 1e8);
  EXPECT_DOUBLE_EQ(ClipperLib::Area(m.shapes[1].rings[0]), 4.0 * 1e8);
  EXPECT_EQ(m.find(2), nullptr);
  EXPECT_NE(m.find(1), nullptr);
}

TEST(ShortsChains, MakeGeoPolygon) {
  EXPECT_FALSE(make_geo_polygon({{0, 0}, {1, 1}}));
  EXPECT_EQ(*make_geo_polygon({{0, 0}, {1, 0}, {1, 1}}), (Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
  EXPECT_EQ(*make_geo_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 0}}), (Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
}

TEST(ShortsChains, GridRingsMatchTheMicrometrePathForAnyWorkerCount) {
  // Overlapping squares of several chains on two layers, placed turned by right and odd angles,
  // mirrored, and at odd offsets (so the micrometre values are not exact): the flat grid rings must
  // give every chain the same union, to the grid unit, as the polygons in micrometres do.
  std::vector<Cell> cells = {{"pad", {{1, 0, 0, 0, 1000, 1000}, {1, 0, 500, 500, 1000, 1000}, {2, 0, 0, 0, 300, 700}}},
                             {"bar", {{1, 0, 0, 0, 3000, 100}, {2, 0, 0, 0, 10, 10}, {1, 0, 5, 5, 0, 0}}}};
  std::vector<Ref> refs;
  std::vector<std::pair<std::string, std::string>> instances;
  const double angles[] = {0.0, 90.0, 30.0, 180.0, 271.5};
  for (int k = 0; k < 60; ++k) {
    const std::string name = "i" + std::to_string(k);
    const std::string cell = k % 3 == 0 ? "bar" : "pad";
    refs.push_back(placed(name, cell, 777 * k % 5003, 1231 * k % 4001, Transform{k % 4 == 1, {}, angles[k % 5]}));
    instances.emplace_back(name, cell);
  }
  const GdsData gds = layout(cells, refs, {{1, 0, 100, 100, 2000, 2000}});
  const auto n = netlist(instances);
  const WorkingLayers layers = WorkingLayers::of({{1, 0}}, {{{1, 0}, {2, 0}}});
  const CellNameSet none;
  const InstanceMapping mapping;
  const geo::Grid grid = micrometre_grid(gds.dbu_um);

  ChainAssignment by_polygons = assign_chains(n, {});
  CellPolygonCache cache;
  std::vector<ChainedPolygon> polygons;
  collect_chain_polygons({gds, layers, none, mapping}, by_polygons, cache, polygons);

  ChainAssignment by_rings = assign_chains(n, {});
  CellPolygonCache ring_cache;
  PlacedLayers rings;
  collect_chain_rings({gds, layers, none, mapping}, by_rings, ring_cache, grid, rings);
  EXPECT_EQ(by_rings.names, by_polygons.names);  // the top cell's own chain added the same way
  ASSERT_EQ(rings.size(), 2u);

  for (const LayerId layer : {LayerId{1, 0}, LayerId{2, 0}}) {
    SCOPED_TRACE(layer.first);
    const ChainUnions expected = merge_chain_polygons_for_layer(polygons, layer, grid);
    ASSERT_GT(expected.size(), 10u);
    for (const std::size_t workers : {1u, 2u, 5u}) {
      const ChainUnions got = merge_chain_rings(rings.at(layer), workers);
      ASSERT_EQ(got.chains, expected.chains) << workers;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got.shapes[i].rings, expected.shapes[i].rings) << workers << " chain " << got.chains[i];
        EXPECT_EQ(got.shapes[i].box.xmin, expected.shapes[i].box.xmin);
        EXPECT_EQ(got.shapes[i].box.ymax, expected.shapes[i].box.ymax);
      }
      // Before any union, the boxes from the pieces alone are the unions' boxes.
      const ChainPieces boxes = normalise_chain_rings(rings.at(layer), workers);
      ASSERT_EQ(boxes.chains, expected.chains);
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(boxes.shapes[i].rings.empty());
        const geo::GridBox& b = boxes.shapes[i].box;
        const geo::GridBox& e = expected.shapes[i].box;
        EXPECT_TRUE(b.xmin == e.xmin && b.ymin == e.ymin && b.xmax == e.xmax && b.ymax == e.ymax) << i;
      }
    }
  }
  // The degenerate square (no area) is no ring; every other polygon on the layers is.
  std::size_t placed_rings = 0;
  for (const auto& [layer, r] : rings) {
    placed_rings += r.size();
    EXPECT_EQ(r.ends.back(), r.points.size());
    EXPECT_EQ(r.chains.size(), r.size());
  }
  EXPECT_EQ(placed_rings, polygons.size() - 20);
}

TEST(ShortsChains, ManyNamesOnlyTheNetsMentionLeaveTheChainsAlone) {
  // A long route between two components, its nets interleaved with nets between names that are no
  // instance (more of them than the instances): every straight is on the one route, and the
  // other names belong to no chain.
  std::vector<std::pair<std::string, std::string>> instances = {{"A", "mmi"}, {"B", "mmi"}};
  std::vector<std::pair<pm::InstancePort, pm::InstancePort>> nets;
  const int straights = 40;
  std::string previous = "A";
  std::string previous_port = "o2";
  for (int k = 0; k < straights; ++k) {
    const std::string s = "s" + std::to_string(k);
    instances.emplace_back(s, "straight");
    nets.push_back({ip(previous, previous_port), ip(s, "o1")});
    nets.push_back({ip("g" + std::to_string(2 * k), "x"), ip("g" + std::to_string(2 * k + 1), "y")});
    previous = s;
    previous_port = "o2";
  }
  nets.push_back({ip(previous, "o2"), ip("B", "o1")});
  const ChainAssignment chains = assign_chains(netlist(instances, nets), kTable);
  ASSERT_EQ(chains.names.size(), 3u);
  const std::size_t route = chain_of(chains, "s0");
  EXPECT_EQ(chains.names[route], "A,o2 -> B,o1");
  for (int k = 0; k < straights; ++k) EXPECT_EQ(chain_of(chains, "s" + std::to_string(k)), route) << k;
  for (int k = 0; k < 2 * straights; ++k) EXPECT_FALSE(chains.chain_of.contains("g" + std::to_string(k))) << k;
}
