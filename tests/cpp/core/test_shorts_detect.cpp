// Short detection: same-layer overlaps between chains, the area and port filters, reporting a
// pair once, cross-layer contacts grouped through port-less chains, and the disjoint sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/shorts/detect.hpp"
#include "shorts_layouts.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

pm::InstancePort ip(std::string instance, std::string port) { return {std::move(instance), std::move(port)}; }

const ComponentPorts kTable = {{"pad", {"e1"}}, {"comp", {"o1", "o2", "o3"}}, {"straight", {"o1", "o2"}}};
const CellNameSet kNoHierarchy;
const InstanceMapping kNoMapping;

// Bundles one detection run whose defaults most tests rely on: only layer (1, 0) is checked for
// same-layer overlaps, no layer pairs conduct, no port positions and no renaming. The 0.1 passed
// by shorts() is the distance that the port cases probe: offsets of 0.09 per axis are still
// junctions, 0.11 are shorts.
struct ShortsRun {
  GdsData gds;
  ExtractedNetlist netlist;
  std::vector<LayerId> short_layers = {{1, 0}};
  std::vector<LayerPair> connected = {};
  PortPositions ports = {};
  InstanceMapping mapping = {};

  std::vector<ShortError> shorts() const {
    return detect_shorts(gds, netlist, short_layers, connected, 0.1, ports, kNoHierarchy, kTable, mapping);
  }
};

// Shoelace area of a ring whose last point repeats its first, so the closing edge comes from that
// repeated point. The absolute value makes orientation irrelevant: the unit square 1..2 x 1..2 um
// gives 1.0 either way round.
double polygon_area(const Polygon& ring) {
  double a = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    a += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
  }
  return std::fabs(a) / 2;
}

// Two pads: A at the origin (2 x 2 um), B shifted by (dx, dy) nm.
ShortsRun two_pads(std::int32_t dx, std::int32_t dy, std::int32_t size_b = 2000) {
  // Coordinates are in nm here, while reported overlaps come back in um. Both instances are
  // netlisted as component "pad", so each gets its single port e1 from kTable, whatever cell B
  // uses.
  return {layout({{"pad", {{1, 0, 0, 0, 2000, 2000}}}, {"padb", {{1, 0, 0, 0, size_b, size_b}}}},
                 {placed("A", "pad"), placed("B", "padb", dx, dy)}),
          netlist({{"A", "pad"}, {"B", "pad"}})};
}

}  // namespace

TEST(ShortsDetect, OverlappingPadsOnAShortLayer) {
  // A covers 0..2 um and B covers 1..3 um on both axes, so the overlap is the 1 x 1 um square from
  // (1, 1) to (2, 2).
  const auto shorts = two_pads(1000, 1000).shorts();
  ASSERT_EQ(shorts.size(), 1u);
  const ShortError& s = shorts[0];
  EXPECT_EQ(s.chain1, "A");
  EXPECT_EQ(s.chain2, "B");
  EXPECT_EQ(s.chain1_ports, (std::vector{ip("A", "e1")}));
  EXPECT_EQ(s.chain2_ports, (std::vector{ip("B", "e1")}));
  EXPECT_TRUE(s.through_chains.empty());
  ASSERT_EQ(s.overlap_polygons.size(), 1u);
  const Polygon& ring = s.overlap_polygons[0];
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring.front(), ring.back());
  for (const auto& [x, y] : ring) {
    EXPECT_TRUE(x == 1.0 || x == 2.0) << x;
    EXPECT_TRUE(y == 1.0 || y == 2.0) << y;
  }
  EXPECT_DOUBLE_EQ(polygon_area(ring), 1.0);
}

TEST(ShortsDetect, TouchingAndTinyOverlapsAreNoShorts) {
  struct Case {
    const char* what;
    std::int32_t dx, dy, size_b;
    std::size_t shorts;
  };
  // The overlap is (2000 - dx) by (2000 - dy) nm. For example, 1990 and 1900 give 10 x 100 nm =
  // 0.001 um2, which is kept, while 10 x 50 nm is dropped, so the area bound is inclusive. In the
  // last case B is a 100 nm square lying inside A: 0.01 um2, reported.
  const std::vector<Case> cases = {
      {"shared edge", 2000, 0, 2000, 0},
      {"shared corner", 2000, 2000, 2000, 0},
      {"apart", 2001, 0, 2000, 0},
      {"0.0005 um2 (10 x 50 nm)", 1990, 1950, 2000, 0},
      {"0.002 um2 (20 x 100 nm)", 1980, 1900, 2000, 1},
      {"exactly 0.001 um2 (10 x 100 nm)", 1990, 1900, 2000, 1},
      {"one inside the other", 500, 500, 100, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(two_pads(c.dx, c.dy, c.size_b).shorts().size(), c.shorts) << c.what;
}

TEST(ShortsDetect, OverlapOnAPortIsAJunction) {
  // A component and the straight leaving its port o1 overlap by 0.2 x 1 um around that port.
  const GdsData gds = layout({{"comp", {{1, 0, 0, 0, 2000, 1000}}}, {"straight", {{1, 0, 0, 0, 1000, 1000}}}},
                             {placed("C", "comp"), placed("s1", "straight", 1800, 0)});
  const auto n = netlist({{"C", "comp"}, {"s1", "straight"}}, {{ip("C", "o1"), ip("s1", "o1")}});
  // The overlap ring (1.8,0) (2,0) (2,1) (1.8,1) (1.8,0) has vertex mean (1.88, 0.4).
  const double mx = (1.8 * 3 + 2.0 * 2) / 5;
  const double my = 0.4;
  struct Case {
    const char* what;
    double px, py;
    std::size_t shorts;
  };
  const std::vector<Case> cases = {
      {"port at the mean", mx, my, 0},
      {"0.09 away in x", mx + 0.09, my, 0},
      {"0.09 away in both", mx - 0.09, my + 0.09, 0},
      {"0.11 away in x", mx + 0.11, my, 1},
      {"0.11 away in y", mx, my - 0.11, 1},
  };
  for (const auto& c : cases) {
    ShortsRun run{gds, n};
    // The far-off port X.p lies near no overlap. Only s1.o1 moves across the tolerance. The
    // netlist joins s1 to C.o1, and the expected chain2 name shows that the short is reported
    // against the route chain leaving C at o1.
    run.ports = {{ip("X", "p"), {100.0, 100.0, {}}}, {ip("s1", "o1"), {c.px, c.py, {}}}};
    const auto shorts = run.shorts();
    EXPECT_EQ(shorts.size(), c.shorts) << c.what;
    if (!shorts.empty()) {
      EXPECT_EQ(shorts[0].chain1, "C");
      EXPECT_EQ(shorts[0].chain2, "C,o1 -> ...");
    }
  }
}

TEST(ShortsDetect, APairIsReportedOnceAcrossShortLayers) {
  // Layer 2 overlap is tiny (filtered); layers 1 and 3 both overlap: reported for layer 3, the
  // first in the given order where an overlap survives.
  const GdsData gds = layout({{"pad", {{1, 0, 0, 0, 2000, 2000}, {2, 0, 0, 0, 2000, 2000}, {3, 0, 0, 0, 2000, 2000}}},
                              {"padb", {{1, 0, 0, 0, 2000, 2000}, {2, 0, 1990, 1990, 100, 100}, {3, 0, 1000, 0, 500, 500}}}},
                             {placed("A", "pad"), placed("B", "padb", 500, 0)});
  ShortsRun run{gds, netlist({{"A", "pad"}, {"B", "pad"}})};
  // Layers are tried in this order. On layer 3, B's square lies at 1.5..2.0 x 0..0.5 um inside A.
  // On layer 1 the overlap would be 1.5 x 2 = 3 um2.
  run.short_layers = {{2, 0}, {3, 0}, {1, 0}};
  const auto shorts = run.shorts();
  ASSERT_EQ(shorts.size(), 1u);
  // 0.25 um2 is the 0.5 x 0.5 layer-3 overlap, so the single report came from layer 3 and not from
  // layer 1.
  EXPECT_DOUBLE_EQ(polygon_area(shorts[0].overlap_polygons[0]), 0.25);
  ShortsRun none{gds, netlist({{"A", "pad"}, {"B", "pad"}})};
  none.short_layers = {};
  EXPECT_TRUE(none.shorts().empty());
}

TEST(ShortsDetect, ShortsThroughPortlessChains) {
  // Pads on metal (1, 0); port-less via cells on (2, 0); (1, 0)-(2, 0) conduct together.
  const std::vector<Cell> cells = {{"pad", {{1, 0, 0, 0, 2000, 2000}}}, {"via", {{2, 0, 0, 0, 6000, 1000}}}};
  const std::vector<LayerPair> connected = {{{1, 0}, {2, 0}}};
  // short_layers is emptied so that only the cross-layer path through the connected pair can
  // report anything.
  auto run_with = [&](std::vector<Ref> refs, ExtractedNetlist n) {
    ShortsRun r{layout(cells, refs), std::move(n)};
    r.short_layers = {};
    r.connected = connected;
    return r.shorts();
  };
  {
    SCOPED_TRACE("A - V - B");
    // The via spans x 1..7 um and y 0.5..1.5 um, so it meets A (0..2) and B (4..6). The two
    // polygons are the A-V and V-B contacts.
    const auto shorts = run_with({placed("A", "pad"), placed("B", "pad", 4000, 0), placed("V", "via", 1000, 500)},
                                 netlist({{"A", "pad"}, {"B", "pad"}, {"V", "via"}}));
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].chain1, "A");
    EXPECT_EQ(shorts[0].chain2, "B");
    EXPECT_EQ(shorts[0].through_chains, (std::vector<std::string>{"V"}));
    EXPECT_EQ(shorts[0].overlap_polygons.size(), 2u);
  }
  {
    SCOPED_TRACE("A - V only");
    // With one anchored chain, the port-less via itself is named as chain2, with no ports and
    // nothing in between.
    const auto shorts = run_with({placed("A", "pad"), placed("V", "via", 1000, 500)},
                                 netlist({{"A", "pad"}, {"V", "via"}}));
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].chain1, "A");
    EXPECT_EQ(shorts[0].chain2, "V");
    EXPECT_TRUE(shorts[0].chain2_ports.empty());
    EXPECT_TRUE(shorts[0].through_chains.empty());
  }
  {
    SCOPED_TRACE("three pads on one via");
    const auto shorts =
        run_with({placed("A", "pad"), placed("B", "pad", 2500, 0), placed("C", "pad", 5000, 0), placed("V", "via", 1000, 500)},
                 netlist({{"A", "pad"}, {"B", "pad"}, {"C", "pad"}, {"V", "via"}}));
    ASSERT_EQ(shorts.size(), 3u);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& s : shorts) {
      pairs.emplace_back(std::min(s.chain1, s.chain2), std::max(s.chain1, s.chain2));
      EXPECT_EQ(s.overlap_polygons.size(), 3u);
      EXPECT_EQ(s.through_chains, (std::vector<std::string>{"V"}));
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"A", "B"}, {"A", "C"}, {"B", "C"}}));
  }
}

TEST(ShortsDetect, SameLayerAndCrossLayerAreBothReported) {
  ShortsRun run = two_pads(1000, 1000);
  // Pairing a layer with itself runs the cross-layer check on (1, 0) as well. The same-layer
  // report comes first, with one polygon.
  run.connected = {{{1, 0}, {1, 0}}};
  const auto shorts = run.shorts();
  ASSERT_EQ(shorts.size(), 2u);
  for (const auto& s : shorts) {
    EXPECT_EQ(s.chain1, "A");
    EXPECT_EQ(s.chain2, "B");
  }
  EXPECT_EQ(shorts[0].overlap_polygons.size(), 1u);
  // A pair of layers taken both ways (A's layer 1 against B's, and B's against A's): twice.
  EXPECT_EQ(shorts[1].overlap_polygons.size(), 2u);
}

TEST(ShortsDetect, TopCellShapesAndRenamedInstancesTakePart) {
  // The top cell's own metal bridges two pads placed under layout names that the mapping renames.
  const GdsData gds = layout({{"pad", {{1, 0, 0, 0, 2000, 2000}}}},
                             {placed("pad_0_0", "pad"), placed("pad_9_0", "pad", 9000, 0)}, {{2, 0, 1000, 500, 9000, 500}});
  ShortsRun run{gds, netlist({{"A", "pad"}, {"B", "pad"}})};
  // Layout instance names are looked up here, and the netlist names A and B are what the report
  // carries.
  run.mapping = {{"pad_0_0", "A"}, {"pad_9_0", "B"}};
  run.short_layers = {};
  run.connected = {{{2, 0}, {1, 0}}};
  const auto shorts = run.shorts();
  ASSERT_EQ(shorts.size(), 1u);
  EXPECT_EQ(shorts[0].through_chains, (std::vector<std::string>{"top-cell polygons"}));
  EXPECT_EQ(shorts[0].chain1, "A");
  EXPECT_EQ(shorts[0].chain2, "B");
}

TEST(ShortsDetect, NothingToCheckOrNothingToRead) {
  // No short layers and no connected pairs: nothing to check. The next call has a layer to check
  // but an empty layout.
  EXPECT_TRUE(detect_shorts(GdsData{}, netlist({{"A", "pad"}}), {}, {}, 0.1, {}, kNoHierarchy, kTable, kNoMapping).empty());
  EXPECT_TRUE(detect_shorts(GdsData{}, netlist({{"A", "pad"}}), {{1, 0}}, {}, 0.1, {}, kNoHierarchy, kTable, kNoMapping).empty());
  // Layers without polygons.
  ShortsRun run = two_pads(1000, 1000);
  // Layer 5 holds no polygons, so neither the same-layer check nor the (5, 0)-(1, 0) pair finds
  // anything, even though the pads overlap on (1, 0).
  run.short_layers = {{5, 0}};
  run.connected = {{{5, 0}, {1, 0}}};
  EXPECT_TRUE(run.shorts().empty());
}

TEST(ShortsDetect, TransitiveGroupingFromEdges) {
  ChainAssignment chains;
  // Edges refer to chains by the order of add: A = 0, V = 1, B = 2, W = 3, C = 4.
  chains.add("A", {ip("A", "e1")});
  chains.add("V", {});
  chains.add("B", {ip("B", "e1")});
  chains.add("W", {});
  chains.add("C", {ip("C", "e1")});
  const Polygon p1 = {{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  const Polygon p2 = {{5, 0}, {6, 0}, {6, 1}, {5, 0}};
  const Polygon p3 = {{9, 0}, {8, 0}, {8, 1}, {9, 0}};
  // Group 1: A-V, V-B (anchored pair through V). Group 2: W-C only (one anchored chain).
  const std::vector<CrossLayerEdge> edges = {{{p1}, 0, 1}, {{p3}, 3, 4}, {{p2}, 1, 2}};
  // Edges come in the order p1, p3, p2. The result keeps the group of A, V and B first, with its
  // polygons in edge order p1 then p2.
  const auto shorts = detect_transitive_cross_layer_shorts(edges, chains);
  ASSERT_EQ(shorts.size(), 2u);
  EXPECT_EQ(shorts[0].chain1, "A");
  EXPECT_EQ(shorts[0].chain2, "B");
  EXPECT_EQ(shorts[0].overlap_polygons, (std::vector<Polygon>{p1, p2}));
  EXPECT_EQ(shorts[0].through_chains, (std::vector<std::string>{"V"}));
  // W has no ports, so a group anchored by C alone is reported as W against C, with nothing in
  // between.
  EXPECT_EQ(shorts[1].chain1, "W");
  EXPECT_EQ(shorts[1].chain2, "C");
  EXPECT_EQ(shorts[1].overlap_polygons, (std::vector<Polygon>{p3}));
  EXPECT_TRUE(shorts[1].through_chains.empty());
  EXPECT_TRUE(detect_transitive_cross_layer_shorts({}, chains).empty());
}


TEST(ShortsDetect, TheSameShortsWhateverTheNumberOfThreads) {
  // A crowded field: pads overlapping their neighbours on two short layers, straights joining
  // pads to a connected layer, some overlaps on ports; enough pairs for every thread to take
  // several blocks. Every thread count must give the same list in the same order.
  std::vector<Ref> refs;
  std::vector<std::pair<std::string, std::string>> instances;
  std::vector<std::pair<pm::InstancePort, pm::InstancePort>> nets;
  PortPositions ports;
  for (int k = 0; k < 400; ++k) {
    const std::string pad = "p" + std::to_string(k);
    // Columns are 1500 nm apart (plus a 37 * (k % 7) nm jitter) and rows 1700 nm apart. Pads are
    // 2000 or 1800 nm wide and 2000 or 2100 nm tall, so neighbours overlap in both directions.
    const std::int32_t x = 1500 * (k % 20) + 37 * (k % 7);
    const std::int32_t y = 1700 * (k / 20);
    // Odd k use "pad", which has metal on (1, 0) and (2, 0). Even k use "padm", which has (1, 0)
    // only, so layer (2, 0) sees a sparser field.
    refs.push_back(placed(pad, k % 2 ? "pad" : "padm", x, y));
    instances.emplace_back(pad, "pad");
    // Each pad's port sits 0.5 um in from its lower-left corner, so some overlaps land on a port
    // and count as junctions.
    ports.insert_or_assign(ip(pad, "e1"), {x / 1000.0 + 0.5, y / 1000.0 + 0.5});
    if (k % 5 == 0) {
      const std::string via = "v" + std::to_string(k);
      // Every fifth pad gets a straight wired from its o1 to the pad's e1, which forms a route
      // chain. Its via cell reaches the connected layer (3, 0) and the short layer (2, 0).
      refs.push_back(placed(via, "via", x + 900, y - 300));
      instances.emplace_back(via, "straight");
      nets.push_back({ip(via, "o1"), ip(pad, "e1")});
    }
  }
  ShortsRun run{layout({{"pad", {{1, 0, 0, 0, 2000, 2000}, {2, 0, 200, 200, 1500, 1500}}},
                        {"padm", {{1, 0, 0, 0, 1800, 2100}}},
                        {"via", {{3, 0, 0, 0, 1000, 1000}, {2, 0, 0, 0, 500, 500}}}},
                       refs),
                netlist(instances, nets)};
  run.short_layers = {{1, 0}, {2, 0}};
  run.connected = {{{2, 0}, {3, 0}}, {{1, 0}, {3, 0}}};
  run.ports = ports;
  const auto with = [&](std::size_t workers) {
    return detect_shorts(run.gds, run.netlist, run.short_layers, run.connected, 0.1, run.ports, kNoHierarchy,
                         kTable, run.mapping, {}, workers);
  };
  const std::vector<ShortError> one = with(1);
  ASSERT_GT(one.size(), 300u);
  // Route chains (the straights from the pads) take part too.
  EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](const ShortError& s) {
    return s.chain1.find(" -> ") != std::string::npos || s.chain2.find(" -> ") != std::string::npos;
  }));
  // Comparing whole vectors checks the order of the shorts as well as their contents.
  for (const std::size_t workers : {2u, 3u, 8u}) EXPECT_EQ(with(workers), one) << workers << " threads";
}

TEST(ShortsDetect, OutlinesThatOnlyTouchNeedNoIntersection) {
  // A is an L (arm x 0..1, y 0..3 um; foot x 0..3, y 0..1 um), so its union is no rectangle; B is
  // a 1.5 um square. B's box meets A's along a line while B touches A, and overlaps it with area
  // once B reaches in.
  struct Case {
    const char* what;
    std::int32_t dx, dy;
    double area;  // um2 of the reported overlap; 0: no short
  };
  // B's 1.5 um square is moved by (dx, dy) nm. At (3000, 0) it only meets the foot's end at x = 3.
  // At (2900, 0) it overlaps 0.1 x 1 um, bounded by the foot's 1 um height. At (1000, 900) it
  // overlaps the foot 1.5 x 0.1 um = 0.15, while only touching the arm along x = 1.
  const std::vector<Case> cases = {
      {"against the foot's end", 3000, 0, 0},
      {"in the notch, against arm and foot", 1000, 1000, 0},
      {"on the arm's top corner", 1000, 3000, 0},
      {"on the foot's outer corner", 3000, 1000, 0},
      {"into the foot's end by 0.1 um", 2900, 0, 0.1},
      {"into the foot from the notch by 0.1 um", 1000, 900, 0.15},
  };
  for (const auto& c : cases) {
    ShortsRun run{layout({{"ell", {{1, 0, 0, 0, 1000, 3000}, {1, 0, 0, 0, 3000, 1000}}},
                          {"bar", {{1, 0, 0, 0, 1500, 1500}}}},
                         {placed("A", "ell"), placed("B", "bar", c.dx, c.dy)}),
                  netlist({{"A", "pad"}, {"B", "pad"}})};
    const auto shorts = run.shorts();
    ASSERT_EQ(shorts.size(), c.area > 0 ? 1u : 0u) << c.what;
    if (shorts.empty()) continue;
    double area = 0;
    // The reported overlap may come as several rings, so their areas are summed before the
    // comparison.
    for (const auto& ring : shorts[0].overlap_polygons) area += polygon_area(ring);
    EXPECT_NEAR(area, c.area, 1e-9) << c.what;
  }
}
