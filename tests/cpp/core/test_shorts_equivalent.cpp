// Equivalent ports from geometry: ports of one cell on joined polygons form a group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shorts/equivalent_ports.hpp"
#include "gds_test_writer.hpp"
#include "shorts_layouts.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

// vantile port metadata for a port at (x, y) database units.
std::string port_at(int key, const std::string& name, int x, int y) {
  return "vantile:ports:" + std::to_string(key) + "')={'name'=>'" + name + "','trans'=>[trans:r0 " +
         std::to_string(x) + "," + std::to_string(y) + "]}";
}

struct Port {
  std::string name;
  int x, y;
};

// One cell "pad_W10" with rectangles and ports, referenced from a top cell.
GdsData pad_cell(const std::vector<Rect>& rects, const std::vector<Port>& ports) {
  GdsWriter w;
  w.header();
  w.begin_structure("pad_W10");
  for (const auto& r : rects) w.rectangle(r.layer, r.datatype, r.x, r.y, r.w, r.h);
  w.end_structure();
  w.begin_structure("top").sref({"pad_W10", 0, 0}).end_structure();
  Ref context{"pad_W10"};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    context.properties.emplace_back(static_cast<std::int16_t>(i), port_at(static_cast<int>(i), ports[i].name, ports[i].x, ports[i].y));
  }
  w.begin_structure("$$$CONTEXT_INFO$$$").sref(context).end_structure();
  w.end_library();
  return load_gds(w.bytes);
}

using Groups = EquivalentPortGroups;
const std::vector<LayerId> kShort1 = {{1, 0}};

}  // namespace

TEST(ShortsEquivalentPorts, PadSquareGroupsItsEdgePorts) {
  const GdsData gds = pad_cell({{1, 0, 0, 0, 100, 100}}, {{"e4", 0, 50}, {"e2", 100, 50}, {"e1", 50, 100}, {"e3", 50, 0}});
  EXPECT_EQ(derive_equivalent_ports(gds, kShort1, {}), (Groups{{"pad", {"e1", "e2", "e3", "e4"}}}));
  EXPECT_TRUE(derive_equivalent_ports(gds, {}, {}).empty());
}

TEST(ShortsEquivalentPorts, SeparateSquaresAndLayers) {
  // Squares 100 units apart on (1, 0), two ports on each one's outer edges.
  const std::vector<Rect> apart = {{1, 0, 0, 0, 100, 100}, {1, 0, 200, 0, 100, 100}};
  {
    const Groups g = derive_equivalent_ports(pad_cell(apart, {{"a1", 0, 20}, {"a2", 0, 80}, {"b1", 300, 20}, {"b2", 300, 80}}),
                                             kShort1, {});
    EXPECT_EQ(g.size(), 2u);
    EXPECT_NE(std::find(g.begin(), g.end(), Groups::value_type{"pad", {"a1", "a2"}}), g.end());
    EXPECT_NE(std::find(g.begin(), g.end(), Groups::value_type{"pad", {"b1", "b2"}}), g.end());
  }
  EXPECT_TRUE(derive_equivalent_ports(pad_cell(apart, {{"a1", 0, 20}, {"b1", 300, 20}}), kShort1, {}).empty());

  // Overlapping squares on (1, 0) and (2, 0): joined only through a connected pair, either order.
  const GdsData stacked = pad_cell({{1, 0, 0, 0, 100, 100}, {2, 0, 50, 0, 100, 100}}, {{"a", -5, 50}, {"b", 155, 50}});
  const Groups both = {{"pad", {"a", "b"}}};
  EXPECT_TRUE(derive_equivalent_ports(stacked, {{1, 0}, {2, 0}}, {}).empty());
  EXPECT_EQ(derive_equivalent_ports(stacked, {}, {{{1, 0}, {2, 0}}}), both);
  EXPECT_EQ(derive_equivalent_ports(stacked, {}, {{{2, 0}, {1, 0}}}), both);
  // Corner contact joins too.
  const GdsData corner = pad_cell({{1, 0, 0, 0, 100, 100}, {1, 0, 100, 100, 100, 100}}, {{"a", 0, 0}, {"b", 200, 200}});
  EXPECT_EQ(derive_equivalent_ports(corner, kShort1, {}), both);
  // A layer that is neither short nor connected is not even extracted.
  const GdsData other = pad_cell({{3, 0, 0, 0, 100, 100}}, {{"a", 0, 0}, {"b", 100, 100}});
  EXPECT_TRUE(derive_equivalent_ports(other, kShort1, {}).empty());
}

TEST(ShortsEquivalentPorts, PortAttachment) {
  // Ten units outside the box attach; eleven do not.
  EXPECT_EQ(derive_equivalent_ports(pad_cell({{1, 0, 0, 0, 100, 100}}, {{"a", -10, 50}, {"b", 110, 50}}), kShort1, {}),
            (Groups{{"pad", {"a", "b"}}}));
  EXPECT_TRUE(derive_equivalent_ports(pad_cell({{1, 0, 0, 0, 100, 100}}, {{"a", -11, 50}, {"b", 110, 50}}), kShort1, {}).empty());
  // A port inside the boxes of two unjoined polygons goes to the lower index only: the first
  // square (listed first on its layer) takes both "x" and "a"; "b" stays alone on the second.
  const GdsData two = pad_cell({{1, 0, 0, 0, 100, 100}, {1, 0, 105, 0, 100, 100}}, {{"b", 200, 50}, {"x", 102, 50}, {"a", 0, 50}});
  EXPECT_EQ(derive_equivalent_ports(two, kShort1, {}), (Groups{{"pad", {"a", "x"}}}));
  // A cell with one port is not examined.
  EXPECT_TRUE(derive_equivalent_ports(pad_cell({{1, 0, 0, 0, 100, 100}}, {{"a", 0, 0}}), kShort1, {}).empty());
}

TEST(ShortsEquivalentPorts, DegenerateAndSelfIntersectingPolygons) {
  auto cell = [](const std::vector<std::pair<std::int32_t, std::int32_t>>& odd) {
    GdsWriter w;
    w.header();
    w.begin_structure("pad");
    w.rectangle(1, 0, 150, 0, 100, 100);
    w.boundary(1, 0, odd);
    w.end_structure();
    Ref context{"pad"};
    context.properties = {{0, port_at(0, "p", 200, 50)}, {1, port_at(1, "q", 45, 50)}};
    w.begin_structure("$$$CONTEXT_INFO$$$").sref(context).end_structure();
    w.end_library();
    return derive_equivalent_ports(load_gds(w.bytes), kShort1, {});
  };
  // A bow tie whose right lobe touches the square along x = 150 joins it.
  EXPECT_EQ(cell({{50, 0}, {150, 100}, {150, 0}, {50, 100}, {50, 0}}), (Groups{{"pad", {"p", "q"}}}));
  // A zero-area outline reaching into the square has no area to conduct with.
  EXPECT_TRUE(cell({{0, 50}, {200, 50}, {0, 50}}).empty());
  // Repeated points change nothing.
  EXPECT_EQ(cell({{0, 0}, {0, 0}, {150, 0}, {150, 0}, {150, 100}, {0, 100}, {0, 100}}), (Groups{{"pad", {"p", "q"}}}));
}
