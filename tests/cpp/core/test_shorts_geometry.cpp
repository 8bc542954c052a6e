// The exact grid geometry under short detection: even-odd normalisation of single polygons,
// non-zero unions, the touch predicate (boundary contact counts) and intersection areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/shorts/geometry.hpp"

using namespace kavro;
using namespace kavro::geo;

namespace {

GridPath path(std::vector<std::pair<long long, long long>> points) {
  GridPath p;
  for (auto [x, y] : points) p.push_back({x, y});
  return p;
}

GridPath rect(long long x, long long y, long long w, long long h) {
  return path({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

MultiPolygon region(std::vector<GridPath> polygons) {
  GridPaths pieces;
  for (auto& p : polygons) {
    for (auto& ring : normalise_even_odd(p)) pieces.push_back(ring);
  }
  return union_non_zero(pieces);
}

double area(const MultiPolygon& m) {
  double a = 0;
  for (const auto& ring : m.rings) a += ClipperLib::Area(ring);
  return a;
}

double intersection_area(const MultiPolygon& a, const MultiPolygon& b) {
  double total = 0;
  for (const auto& piece : intersect(a, b)) total += piece.area;
  return total;
}

}  // namespace

TEST(ShortsGeometry, NormaliseSinglePolygons) {
  struct Case {
    const char* what;
    GridPath input;
    double area;
    std::size_t rings;
  };
  const std::vector<Case> cases = {
      {"clockwise square turns positive", path({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), 100, 1},
      {"closing point and repeats dropped", path({{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), 100, 1},
      {"fewer than three points", path({{0, 0}, {10, 0}}), 0, 0},
      {"zero area (collinear)", path({{0, 0}, {5, 0}, {10, 0}}), 0, 0},
      {"spike back along an edge", path({{0, 0}, {10, 0}, {20, 0}, {10, 0}, {10, 10}, {0, 10}}), 100, 1},
      // A bow tie: two triangles of area 25 each under even-odd.
      {"self-intersecting bow tie", path({{0, 0}, {10, 10}, {10, 0}, {0, 10}}), 50, 2},
      // A pentagram: the centre is covered twice, so even-odd leaves it out.
      {"star winds twice", path({{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}}), -1, 2},
      // A ring drawn as one outline that doubles back: the overlap of the loop with itself is a hole.
      {"self-overlapping ring", path({{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}),
       800, 2},
  };
  for (const auto& c : cases) {
    const GridPaths out = normalise_even_odd(c.input);
    EXPECT_EQ(out.size(), c.rings) << c.what;
    double a = 0;
    for (const auto& ring : out) a += ClipperLib::Area(ring);
    if (c.area >= 0) {
      EXPECT_DOUBLE_EQ(a, c.area) << c.what;
    }
    for (const auto& ring : out) EXPECT_GE(ring.size(), 3u) << c.what;
  }
  // The star's centre is left out, its tips are kept.
  const MultiPolygon star = region({path({{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}})});
  EXPECT_TRUE(intersect(star, region({rect(-5, -5, 10, 10)})).empty());
  EXPECT_FALSE(intersect(star, region({rect(-2, 80, 4, 5)})).empty());
}

TEST(ShortsGeometry, UnionKeepsOverlapsFilled) {
  // Under a single even-odd pass the overlap of two squares would become a hole.
  const MultiPolygon m = region({rect(0, 0, 10, 10), rect(5, 5, 10, 10)});
  EXPECT_EQ(m.rings.size(), 1u);
  EXPECT_DOUBLE_EQ(area(m), 175);
  EXPECT_EQ(m.box.xmin, 0);
  EXPECT_EQ(m.box.xmax, 15);
  // A square exactly covering a hole of a frame fills it.
  const GridPath frame = path({{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
  EXPECT_DOUBLE_EQ(area(region({frame})), 800);
  EXPECT_DOUBLE_EQ(area(region({frame, rect(10, 10, 10, 10)})), 900);
  EXPECT_TRUE(region({path({{0, 0}, {1, 0}})}).empty());
}

TEST(ShortsGeometry, SharePointCountsBoundaryContact) {
  const GridPath frame = path({{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
  const GridPath triangle = path({{0, 0}, {10, 0}, {0, 10}});
  struct Case {
    const char* what;
    GridPath a, b;
    bool touch;
  };
  const std::vector<Case> cases = {
      {"overlap", rect(0, 0, 10, 10), rect(5, 5, 10, 10), true},
      {"shared edge", rect(0, 0, 10, 10), rect(10, 0, 10, 10), true},
      {"shared corner only", rect(0, 0, 10, 10), rect(10, 10, 5, 5), true},
      {"one unit apart", rect(0, 0, 10, 10), rect(11, 0, 10, 10), false},
      {"boxes touch, shapes do not", triangle, rect(6, 6, 4, 4), false},
      {"vertex on a slanted edge", triangle, rect(5, 5, 4, 4), true},
      {"one inside the other", rect(0, 0, 100, 100), rect(40, 40, 5, 5), true},
      {"inside the hole of a frame", frame, rect(12, 12, 4, 4), false},
      {"touching the hole's edge", frame, rect(12, 12, 8, 4), true},
      {"filling the hole exactly", frame, rect(10, 10, 10, 10), true},
      {"crossing without vertices inside", rect(0, 4, 20, 2), rect(8, 0, 2, 20), true},
  };
  for (const auto& c : cases) {
    const MultiPolygon a = region({c.a});
    const MultiPolygon b = region({c.b});
    EXPECT_EQ(share_point(a, b), c.touch) << c.what;
    EXPECT_EQ(share_point(b, a), c.touch) << c.what << " (swapped)";
  }
  EXPECT_FALSE(share_point(region({}), region({rect(0, 0, 1, 1)})));
}

TEST(ShortsGeometry, IntersectionPiecesAndAreas) {
  const GridPath frame = path({{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
  EXPECT_DOUBLE_EQ(intersection_area(region({rect(0, 0, 10, 10)}), region({rect(5, 5, 10, 10)})), 25);
  EXPECT_TRUE(intersect(region({rect(0, 0, 10, 10)}), region({rect(10, 0, 10, 10)})).empty());
  // A frame against a covering square: one piece, the frame itself, whose hole is subtracted.
  const auto pieces = intersect(region({frame}), region({rect(-5, -5, 40, 40)}));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(pieces[0].area, 800);
  EXPECT_EQ(pieces[0].outer.size(), 4u);
  // Two separate pieces when a bar crosses the frame.
  EXPECT_EQ(intersect(region({frame}), region({rect(-5, 12, 40, 6)})).size(), 2u);
  EXPECT_DOUBLE_EQ(intersection_area(region({frame}), region({rect(-5, 12, 40, 6)})), 120);
  // Polygons of one region that overlap each other count once.
  EXPECT_DOUBLE_EQ(intersection_area(region({rect(0, 0, 10, 10), rect(0, 0, 10, 10)}), region({rect(0, 0, 10, 10)})), 100);
}

TEST(ShortsGeometry, GridConversionClampsAndCloses) {
  const Grid grid{1e4};
  EXPECT_EQ(grid.to_grid(1.23456), 12346);
  EXPECT_EQ(grid.to_grid(-0.00005), -1);  // half away from zero
  EXPECT_EQ(grid.to_grid(std::nan("")), 0);
  EXPECT_EQ(grid.to_grid(1e300), 1000000000000000000LL);
  EXPECT_EQ(grid.to_grid(-INFINITY), -1000000000000000000LL);
  const GridPath p = to_grid_path({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}}, grid);
  EXPECT_EQ(p.size(), 3u);
  const auto ring = closed_ring(p, grid);
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.front(), ring.back());
  EXPECT_EQ(ring[1], (Point{1.0, 0.0}));
  // Coordinates at the clamp limit still union and intersect without error.
  const MultiPolygon huge = region({to_grid_path({{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}}, grid)});
  EXPECT_FALSE(huge.empty());
  EXPECT_TRUE(share_point(huge, region({rect(0, 0, 10, 10)})));
  EXPECT_DOUBLE_EQ(intersection_area(huge, region({rect(0, 0, 10, 10), rect(20, 0, 10, 10)})), 200);
}

TEST(ShortsGeometry, HoleOpenToTheOutsideIsANotch) {
  // A square with a hole, clipped so that the hole's lower edge lies on the clip edge: the piece is
  // a U (the notch opens downwards), not a rectangle with a hole; its ring must show the notch.
  const GridPath keyhole = path({{750, 1500}, {750, 2000}, {1000, 2000}, {1000, 1750}, {1250, 1750}, {1250, 2000},
                                 {750, 2000}, {750, 2250}, {1500, 2250}, {1500, 1500}});
  const auto pieces = intersect(region({keyhole}), region({rect(0, 1750, 2500, 2000)}));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(pieces[0].area, 750.0 * 500 - 250.0 * 250);
  EXPECT_DOUBLE_EQ(std::fabs(ClipperLib::Area(pieces[0].outer)), pieces[0].area);
  EXPECT_EQ(pieces[0].outer.size(), 8u);
  // A closed hole stays a hole: the ring is the square, the area excludes the hole.
  const auto closed = intersect(region({keyhole}), region({rect(0, 0, 2500, 2500)}));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].outer.size(), 4u);
  EXPECT_DOUBLE_EQ(closed[0].area, 750.0 * 750 - 250.0 * 250);
}

TEST(ShortsGeometry, NormalisedBoxIsTheBoxOfTheNormalisedPieces) {
  // Convex rings either way round, collinear runs, spikes, closing and repeated points, zero area,
  // bow ties, stars winding twice and three times, a square drawn twice round: the box must be
  // the one of normalise_even_odd's pieces (empty when there are none).
  const std::vector<GridPath> rings = {
      path({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
      path({{0, 0}, {0, 10}, {10, 10}, {10, 0}}),
      path({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}),
      path({{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}),
      path({{0, 0}, {10, 0}, {20, 0}, {10, 0}, {10, 10}, {0, 10}}),
      path({{0, 0}, {5, 0}, {10, 0}}),
      path({{0, 0}, {10, 0}}),
      path({{0, 0}, {10, 10}, {10, 0}, {0, 10}}),
      path({{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}}),
      path({{100, 0}, {-81, 59}, {31, -95}, {31, 95}, {-81, -59}, {100, 0}, {-81, 59}, {31, -95}, {31, 95}, {-81, -59}}),
      path({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}),
      path({{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}),
      path({{-7, -3}, {4, -9}, {12, 2}, {3, 15}, {-9, 8}}),
      path({{0, 0}, {-10, 0}, {-10, -10}, {0, -10}}),
      path({{0, 0}, {20, 0}, {20, 20}, {10, 5}, {0, 20}}),
  };
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const GridBox expected = bounding_box(normalise_even_odd(rings[k]));
    const GridBox got = normalised_box(rings[k]);
    EXPECT_EQ(got.empty(), normalise_even_odd(rings[k]).empty()) << k;
    if (got.empty() || expected.empty()) continue;
    EXPECT_EQ(got.xmin, expected.xmin) << k;
    EXPECT_EQ(got.ymin, expected.ymin) << k;
    EXPECT_EQ(got.xmax, expected.xmax) << k;
    EXPECT_EQ(got.ymax, expected.ymax) << k;
  }
}

TEST(ShortsGeometry, NormalisedBoxOfRandomRings) {
  // Small rings on a coarse grid (touching corners, overlapping edges, crossings, spikes) and
  // star-shaped rings of many corners (simple but not convex): always the box of the pieces.
  std::mt19937 random(7);
  auto check = [](const GridPath& ring, const std::string& what) {
    const GridPaths pieces = normalise_even_odd(ring);
    const GridBox expected = bounding_box(pieces);
    const GridBox got = normalised_box(ring);
    ASSERT_EQ(got.empty(), pieces.empty()) << what;
    if (pieces.empty()) return;
    std::string corners;
    for (const auto& p : ring) corners += " (" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
    EXPECT_TRUE(got.xmin == expected.xmin && got.ymin == expected.ymin && got.xmax == expected.xmax &&
                got.ymax == expected.ymax)
        << what << ":" << corners << "; box " << got.xmin << "," << got.ymin << " " << got.xmax << "," << got.ymax
        << ", pieces' " << expected.xmin << "," << expected.ymin << " " << expected.xmax << "," << expected.ymax;
  };
  for (int k = 0; k < 3000; ++k) {
    std::uniform_int_distribution<int> corners(3, 9), coordinate(0, 6);
    GridPath ring;
    const int n = corners(random);
    for (int i = 0; i < n; ++i) {
      const ClipperLib::IntPoint p{coordinate(random), coordinate(random)};
      if (ring.empty() || ring.back() != p) ring.push_back(p);
    }
    check(ring, "small ring " + std::to_string(k));
  }
  for (int k = 0; k < 300; ++k) {
    std::uniform_int_distribution<int> corners(5, 200);
    std::uniform_real_distribution<double> radius(100.0, 1000.0);
    GridPath ring;
    const int n = corners(random);
    for (int i = 0; i < n; ++i) {
      const double angle = 2 * 3.141592653589793 * i / n;
      const double r = radius(random);
      const ClipperLib::IntPoint p{std::llround(r * std::cos(angle)), std::llround(r * std::sin(angle))};
      if (ring.empty() || ring.back() != p) ring.push_back(p);
    }
    if (k % 2) std::reverse(ring.begin(), ring.end());
    check(ring, "star " + std::to_string(k));
  }
}
