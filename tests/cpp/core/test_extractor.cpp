#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/gds/layout.hpp"
#include "core/extract/extractor.hpp"
#include "gds_test_writer.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

RawPort raw(std::string name, std::int64_t x, std::int64_t y, std::int32_t rotation,
            std::optional<std::string> type = std::nullopt, std::optional<std::int64_t> width = std::nullopt) {
  return RawPort{std::move(name), x, y, rotation, width, std::move(type), std::nullopt, std::nullopt, std::nullopt};
}

// A port read from 'dcplx_trans': exact micrometres and degrees, and the grid values the loader
// derives from them with `dbu_um`.
RawPort all_angle_raw(std::string name, double x_um, double y_um, double angle, double dbu_um = 0.001) {
  RawPort p = raw(std::move(name), round_saturating(x_um / dbu_um), round_saturating(y_um / dbu_um),
                  static_cast<std::int32_t>(std::lround(angle)) % 360, "optical");
  p.all_angle = AllAnglePlacement{x_um, y_um, angle};
  return p;
}

Port port(std::string name, double x, double y, double orientation, std::optional<std::string> type = std::nullopt) {
  return Port{std::move(name), x, y, orientation, std::nullopt, std::move(type), false};
}

// The same, off the 90-degree grid.
Port all_angle_port(std::string name, double x, double y, double orientation) {
  Port p = port(std::move(name), x, y, orientation);
  p.all_angle = true;
  return p;
}

pm::InstancePort ip(std::string instance, std::string port) { return {std::move(instance), std::move(port)}; }

GdsInstanceRef ref(std::string_view name, std::string_view cell, std::int64_t x = 0, std::int64_t y = 0,
                   double rotation = 0.0, bool mirror = false) {
  GdsInstanceRef r;
  r.name = name;
  r.cell_name = cell;
  r.x = x;
  r.y = y;
  r.rotation = rotation;
  r.mirror = mirror;
  return r;
}

// An in-memory layout: cells with their placements (names are string literals), port metadata by
// cell name, 1 nm database units.
GdsData layout(std::vector<GdsCellData> cells, CellPortMap ports = {}, double dbu_um = 0.001) {
  GdsData data;
  for (auto& cell : cells) data.cells.insert_or_assign(cell.name, std::move(cell));
  data.cell_ports = std::move(ports);
  data.dbu_um = dbu_um;
  return data;
}

ExtractionResult extract_ok(GdsData data, std::int64_t tolerance = 1, const CellNameSet& hierarchical = {}) {
  auto result = extract_from_layout(std::move(data), tolerance, hierarchical);
  EXPECT_TRUE(result) << display(result.error());
  return result ? std::move(*result) : ExtractionResult{};
}

std::vector<std::string> instance_names(const ExtractedNetlist& netlist) {
  std::vector<std::string> names;
  for (const auto& [name, component] : netlist.instances) names.push_back(name);
  return names;
}

// Degrees in [0, 360), for comparing directions whatever the remainder's sign.
double normalized(double degrees) {
  const double d = std::fmod(degrees, 360.0);
  return d < 0 ? d + 360.0 : d;
}

}  // namespace

TEST(Extractor, RoundingIsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double value;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {0.5, 1}, {-0.5, -1}, {1.49, 1}, {2.5, 3}, {-2.5, -3}, {-0.4, 0},
      {std::nan(""), 0}, {1e30, kMax}, {-1e30, kMin},
      {std::numeric_limits<double>::infinity(), kMax}, {-std::numeric_limits<double>::infinity(), kMin},
      {9223372036854775808.0, kMax}, {-9223372036854775808.0, kMin}, {9.2233720368547748e18, 9223372036854774784},
  };
  for (const Case& c : cases) EXPECT_EQ(round_saturating(c.value), c.expected) << c.value;
  EXPECT_EQ(to_nm(0.001), 1);
  EXPECT_EQ(to_nm(-0.0025), -3);
  EXPECT_EQ(to_nm(1e300), kMax);
}

TEST(Extractor, TransformPorts) {
  struct Case {
    const char* what;
    RawPort raw;
    InstanceTransform transform;
    double x, y, orientation;  // micrometres with 1 nm units
    bool all_angle = false;    // off the 90-degree grid
  };
  const double h = std::sqrt(0.5);
  const std::vector<Case> cases = {
      {"identity", raw("o1", 10, -5, 180), {}, 0.010, -0.005, 180},
      {"translation", raw("o1", 10, 0, 0), {1000, 2000, 0, false}, 1.010, 2.0, 0},
      {"rotated 90 at (1000, 0)", raw("o1", 10, 0, 0), {1000, 0, 90, false}, 1.0, 0.010, 90},
      {"mirrored at (1000, 0)", raw("o1", 0, 5, 90), {1000, 0, 0, true}, 1.0, -0.005, 270},
      {"mirrored then rotated 90", raw("o1", 10, 3, 0), {0, 0, 90, true}, 0.003, 0.010, 90},
      {"rotated 180", raw("o1", 10, 5, 90), {0, 0, 180, false}, -0.010, -0.005, 270},
      {"negative rotation keeps its sign", raw("o1", 10, 0, 0), {0, 0, -90, false}, 0.0, -0.010, -90},
      {"remainder by 360", raw("o1", 0, 0, 270), {0, 0, 180, false}, 0.0, 0.0, 90},
      {"45 degrees rounds each coordinate", raw("o1", 1, 0, 0), {0, 0, 45, false}, 0.001, 0.001, 45, true},
      {"45 degrees, half a unit", raw("o1", 3, 4, 0), {0, 0, 45, false}, -0.001, 0.005, 45, true},
      {"instance at -270 stays on the grid", raw("o", 2000, 0, 90), {0, 0, -270, false}, 0, 2, -180},
      {"instance at 450 stays on the grid", raw("o", 2000, 0, 90), {0, 0, 450, false}, 0, 2, 180},
      {"instance at 30 turns a grid port off it", raw("o", 2000, 0, 90), {0, 0, 30, false}, 1.732, 1, 120, true},
      // All-angle ports: exact micrometres, no rounding to database units, through any angle.
      {"all-angle as written", all_angle_raw("o2", 5, 1.33974596216, 30), {}, 5, 1.33974596216, 30, true},
      {"all-angle translated", all_angle_raw("o2", 5, 1.33974596216, 30), {1000, -2000, 0, false}, 6, -0.66025403784, 30,
       true},
      {"all-angle below one unit", all_angle_raw("o", 0.0004, -0.0002, 0), {}, 0.0004, -0.0002, 0, true},
      {"all-angle rotated 90", all_angle_raw("o", 1, 0.5, 30), {0, 0, 90, false}, -0.5, 1, 120, true},
      {"all-angle rotated 45", all_angle_raw("o", 1, 0, 10), {0, 0, 45, false}, h, h, 55, true},
      {"all-angle mirrored", all_angle_raw("o", 1, 0.5, 30), {0, 0, 0, true}, 1, -0.5, -30, true},
      {"all-angle mirrored then rotated 90", all_angle_raw("o", 1, 0.5, 30), {0, 0, 90, true}, 0.5, 1, 60, true},
      {"all-angle mirrored then rotated 30", all_angle_raw("o", 2, 0, 60), {2000, 0, 30, true}, 2 + std::sqrt(3.0), 1, -30,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RawPort> raws = {c.raw};
    const auto placed = transform_ports(raws, c.transform, 0.001);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_NEAR(placed[0].x, c.x, 1e-12);
    EXPECT_NEAR(placed[0].y, c.y, 1e-12);
    EXPECT_NEAR(placed[0].orientation, c.orientation, 1e-12);
    EXPECT_EQ(placed[0].all_angle, c.all_angle);
  }
}

TEST(Extractor, TransformPortsCopiesNameTypeAndScalesWidth) {
  const std::vector<RawPort> raws = {raw("e1", 0, 0, 0, "electrical", 500), raw("o1", 0, 0, 0)};
  const auto placed = transform_ports(raws, {0, 0, 0, false}, 0.002);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].name, "e1");
  EXPECT_EQ(placed[0].port_type, "electrical");
  ASSERT_TRUE(placed[0].width);
  EXPECT_DOUBLE_EQ(*placed[0].width, 1.0);
  EXPECT_EQ(placed[1].name, "o1");
  EXPECT_FALSE(placed[1].width);
  EXPECT_FALSE(placed[1].port_type);
}

TEST(Extractor, TransformPortsNeverOverflows) {
  // A mirrored rotation at the 32-bit limit and positions at the 64-bit limit stay finite and clamped.
  const std::vector<RawPort> raws = {raw("a", kMax, kMin, std::numeric_limits<std::int32_t>::min())};
  const auto placed = transform_ports(raws, {kMax, kMin, 0, true}, 1.0);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_DOUBLE_EQ(placed[0].x, static_cast<double>(kMax));
  EXPECT_DOUBLE_EQ(placed[0].y, -1.0);  // the mirrored -2^63 clamps to 2^63 - 1, then adds -2^63
  EXPECT_DOUBLE_EQ(placed[0].orientation, std::fmod(360.0 + 2147483648.0, 360.0));
}

TEST(Extractor, AllAnglePortsNeverOverflow) {
  const std::vector<RawPort> raws = {all_angle_raw("a", 1e308, -1e308, 359.99), all_angle_raw("b", 0, 0, 1e-300)};
  const auto placed = transform_ports(raws, {kMax, kMin, 45, true}, 1e300);
  ASSERT_EQ(placed.size(), 2u);
  for (const Port& p : placed) {
    EXPECT_FALSE(std::isnan(p.orientation));
    // A position may end up infinite or NaN; the index saturates it like any other.
    const PortList list = {{"i", p}};
    EXPECT_EQ(PortIndex(list, 1).positions.size(), 1u);
  }
}

TEST(Extractor, PortIndexGridCells) {
  EXPECT_EQ(PortIndex({}, 0).cell_size, 1);
  EXPECT_EQ(PortIndex({}, 1).cell_size, 1);
  EXPECT_EQ(PortIndex({}, -7).cell_size, 1);
  EXPECT_EQ(PortIndex({}, 2).cell_size, 2);
  const PortIndex five({}, 5);
  EXPECT_EQ(five.cell_of(0, 4), (PortIndex::Key{0, 0}));
  EXPECT_EQ(five.cell_of(5, -1), (PortIndex::Key{1, -1}));
  EXPECT_EQ(five.cell_of(-5, -6), (PortIndex::Key{-1, -2}));
  EXPECT_EQ(five.cell_of(kMin, kMax), (PortIndex::Key{kMin / 5 - 1, kMax / 5}));
}

TEST(Extractor, PortIndexCandidateOrder) {
  // Cell edge 10 nm. Columns outer, rows inner, ascending indices within a cell; (3, 1) is too far.
  PortList ports = {
      {"i0", port("p", 0.015, 0.015, 0)},  // cell (1, 1)
      {"i1", port("p", 0.005, 0.025, 0)},  // (0, 2)
      {"i2", port("p", 0.025, 0.005, 0)},  // (2, 0)
      {"i3", port("p", 0.005, 0.005, 0)},  // (0, 0)
      {"i4", port("p", 0.015, 0.015, 0)},  // (1, 1)
      {"i5", port("p", 0.035, 0.015, 0)},  // (3, 1)
  };
  const PortIndex index(ports, 10);
  EXPECT_EQ(index.positions[1], (PortIndex::Key{5, 25}));
  std::vector<std::size_t> out = {99};  // appended to, not replaced
  index.candidates(15, 15, out);
  EXPECT_EQ(out, (std::vector<std::size_t>{99, 3, 1, 0, 4, 2}));
  out.clear();
  index.candidates(1000, 1000, out);
  EXPECT_TRUE(out.empty());
}

TEST(Extractor, PortIndexAtTheEdgeOfTheRange) {
  // Neighbour cells past the 64-bit range do not exist; the saturated ports still find each other.
  PortList ports = {{"a", port("p", 1e300, -1e300, 0)}, {"b", port("p", 1e300, -1e300, 180)}};
  const PortIndex index(ports, 1);
  std::vector<std::size_t> out;
  index.candidates(kMax, kMin, out);
  EXPECT_EQ(out, (std::vector<std::size_t>{0, 1}));
}

TEST(Extractor, PortIndexSortsIntoCellsByKeyThenIndex) {
  // Positions packed into one word (spans below 2^32 cells) and not; one and two sorting threads;
  // many ports per cell. The cells and entries are those of a plain sort by (cell, index).
  std::srand(7);
  const auto random = [](std::int64_t span) { return static_cast<std::int64_t>(std::rand() % span) - span / 2; };
  struct Case {
    const char* what;
    std::int64_t span;
    std::int64_t tolerance;
    std::int64_t far;  // one far port, when not 0
  };
  for (const Case& c : {Case{"dense", 40, 1, 0}, Case{"wide", 2'000'000'000, 3, 0}, Case{"gridded", 5000, 7, 0},
                        Case{"past a word", 1000, 1, kMax / 2}}) {
    for (const std::size_t workers : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(std::string(c.what) + (workers == 1 ? ", one thread" : ", two threads"));
      std::vector<PortIndex::Key> positions;
      for (int i = 0; i < 20000; ++i) positions.push_back({random(c.span), random(c.span)});
      if (c.far != 0) positions[123] = {c.far, -c.far};
      const PortIndex index = PortIndex::of_positions(positions, c.tolerance, workers);
      std::vector<std::pair<PortIndex::Key, std::size_t>> expected;
      for (std::size_t i = 0; i < positions.size(); ++i)
        expected.emplace_back(index.cell_of(positions[i].first, positions[i].second), i);
      std::sort(expected.begin(), expected.end());
      std::vector<std::pair<PortIndex::Key, std::size_t>> found;
      for (const auto& cell : index.cells)
        for (std::size_t k = cell.offset; k < cell.offset + cell.count; ++k) found.emplace_back(cell.key, index.entries[k]);
      EXPECT_EQ(found, expected);
    }
  }
}

TEST(Extractor, PortIndexManyCells) {
  // Many cells; every port is found in its own cell.
  PortList ports;
  for (int i = 0; i < 5000; ++i) ports.push_back({"i", port("p", 0.003 * (i % 70), -0.003 * (i / 70), 0)});
  const PortIndex index(ports, 1);
  EXPECT_EQ(index.cells.size(), 5000u);
  for (std::size_t i = 0; i < ports.size(); i += 37) {
    std::vector<std::size_t> out;
    index.candidates(index.positions[i].first, index.positions[i].second, out);
    EXPECT_EQ(out, (std::vector<std::size_t>{i}));
  }
}

TEST(Extractor, ConnectionRules) {
  struct Case {
    const char* what;
    Port a;
    Port b;
    std::int64_t tolerance;
    bool connected;
    const char* b_instance = "i2";
  };
  const std::vector<Case> cases = {
      {"1 nm apart, tolerance 1", port("o", 0, 0, 0), port("o", 0.001, 0, 180), 1, true},
      {"2 nm apart, tolerance 1", port("o", 0, 0, 0), port("o", 0.002, 0, 180), 1, false},
      {"2 nm apart in y", port("o", 0, 0, 0), port("o", 0, -0.002, 180), 1, false},
      {"1 nm apart, tolerance 0", port("o", 0, 0, 0), port("o", 0.001, 0, 180), 0, false},
      {"same point, tolerance 0", port("o", 5, 5, 0), port("o", 5, 5, 180), 0, true},
      {"0.4 nm rounds to 0, tolerance 0", port("o", 0, 0, 0), port("o", 0.0004, 0, 180), 0, true},
      {"negative tolerance", port("o", 0, 0, 0), port("o", 0, 0, 180), -1, false},
      {"across a grid line", port("o", -0.001, 0, 0), port("o", 0.001, 0, 180), 2, true},
      {"wide tolerance", port("o", 0, 0, 0), port("o", 4.9, -4.9, 180), 5000, true},
      {"90 and 270.5", port("o", 0, 0, 90), port("o", 0, 0, 270.5), 1, true},
      {"90 and 271", port("o", 0, 0, 90), port("o", 0, 0, 271), 1, false},
      {"0 and 0", port("o", 0, 0, 0), port("o", 0, 0, 0), 1, false},
      {"45 and -135", port("o", 0, 0, 45), port("o", 0, 0, -135), 1, true},
      {"-90 and 450", port("o", 0, 0, -90), port("o", 0, 0, 450), 1, true},
      {"same instance", port("o1", 0, 0, 0), port("o2", 0, 0, 180), 1, false, "i1"},
      {"optical and electrical", port("o", 0, 0, 0, "optical"), port("o", 0, 0, 180, "electrical"), 1, false},
      {"optical and untyped", port("o", 0, 0, 0, "optical"), port("o", 0, 0, 180), 1, true},
      {"untyped and electrical", port("o", 0, 0, 0), port("o", 0, 0, 180, "electrical"), 1, true},
      {"both optical", port("o", 0, 0, 0, "optical"), port("o", 0, 0, 180, "optical"), 1, true},
      // Off the grid, directions must be opposite within 0.01 degree; on it, within 1 degree.
      {"all-angle, exact", all_angle_port("o", 0, 0, 30), all_angle_port("o", 0, 0, 210), 1, true},
      {"all-angle, 0.009 off", all_angle_port("o", 0, 0, 30), all_angle_port("o", 0, 0, 210.009), 1, true},
      {"all-angle, 0.011 off", all_angle_port("o", 0, 0, 30), all_angle_port("o", 0, 0, 209.989), 1, false},
      {"all-angle, 0.5 off", all_angle_port("o", 0, 0, 30), all_angle_port("o", 0, 0, 210.5), 1, false},
      {"one all-angle, 0.5 off", port("o", 0, 0, 0), all_angle_port("o", 0, 0, 180.5), 1, false},
      {"one all-angle, exact", all_angle_port("o", 0, 0, 0), port("o", 0, 0, 180), 1, true},
      {"all-angle across 360", all_angle_port("o", 0, 0, 359.995), all_angle_port("o", 0, 0, -180), 1, true},
      {"all-angle, negative remainder", all_angle_port("o", 0, 0, -150), all_angle_port("o", 0, 0, 30.005), 1, true},
      {"all-angle, same way", all_angle_port("o", 0, 0, 30), all_angle_port("o", 0, 0, 30), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PortList ports = {{"i1", c.a}, {c.b_instance, c.b}};
    const auto nets = find_connections(ports, PortIndex(ports, c.tolerance), c.tolerance);
    if (c.connected) {
      ASSERT_EQ(nets.size(), 1u);
      EXPECT_EQ(nets[0], (pm::Net{ip("i1", c.a.name), ip(c.b_instance, c.b.name)}));
    } else {
      EXPECT_TRUE(nets.empty());
    }
  }
}

// The connection sweep against its definition: for each port in list order, the later ports among
// its candidates (in candidates order) that coincide, face it and are of another instance. Ports
// crowd a few grid cells (stacked, on cell edges, with several tolerances) so that every neighbour
// position and cell order occurs.
TEST(Extractor, ConnectionsFollowTheCandidateOrderOfEachPort) {
  std::uint64_t state = 12345;
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (const std::int64_t tolerance : {0, 1, 2, 5}) {
    for (int round = 0; round < 20; ++round) {
      PortList ports;
      std::vector<std::string> names;
      for (int i = 0; i < 60; ++i) names.push_back("i" + std::to_string(next(25)));
      for (int i = 0; i < 60; ++i) {
        const double x = static_cast<double>(next(12)) * 0.001 - 0.004;
        const double y = static_cast<double>(next(12)) * 0.001 - 0.004;
        ports.push_back({names[i], port("p" + std::to_string(i), x, y, next(2) ? 0 : 180)});
      }
      const PortIndex index(ports, tolerance);
      std::vector<pm::Net> expected;
      for (std::size_t b = 0; b < ports.size(); ++b) {
        std::vector<std::size_t> candidates;
        index.candidates(index.positions[b].first, index.positions[b].second, candidates);
        for (const std::size_t j : candidates) {
          const auto& [instance_b, port_b] = ports[b];
          const auto& [instance_j, port_j] = ports[j];
          if (j <= b || instance_b == instance_j) continue;
          if (std::llabs(to_nm(port_b.x - port_j.x)) > tolerance || std::llabs(to_nm(port_b.y - port_j.y)) > tolerance)
            continue;
          if (port_b.orientation == port_j.orientation) continue;
          expected.push_back({ip(std::string(instance_b), port_b.name), ip(std::string(instance_j), port_j.name)});
        }
      }
      EXPECT_EQ(find_connections(ports, index, tolerance), expected) << "tolerance " << tolerance << ", round " << round;
    }
  }
}

TEST(Extractor, ConnectionsComeFromTheLowerIndexInCandidateOrder) {
  // c coincides with both a and b: two nets on c; the pair a-b faces the same way and is no net.
  const PortList ports = {
      {"c", port("o1", 1, 1, 0)},
      {"far", port("o1", 50, 50, 0)},
      {"b", port("o2", 1, 1, 180)},
      {"a", port("o2", 1, 1, 180)},
      {"d", port("x", 0, 0, 90)},   // cell (0, 0), scanned after (999, 1000) from e
      {"e", port("x", 0.998, 0.999, 270)},
      {"f", port("x", 0.001, 0.001, 270)},
  };
  const auto nets = find_connections(ports, PortIndex(ports, 1000), 1000);
  const std::vector<pm::Net> expected = {
      {ip("c", "o1"), ip("b", "o2")},
      {ip("c", "o1"), ip("a", "o2")},
      {ip("d", "x"), ip("e", "x")},
      {ip("d", "x"), ip("f", "x")},
  };
  EXPECT_EQ(nets, expected);
}

TEST(Extractor, TopPorts) {
  const PortList ports = {
      {"s1", port("o2", 1, 0, 0)},
      {"s2", port("o1", 1, 0, 180)},   // s1,o2 - s2,o1 is a net
      {"g1", port("o1", 5, 0, 0)},
      {"g2", port("o1", 5.001, 0, 0)},  // both unconnected at (5, 0): the later one is exposed
      {"g3", port("e1", 9, 9, 90, "electrical")},
  };
  const auto index = PortIndex(ports, 1);
  const auto nets = find_connections(ports, index, 1);
  ASSERT_EQ(nets.size(), 1u);
  const std::vector<RawPort> top = {
      raw("in", 1000, 0, 0),           // on a net: not exposed
      raw("out", 5000, 0, 0),
      raw("pad", 9000, 9000, 0, "optical"),  // neither type nor orientation matters
      raw("pad_again", 9000, 9001, 0),      // one instance port under two names
      raw("nowhere", 7000, 0, 0),
      raw("out", 5000, 0, 0),               // a repeated name keeps its first position
  };
  const auto exposed = find_top_ports(top, ports, index, 0.001, nets, 1);
  std::vector<std::pair<std::string, pm::InstancePort>> got(exposed.begin(), exposed.end());
  const std::vector<std::pair<std::string, pm::InstancePort>> expected = {
      {"out", ip("g2", "o1")}, {"pad", ip("g3", "e1")}, {"pad_again", ip("g3", "e1")}};
  EXPECT_EQ(got, expected);

  // With tolerance 0 the port 1 nm away no longer matches.
  const auto strict_index = PortIndex(ports, 0);
  const auto strict = find_top_ports(top, ports, strict_index, 0.001, nets, 0);
  EXPECT_EQ(strict.at("out"), ip("g1", "o1"));
  EXPECT_FALSE(strict.contains("pad_again"));

  const auto open = find_open_ports(ports, nets, exposed);
  EXPECT_EQ(open, (std::vector<pm::InstancePort>{ip("g1", "o1")}));
}

TEST(Extractor, OpenPortsKeepPortListOrder) {
  const PortList ports = {
      {"b", port("o2", 0, 0, 0)}, {"a", port("o1", 0, 0, 0)}, {"a", port("o2", 0, 0, 0)}, {"c", port("o1", 0, 0, 0)}};
  pm::StringMap<pm::InstancePort> exposed;
  exposed.insert_or_assign("top", ip("c", "o1"));
  const std::vector<pm::Net> nets = {{ip("a", "o1"), ip("x", "y")}};
  EXPECT_EQ(find_open_ports(ports, nets, exposed), (std::vector<pm::InstancePort>{ip("b", "o2"), ip("a", "o2")}));
}

TEST(Extractor, ExtractsTheTopCell) {
  // Two straights in a row, a pad without port metadata, and a top cell that exposes both ends.
  CellPortMap ports;
  ports["straight_L10_N2"] = {raw("o1", 0, 0, 180, "optical", 500), raw("o2", 10000, 0, 0, "optical", 500)};
  ports["top"] = {raw("in", 0, 0, 0), raw("out", 20000, 0, 0)};
  GdsData data = layout({
      {"straight_L10_N2", {}},
      {"pad", {}},
      {"top", {ref("s1", "straight_L10_N2"), ref("s2", "straight_L10_N2", 20000, 0, 180), ref("p", "pad", 5, 6),
               ref("s3", "straight_L10_N2", 0, 50000)}},
  }, ports);
  const auto result = extract_ok(std::move(data));
  EXPECT_EQ(instance_names(result.netlist), (std::vector<std::string>{"s1", "s2", "p", "s3"}));
  EXPECT_EQ(result.netlist.instances.at("s1"), "straight");
  EXPECT_EQ(result.netlist.instances.at("p"), "pad");
  EXPECT_EQ(result.netlist.nets, (std::vector<pm::Net>{{ip("s1", "o2"), ip("s2", "o2")}}));
  std::vector<std::pair<std::string, pm::InstancePort>> top(result.netlist.ports.begin(), result.netlist.ports.end());
  EXPECT_EQ(top, (std::vector<std::pair<std::string, pm::InstancePort>>{{"in", ip("s1", "o1")}, {"out", ip("s2", "o1")}}));
  EXPECT_EQ(result.open_ports, (std::vector<pm::InstancePort>{ip("s3", "o1"), ip("s3", "o2")}));

  EXPECT_EQ(result.port_positions.size(), 6u);
  EXPECT_EQ(result.port_positions.at(ip("s2", "o1")), (PortLocation{20.0, 0.0, 0.5}));
  EXPECT_EQ(result.port_positions.at(ip("s3", "o2")), (PortLocation{10.0, 50.0, 0.5}));
  EXPECT_EQ(result.instance_positions.size(), 4u);
  EXPECT_EQ(instance_position(result, "p"), (std::pair{0.005, 0.006}));
  EXPECT_NE(result.gds.get_cell("top"), nullptr);  // the layout travels with the result
}

TEST(Extractor, AllAnglePortsConnectThroughTurnedInstances) {
  // A 30-degree bend (its o2 written as dcplx_trans) feeds a straight turned to 30 degrees; a second
  // bend, mirrored and turned by 90, feeds a straight turned to 60. A straight 0.5 degree off the
  // bend's direction stays open, though on the grid half a degree would pass.
  CellPortMap ports;
  ports["bend"] = {raw("o1", 0, 0, 180, "optical"), all_angle_raw("o2", 5, 1.33974596216, 30)};
  ports["wg"] = {raw("o1", 0, 0, 180, "optical"), raw("o2", 10000, 0, 0, "optical")};
  // The top's o2 sits where the first straight ends, 10 um along 30 degrees from (5, 1.3397...).
  const double end_x = 5 + 10 * std::cos(M_PI / 6), end_y = 1.33974596216 + 10 * std::sin(M_PI / 6);
  ports["top"] = {raw("o1", 0, 0, 180), all_angle_raw("o2", end_x, end_y, 30)};
  // Mirrored and turned 90 about (1000, 0) um: (5, 1.3397...) -> (1001.3397..., 5), facing 60.
  GdsData data = layout({{"bend", {}},
                         {"wg", {}},
                         {"top", {ref("b1", "bend"), ref("s1", "wg", 5000, 1340, 30),
                                  ref("b2", "bend", 1000000, 0, 90, true), ref("s2", "wg", 1001340, 5000, 60),
                                  ref("b3", "bend", 0, 50000), ref("s3", "wg", 5000, 51340, 30.5)}}},
                        ports);
  const auto result = extract_ok(std::move(data));
  EXPECT_EQ(result.netlist.nets, (std::vector<pm::Net>{{ip("b1", "o2"), ip("s1", "o1")}, {ip("b2", "o2"), ip("s2", "o1")}}));
  const auto& b2 = result.port_positions.at(ip("b2", "o2"));
  EXPECT_NEAR(b2.x, 1001.33974596216, 1e-9);
  EXPECT_NEAR(b2.y, 5, 1e-9);
  // The top's all-angle o2 finds s1's far end; the turned-off straight and its bend stay open.
  EXPECT_EQ(result.netlist.ports.at("o2"), ip("s1", "o2"));
  EXPECT_EQ(result.netlist.ports.at("o1"), ip("b1", "o1"));
  EXPECT_TRUE(std::ranges::find(result.open_ports, ip("b3", "o2")) != result.open_ports.end());
  EXPECT_TRUE(std::ranges::find(result.open_ports, ip("s3", "o1")) != result.open_ports.end());
}

TEST(Extractor, TopAllAnglePortsAreExposedAtTheirExactPosition) {
  // With 10 nm units the rounded top port lies 5 nm from the instance port; the exact one meets it.
  CellPortMap ports;
  ports["bend"] = {all_angle_raw("o2", 5, 1.335, 30, 0.01)};
  ports["top"] = {all_angle_raw("out", 5, 1.335, 30, 0.01)};
  ASSERT_EQ(ports["top"][0].y, 134);
  GdsData data = layout({{"bend", {}}, {"top", {ref("b", "bend")}}}, ports, 0.01);
  const auto result = extract_ok(std::move(data));
  EXPECT_EQ(result.netlist.ports.at("out"), ip("b", "o2"));
  EXPECT_TRUE(result.open_ports.empty());
}

TEST(Extractor, FlatteningKeepsAllAnglePortsExact) {
  // The bend sits in a cell that is flattened, placed at 30 degrees: its o2 then faces 60, at the
  // exactly turned position, and meets a straight placed there at 60 degrees.
  CellPortMap ports;
  ports["bend"] = {all_angle_raw("o2", 5, 1.33974596216, 30)};
  ports["wg"] = {raw("o1", 0, 0, 180, "optical")};
  const double a = M_PI / 6;
  const double x = 5 * std::cos(a) - 1.33974596216 * std::sin(a), y = 5 * std::sin(a) + 1.33974596216 * std::cos(a);
  GdsData data = layout({{"bend", {}},
                         {"wg", {}},
                         {"sub", {ref("b", "bend")}},
                         {"top", {ref("u", "sub", 0, 0, 30), ref("s", "wg", std::llround(x * 1000), std::llround(y * 1000), 60)}}},
                        ports);
  const auto result = extract_ok(std::move(data), 1, {"sub"});
  const auto& at = result.port_positions.at(ip("u~b", "o2"));
  EXPECT_NEAR(at.x, x, 1e-12);
  EXPECT_NEAR(at.y, y, 1e-12);
  EXPECT_EQ(result.netlist.nets, (std::vector<pm::Net>{{ip("u~b", "o2"), ip("s", "o1")}}));
}

TEST(Extractor, InstancesBelowATurnedCellKeepTheirExactOffsets) {
  // Two bends meet at (2000, 999) units of a cell turned by 30 degrees, one reached through a cell
  // at (700, 130), the other directly. Rounding each level's offset to whole units would put them
  // a unit apart in x and in y (1232 vs 1233, 1866 vs 1865); carried exactly they coincide and
  // connect even with a tolerance of 0.
  CellPortMap ports;
  ports["bend_a"] = {all_angle_raw("o2", 0, 0, 0)};
  ports["bend_b"] = {all_angle_raw("o1", 0, 0, 180)};
  GdsData data = layout({{"bend_a", {}},
                         {"bend_b", {}},
                         {"mid", {ref("a", "bend_a", 1300, 869)}},
                         {"mid0", {ref("b", "bend_b", 2000, 999)}},
                         {"sub", {ref("m1", "mid", 700, 130), ref("m2", "mid0")}},
                         {"top", {ref("u", "sub", 0, 0, 30)}}},
                        ports);
  const auto result = extract_ok(std::move(data), 0, {"sub", "mid", "mid0"});
  EXPECT_EQ(result.netlist.nets, (std::vector<pm::Net>{{ip("u~m1~a", "o2"), ip("u~m2~b", "o1")}}));
  const double a = M_PI / 6;
  for (const auto& port : {ip("u~m1~a", "o2"), ip("u~m2~b", "o1")}) {
    const auto& at = result.port_positions.at(port);
    EXPECT_NEAR(at.x, (2000 * std::cos(a) - 999 * std::sin(a)) * 0.001, 1e-12) << port.instance;
    EXPECT_NEAR(at.y, (2000 * std::sin(a) + 999 * std::cos(a)) * 0.001, 1e-12) << port.instance;
  }
}

TEST(Extractor, RepeatedInstanceNames) {
  // The later placement replaces the component and keeps the first position in the map.
  CellPortMap ports;
  ports["wg"] = {raw("o1", 0, 0, 0)};
  GdsData data = layout({{"wg", {}}, {"mmi", {}},
                         {"top", {ref("x", "wg"), ref("y", "mmi"), ref("x", "mmi", 100, 0)}}}, ports);
  const auto result = extract_ok(std::move(data));
  EXPECT_EQ(instance_names(result.netlist), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(result.netlist.instances.at("x"), "mmi");
  EXPECT_EQ(instance_position(result, "x"), (std::pair{0.1, 0.0}));
  EXPECT_EQ(result.open_ports, (std::vector<pm::InstancePort>{ip("x", "o1")}));
}

TEST(Extractor, WholeExtractionAgreesWithTheSteps) {
  // A crowded pseudo-random layout: many coinciding ports, some facing, some typed, a few top
  // ports; once with distinct names and once with a repeated instance name and a cell that lists a
  // port name twice. The whole extraction must give what the separate steps give.
  for (const bool repeats : {false, true}) {
    SCOPED_TRACE(repeats ? "repeated names" : "distinct names");
    CellPortMap ports;
    ports["a"] = {raw("o1", 0, 0, 180), raw("o2", 10, 0, 0, "optical")};
    ports["b"] = {raw("o1", 0, 0, 90, "electrical"), raw("o2", 0, 10, 270), raw("o3", 10, 10, 0)};
    if (repeats) ports["b"].push_back(raw("o1", 5, 5, 180));
    ports["top"] = {raw("t1", 10, 0, 0), raw("t2", 20, 20, 0), raw("t3", 0, 10, 90), raw("t4", 30, 0, 0)};
    static std::vector<std::string> names;
    names.clear();
    names.reserve(300);
    std::vector<GdsInstanceRef> refs;
    std::uint64_t state = 12345;
    const auto next = [&state](std::uint64_t n) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return (state >> 33) % n;
    };
    for (int i = 0; i < 120; ++i) {
      names.push_back(repeats && i == 7 ? names[3] : "i" + std::to_string(i));
      refs.push_back(ref(names.back(), next(2) ? "a" : "b", static_cast<std::int64_t>(next(6) * 10),
                         static_cast<std::int64_t>(next(6) * 10), 90.0 * static_cast<double>(next(4)), next(2) == 1));
    }
    GdsData data = layout({{"a", {}}, {"b", {}}, {"top", refs}}, ports);
    const double dbu = data.dbu_um;

    PortList list;
    for (const GdsInstanceRef& r : refs) {
      for (Port& p : transform_ports(ports[std::string(r.cell_name)], {r.x, r.y, r.rotation, r.mirror}, dbu)) {
        list.emplace_back(r.name, std::move(p));
      }
    }
    const PortIndex index(list, 1);
    const auto nets = find_connections(list, index, 1);
    const auto top = find_top_ports(ports["top"], list, index, dbu, nets, 1);
    const auto open = find_open_ports(list, nets, top);
    ASSERT_GT(nets.size(), 20u);
    ASSERT_GT(open.size(), 20u);
    ASSERT_FALSE(top.empty());

    const auto result = extract_ok(std::move(data));
    EXPECT_EQ(result.netlist.nets, nets);
    EXPECT_EQ(result.netlist.ports, top);
    EXPECT_EQ(result.open_ports, open);
  }
}

TEST(Extractor, StackedPortsAreRefusedNotExpanded) {
  // Thousands of ports at one point: facing pairs would make a quadratic number of nets, and even
  // ports that never connect a quadratic number of comparisons. Both end in an error.
  struct Case {
    const char* what;
    int instances;
    bool alternate;  // every other port turned round
    const char* message;
  };
  const std::vector<Case> cases = {
      {"facing", 2400, true, "connections"},
      {"all one way", 6000, false, "comparisons"},
  };
  static std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    names.clear();
    names.reserve(static_cast<std::size_t>(c.instances));
    std::vector<GdsInstanceRef> refs;
    for (int i = 0; i < c.instances; ++i) {
      names.push_back("i" + std::to_string(i));
      refs.push_back(ref(names.back(), "wg", 0, 0, c.alternate && i % 2 ? 180.0 : 0.0));
    }
    CellPortMap ports;
    ports["wg"] = {raw("o1", 0, 0, 0)};
    auto result = extract_from_layout(layout({{"wg", {}}, {"top", refs}}, ports), 1, {});
    ASSERT_FALSE(result);
    const std::string text = display(result.error());
    EXPECT_EQ(text.rfind("GDS file error: too many ports coincide: " + std::to_string(c.instances) + " ports", 0), 0u)
        << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST(Extractor, NoTopCell) {
  auto result = extract_from_layout(layout({}), 1, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(display(result.error()), "Cell not found: No cells found in GDS");
}

TEST(Extractor, HierarchicalFlatteningNames) {
  CellPortMap ports;
  ports["wg"] = {raw("o1", 0, 0, 180), raw("o2", 10, 0, 0)};
  GdsData data = layout({
      {"wg", {}},
      {"mid", {ref("a", "wg", 10, 0)}},
      {"sub", {ref("a", "wg"), ref("b", "mid", 0, 100), ref("gone", "missing_Cell")}},
      {"top", {ref("u1", "sub", 1000, 0, 90), ref("w", "wg")}},
  }, ports);
  const CellNameSet hierarchical = {"sub", "mid", "missing"};
  const auto result = extract_ok(std::move(data), 1, hierarchical);
  // Nothing named u1; an absent flattened cell contributes nothing.
  EXPECT_EQ(instance_names(result.netlist), (std::vector<std::string>{"u1~a", "u1~b~a", "w"}));
  EXPECT_EQ(result.netlist.instances.at("u1~b~a"), "wg");
  // u1 rotates by 90 about (1000, 0): b's a sits at local (10, 100) -> (900, 10).
  EXPECT_EQ(instance_position(result, "u1~a"), (std::pair{1.0, 0.0}));
  EXPECT_EQ(instance_position(result, "u1~b~a"), (std::pair{0.9, 0.01}));
  EXPECT_EQ(result.port_positions.at(ip("u1~b~a", "o2")), (PortLocation{0.9, 0.02, std::nullopt}));

  // Without the set, u1 is one instance of component sub, with no ports of its own.
  CellPortMap again = ports;
  GdsData flat = layout({{"wg", {}}, {"sub", {ref("a", "wg")}}, {"top", {ref("u1", "sub")}}}, again);
  EXPECT_EQ(instance_names(extract_ok(std::move(flat)).netlist), (std::vector<std::string>{"u1"}));
}

TEST(Extractor, FlatteningComposesPlacements) {
  // A port reached through a flattened cell lands where the two placements put it and faces the way
  // they turn it, for every mix of rotations and mirrors: a probe placed there, facing back, connects.
  const auto place = [](double x, double y, double degrees, bool mirror) {
    if (mirror) y = -y;
    const double a = degrees * M_PI / 180.0;
    return std::pair{x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)};
  };
  for (const double r : {0.0, 90.0, 180.0, 270.0, -90.0}) {
    for (const bool m : {false, true}) {
      for (const double ir : {0.0, 90.0, 270.0}) {
        for (const bool im : {false, true}) {
          SCOPED_TRACE(std::to_string(r) + (m ? " mirrored, child " : ", child ") + std::to_string(ir) +
                       (im ? " mirrored" : ""));
          // Where the port at (7, 3) facing 90 ends up, by rotation matrices: child, then parent.
          const auto [cx, cy] = place(7, 3, ir, im);
          const auto [px, py] = place(cx + 20, cy + 5, r, m);
          const auto [dx0, dy0] = place(0, 1, ir, im);
          const auto [dx, dy] = place(dx0, dy0, r, m);
          const auto facing_back = static_cast<std::int32_t>(normalized(std::atan2(-dy, -dx) * 180.0 / M_PI) + 0.5);

          CellPortMap ports;
          ports["wg"] = {raw("o1", 7, 3, 90)};
          ports["probe"] = {raw("p", 0, 0, facing_back % 360)};
          GdsData data = layout({{"wg", {}},
                                 {"probe", {}},
                                 {"sub", {ref("a", "wg", 20, 5, ir, im)}},
                                 {"top", {ref("u", "sub", 1000, 2000, r, m),
                                          ref("probe", "probe", std::llround(px + 1000), std::llround(py + 2000))}}},
                                ports, 1.0);
          const auto result = extract_ok(std::move(data), 0, {"sub"});
          const auto& at = result.port_positions.at(ip("u~a", "o1"));
          EXPECT_NEAR(at.x, px + 1000, 1e-9);
          EXPECT_NEAR(at.y, py + 2000, 1e-9);
          const auto [ax, ay] = place(20, 5, r, m);
          EXPECT_NEAR(instance_position(result, "u~a")->first, ax + 1000, 1e-9);
          EXPECT_NEAR(instance_position(result, "u~a")->second, ay + 2000, 1e-9);
          EXPECT_EQ(result.netlist.nets, (std::vector<pm::Net>{{ip("u~a", "o1"), ip("probe", "p")}}));
        }
      }
    }
  }
}

TEST(Extractor, FlatteningStopsAtACycle) {
  // sub -> mid -> sub: the layout has a top cell, but flattening sub would never end.
  GdsData direct = layout({{"sub", {ref("again", "sub")}}, {"top", {ref("u1", "sub")}}});
  auto result = extract_from_layout(std::move(direct), 1, {"sub"});
  ASSERT_FALSE(result);
  EXPECT_EQ(display(result.error()), "GDS file error: cell 'sub' contains itself (reached as instance 'u1~again')");

  GdsData indirect = layout({{"sub", {ref("m", "mid")}}, {"mid", {ref("s", "sub")}}, {"top", {ref("u1", "sub")}}});
  result = extract_from_layout(std::move(indirect), 1, {"sub", "mid"});
  ASSERT_FALSE(result);
  EXPECT_EQ(display(result.error()), "GDS file error: cell 'sub' contains itself (reached as instance 'u1~m~s')");

  // Only flattened cells recurse: the same cycle with mid kept whole is an ordinary layout.
  GdsData kept = layout({{"sub", {ref("m", "mid")}}, {"mid", {ref("s", "sub")}}, {"top", {ref("u1", "sub")}}});
  EXPECT_EQ(instance_names(extract_ok(std::move(kept), 1, {"sub"}).netlist), (std::vector<std::string>{"u1~m"}));
}

TEST(Extractor, FlatteningDepthIsBounded) {
  // A chain of distinct cells deeper than the limit is refused rather than followed.
  std::vector<std::string> names;
  for (std::size_t i = 0; i <= kMaxFlattenDepth + 1; ++i) names.push_back("c" + std::to_string(i));
  std::vector<GdsCellData> cells;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) cells.push_back({names[i], {ref("x", names[i + 1])}});
  cells.push_back({names.back(), {}});
  cells.push_back({"top", {ref("u", names[0])}});
  CellNameSet all(names.begin(), names.end());
  auto result = extract_from_layout(layout(std::move(cells)), 1, all);
  ASSERT_FALSE(result);
  EXPECT_NE(display(result.error()).find("nested more than 1000 levels"), std::string::npos);

  // A shallower chain flattens to one long name.
  std::vector<GdsCellData> shallow = {{"c0", {ref("x", "c1")}}, {"c1", {ref("x", "c2")}}, {"c2", {}},
                                      {"top", {ref("u", "c0")}}};
  EXPECT_EQ(instance_names(extract_ok(layout(std::move(shallow)), 1, {"c0", "c1"}).netlist),
            (std::vector<std::string>{"u~x~x"}));
}

// Nested cells multiply: every level is counted per distinct cell before anything is placed, and
// an extraction past the limit is refused, naming the top cell and its largest instance.
TEST(Extractor, FlatteningIsBoundedBeforeAnythingIsPlaced) {
  const auto eight = [](std::string_view cell) {
    static const char* const names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    std::vector<GdsInstanceRef> refs;
    for (const char* name : names) refs.push_back(ref(name, cell));
    return refs;
  };
  const auto nested = [&] {
    CellPortMap ports;
    ports["wg"] = {raw("o1", 0, 0, 180)};
    return layout({{"wg", {}}, {"l1", eight("wg")}, {"l2", eight("l1")}, {"top", eight("l2")}}, ports);
  };
  // Each l2 places 8 l1 and 64 wg: 72; the top's eight of them 576.
  auto refused = extract_from_layout(nested(), 1, {"l1", "l2"}, PositionRecording::InstancesAndPorts, {}, 575);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "GDS file error: flattening cell 'top' places 576 instances (instance 'a0' of "
                                      "cell 'l2' alone 72), more than the limit of 575 instances (max_instances)");
  auto fits = extract_from_layout(nested(), 1, {"l1", "l2"}, PositionRecording::InstancesAndPorts, {}, 576);
  ASSERT_TRUE(fits) << display(fits.error());
  EXPECT_EQ(fits->netlist.instances.size(), 512u);
  // Kept whole, the same cells are eight instances.
  auto whole = extract_from_layout(nested(), 1, {}, PositionRecording::InstancesAndPorts, {}, 8);
  ASSERT_TRUE(whole) << display(whole.error());
  EXPECT_EQ(instance_names(whole->netlist).size(), 8u);
  EXPECT_FALSE(extract_from_layout(nested(), 1, {}, PositionRecording::InstancesAndPorts, {}, 7));

  // A cycle is still reported as one, not as a count.
  auto cycle = extract_from_layout(layout({{"sub", {ref("again", "sub")}}, {"top", {ref("u1", "sub")}}}), 1, {"sub"},
                                   PositionRecording::InstancesAndPorts, {}, 10);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(display(cycle.error()), "GDS file error: cell 'sub' contains itself (reached as instance 'u1~again')");
}

// Four levels of 64 x 64 arrays: about a kilobyte of layout, 2^24 placements once flattened. The
// default limit refuses it while counting, without building any of them.
TEST(Extractor, NestedArraysAreRefusedByTheDefaultLimit) {
  GdsWriter w;
  w.header();
  w.leaf("pad");
  std::string below = "pad";
  for (const std::string level : {"l1", "l2", "l3"}) {
    w.begin_structure(level).aref({below, 64, 64, {{0, 0}, {64000, 0}, {0, 64000}}, std::nullopt, {}}).end_structure();
    below = level;
  }
  w.begin_structure("top").aref({"l3", 64, 64, {{0, 0}, {64000, 0}, {0, 64000}}, std::nullopt, {}}).end_structure();
  w.end_library();
  const std::string path = write_temp_file("nested_arrays.gds", w.bytes);
  auto result = extract_with_positions(path, 1, {"l1", "l2", "l3"});
  ASSERT_FALSE(result);
  EXPECT_EQ(display(result.error()),
            "GDS file error: flattening cell 'top' of '" + path + "' places 281543712964608 instances (instance "
            "'l3_0_0<0.0>' of cell 'l3' alone 68736258048), more than the limit of 10000000 instances (max_instances)");
  // Kept whole, the top cell's 4096 placements are an ordinary layout.
  auto whole = extract_netlist_with_tolerance(path, 1);
  ASSERT_TRUE(whole) << display(whole.error());
  EXPECT_EQ(whole->instances.size(), 4096u);
  EXPECT_FALSE(extract_netlist_with_tolerance(path, 1, 4095));
  std::filesystem::remove(path);
}

TEST(Extractor, FromFiles) {
  GdsWriter w;
  w.header();
  w.leaf("wg_L2");
  w.begin_structure("top");
  w.sref({"wg_L2", 0, 0, std::nullopt, {{0, "a"}}});
  w.sref({"wg_L2", 4000, 0, Transform{false, std::nullopt, 180.0}, {{0, "b"}}});
  w.end_structure();
  w.begin_structure(std::string(kContextCellName));
  w.sref({"wg_L2", 0, 0, std::nullopt,
          {{0, "vantile:ports:1')={'name'=>'o1','trans'=>[trans:r180 0,0]}"},
           {1, "vantile:ports:0')={'name'=>'o2','trans'=>[trans:r0 2000,0]}"}}});
  w.end_structure().end_library();
  const std::string path = write_temp_file("extractor_pair.gds", w.bytes);

  auto netlist = extract_netlist_with_tolerance(path, 1);
  ASSERT_TRUE(netlist) << display(netlist.error());
  EXPECT_EQ(netlist->nets, (std::vector<pm::Net>{{ip("a", "o2"), ip("b", "o2")}}));
  auto full = extract_with_positions(path, 1, {});
  ASSERT_TRUE(full) << display(full.error());
  EXPECT_EQ(full->netlist, *netlist);
  EXPECT_EQ(full->open_ports, (std::vector<pm::InstancePort>{ip("a", "o1"), ip("b", "o1")}));
  EXPECT_EQ(full->port_positions.at(ip("b", "o1")), (PortLocation{4.0, 0.0, std::nullopt}));

  auto text = to_yaml(*netlist);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "instances:\n  a: wg\n  b: wg\nnets:\n- p1: a,o2\n  p2: b,o2\n");

  const std::string context_only = write_temp_file(
      "extractor_context_only.gds",
      GdsWriter{}.header().begin_structure(std::string(kContextCellName)).end_structure().end_library().bytes);
  auto none = extract_netlist_with_tolerance(context_only, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(display(none.error()), "Cell not found: No cells found in GDS");

  auto missing = extract_with_positions(path + ".missing", 1, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<GdsError>(missing.error()));
}

TEST(Extractor, OutputOfTheEmptyNetlist) {
  EXPECT_EQ(to_yaml(ExtractedNetlist{}).value(), "{}\n");
  EXPECT_EQ(to_json(ExtractedNetlist{}), "{}");
  EXPECT_EQ(write_netlist(ExtractedNetlist{}, OutputFormat::Json).value(), "{}");
  EXPECT_EQ(write_netlist(ExtractedNetlist{}, OutputFormat::Yaml).value(), "{}\n");
}

namespace {

// A large pseudo-random layout, the same for one seed: thousands of placements of a few cells on a
// coarse grid, so ports coincide often, some facing, some typed, some off the 90-degree grid; with
// `repeats`, a few instance names come twice and one cell lists a port name twice. Instance names
// live in `names`, which must outlive the layout.
GdsData crowded_layout(std::uint64_t seed, int instances, bool repeats, std::vector<std::string>& names,
                       bool nested = false) {
  std::uint64_t state = seed;
  const auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  CellPortMap ports;
  ports["a"] = {raw("o1", 0, 0, 180), raw("o2", 10, 0, 0, "optical")};
  ports["b"] = {raw("o1", 0, 0, 90, "electrical"), raw("o2", 0, 10, 270), raw("o3", 10, 10, 0)};
  ports["c"] = {raw("e1", 0, 0, 0), all_angle_raw("tilt", 0.01, 0.0, 45.0)};
  if (repeats) ports["b"].push_back(raw("o1", 5, 5, 180));
  ports["top"] = {raw("t1", 10, 0, 0), raw("t2", 20, 20, 0), raw("t3", 0, 10, 90), raw("t4", 30, 0, 0)};
  names.clear();
  names.reserve(static_cast<std::size_t>(instances));
  std::vector<GdsInstanceRef> refs;
  static const char* const kCells[] = {"a", "b", "c", "empty", "sub"};
  for (int i = 0; i < instances; ++i) {
    const bool again = repeats && i > 0 && next(50) == 0;
    names.push_back(again ? names[next(static_cast<std::uint64_t>(i))] : "i" + std::to_string(i));
    // Runs of one cell, as real layouts place them, broken now and then.
    const char* cell = kCells[next(nested ? 5 : 4)];
    if (i > 0 && next(3) != 0) cell = refs.back().cell_name.data();
    const double rotation = next(20) == 0 ? 45.0 : 90.0 * static_cast<double>(next(4));
    refs.push_back(ref(names.back(), cell, static_cast<std::int64_t>(next(100) * 10),
                       static_cast<std::int64_t>(next(100) * 10), rotation, next(2) == 1));
  }
  return layout({{"a", {}}, {"b", {}}, {"c", {}}, {"empty", {}}, {"sub", {ref("x", "a"), ref("y", "b", 10, 0)}},
                 {"top", refs}},
                ports);
}

void expect_same_extraction(const ExtractionResult& got, const ExtractionResult& want) {
  EXPECT_EQ(instance_names(got.netlist), instance_names(want.netlist));
  EXPECT_TRUE(got.netlist.instances == want.netlist.instances);
  EXPECT_EQ(got.netlist.nets, want.netlist.nets);
  EXPECT_TRUE(got.netlist.ports == want.netlist.ports);
  EXPECT_EQ(got.open_ports, want.open_ports);
  EXPECT_EQ(got.port_positions, want.port_positions);
  EXPECT_EQ(got.instance_positions, want.instance_positions);
  EXPECT_EQ(got.instance_cells, want.instance_cells);
  EXPECT_EQ(got.net_instances, want.net_instances);
  ASSERT_EQ(got.net_raw_ports.size(), want.net_raw_ports.size());
  for (std::size_t k = 0; k < got.net_raw_ports.size(); ++k) {
    EXPECT_EQ(*got.net_raw_ports[k][0], *want.net_raw_ports[k][0]) << "net " << k;
    EXPECT_EQ(*got.net_raw_ports[k][1], *want.net_raw_ports[k][1]) << "net " << k;
  }
}

// Net ends' instances by slot: given exactly when names are distinct and nothing is flattened, and
// then naming each end's instance.
void expect_net_instances(const ExtractionResult& got, bool known) {
  if (!known) {
    EXPECT_TRUE(got.net_instances.empty());
    return;
  }
  ASSERT_EQ(got.net_instances.size(), got.netlist.nets.size());
  const auto& instances = got.netlist.instances;
  for (std::size_t k = 0; k < got.netlist.nets.size(); ++k) {
    const auto [a, b] = got.net_instances[k];
    ASSERT_LT(a, instances.size());
    ASSERT_LT(b, instances.size());
    EXPECT_EQ((instances.begin() + a)->first, got.netlist.nets[k].p1.instance) << "net " << k;
    EXPECT_EQ((instances.begin() + b)->first, got.netlist.nets[k].p2.instance) << "net " << k;
  }
}

}  // namespace

TEST(Extractor, ThreadsGiveTheOneThreadExtraction) {
  // Large enough that the placement, the index and the sweep are all split between threads.
  struct Case {
    const char* what;
    std::uint64_t seed;
    bool repeats;
    bool nested;  // some placements are of a flattened cell
    std::int64_t tolerance;
  };
  const std::vector<Case> cases = {
      {"distinct names", 1, false, false, 1},   {"repeated names", 2, true, false, 1},
      {"exact positions", 3, false, false, 0},  {"coarse grid", 4, false, false, 25},
      {"wide tolerance", 5, true, false, 12}, {"flattened cells", 6, false, true, 1},
  };
  ExtractionDetails details;
  details.instance_cells = true;
  details.net_port_facts = true;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CellNameSet hierarchical = c.nested ? CellNameSet{"sub"} : CellNameSet{};
    for (const auto recording :
         {PositionRecording::None, PositionRecording::Instances, PositionRecording::InstancesAndPorts}) {
      auto one = extract_from_layout(crowded_layout(c.seed, 12000, c.repeats, names, c.nested), c.tolerance,
                                     hierarchical, recording, {}, kDefaultMaxInstances, details, 1);
      ASSERT_TRUE(one) << display(one.error());
      ASSERT_GT(one->netlist.nets.size(), 1000u);
      ASSERT_GT(one->open_ports.size(), 100u);
      expect_net_instances(*one, !c.repeats && !c.nested);
      for (const std::size_t workers : {2, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " threads, recording " + std::to_string(static_cast<int>(recording)));
        auto many = extract_from_layout(crowded_layout(c.seed, 12000, c.repeats, names, c.nested), c.tolerance,
                                        hierarchical, recording, {}, kDefaultMaxInstances, details, workers);
        ASSERT_TRUE(many) << display(many.error());
        expect_same_extraction(*many, *one);
      }
    }
  }
}

TEST(Extractor, ThreadsBuildTheOneThreadIndexAndConnections) {
  // Random ports, many sharing a point; the index and the nets must not depend on the thread count.
  std::uint64_t state = 99;
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("i" + std::to_string(i));
  // Ports near the origin; with `spread`, a few far out too, so the grid spans more than 2^32
  // columns and rows.
  for (const bool spread : {false, true}) {
    PortList ports;
    for (int i = 0; i < 20000; ++i) {
      double x = static_cast<double>(next(300)) * 0.001 - 0.150;
      double y = static_cast<double>(next(300)) * 0.001 - 0.150;
      if (spread && i % 97 == 0) {
        x += static_cast<double>(next(3)) * 1e10 - 1e10;
        y -= static_cast<double>(next(3)) * 1e10 - 1e10;
      }
      ports.push_back({names[next(names.size())], port("p" + std::to_string(i), x, y, next(2) ? 0 : 180)});
    }
    for (const std::int64_t tolerance : {0, 1, 3, 8}) {
      SCOPED_TRACE(std::string(spread ? "spread, " : "") + "tolerance " + std::to_string(tolerance));
      const PortIndex one = PortIndex::of_positions(PortIndex(ports, tolerance).positions, tolerance, 1);
      // The ports by (grid cell, index), sorted the plain way.
      std::vector<std::size_t> order(ports.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      const auto cell = [&](std::size_t i) { return one.cell_of(one.positions[i].first, one.positions[i].second); };
      std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return std::pair{cell(a), a} < std::pair{cell(b), b}; });
      ASSERT_EQ(one.entries, order);
      const auto nets = find_connections(ports, one, tolerance, false, 1);
      ASSERT_GT(nets.size(), 1000u);
      for (const std::size_t workers : {2, 4}) {
        const PortIndex many = PortIndex::of_positions(one.positions, tolerance, workers);
        ASSERT_EQ(many.cells.size(), one.cells.size());
        for (std::size_t k = 0; k < one.cells.size(); ++k) {
          ASSERT_EQ(many.cells[k].key, one.cells[k].key) << k;
          ASSERT_EQ(many.cells[k].offset, one.cells[k].offset) << k;
          ASSERT_EQ(many.cells[k].count, one.cells[k].count) << k;
        }
        EXPECT_EQ(many.entries, one.entries);
        EXPECT_EQ(find_connections(ports, many, tolerance, false, workers), nets) << workers << " threads";
      }
    }
  }
}

TEST(Extractor, ThreadsMeetTheLimitsOfOneThread) {
  // Stacks of ports at points far apart, each in one thread's share of the sweep. Alone no stack
  // reaches a limit, or each reaches a different one; which error comes out is the one a single
  // sweep meets first.
  struct Stack {
    int ports;
    bool facing;  // every other port turned round
  };
  struct Case {
    const char* what;
    std::vector<Stack> stacks;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"connections together", {{1600, true}, {1600, true}}, "connections"},
      {"comparisons together", {{4500, false}, {4500, false}}, "comparisons"},
      // The second stack alone asks for too many connections, but the comparisons of the first
      // and the second together pass their limit before that.
      {"comparisons first", {{5800, false}, {2400, true}}, "comparisons"},
      {"connections first", {{2400, true}, {5800, false}}, "connections"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int total = 0;
    for (const Stack& s : c.stacks) total += s.ports;
    names.clear();
    names.reserve(static_cast<std::size_t>(total));
    std::vector<GdsInstanceRef> refs;
    for (std::size_t s = 0; s < c.stacks.size(); ++s) {
      for (int i = 0; i < c.stacks[s].ports; ++i) {
        names.push_back("i" + std::to_string(names.size()));
        refs.push_back(ref(names.back(), "wg", static_cast<std::int64_t>(s) * 1000, 0,
                           c.stacks[s].facing && i % 2 ? 180.0 : 0.0));
      }
    }
    CellPortMap ports;
    ports["wg"] = {raw("o1", 0, 0, 0)};
    std::string first;
    for (const std::size_t workers : {1, 2, 3}) {
      auto result = extract_from_layout(layout({{"wg", {}}, {"top", refs}}, ports), 1, {},
                                        PositionRecording::None, {}, kDefaultMaxInstances, {}, workers);
      ASSERT_FALSE(result);
      const std::string text = display(result.error());
      EXPECT_NE(text.find(c.message), std::string::npos) << workers << " threads: " << text;
      if (workers == 1) first = text;
      EXPECT_EQ(text, first) << workers << " threads";
    }
  }
}
