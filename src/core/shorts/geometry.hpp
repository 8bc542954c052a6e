#pragma once
// Polygon geometry for short detection, on an integer grid: each coordinate is multiplied by a
// scale and rounded, so that Boolean operations (Clipper) and the touch test are exact.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "base/geometry.hpp"
#include "core/vocabulary/short_error.hpp"

namespace kavro::geo {

using GridPath = ClipperLib::Path;
using GridPaths = ClipperLib::Paths;

// Closed bounding box in grid units.
struct GridBox {
  ClipperLib::cInt xmin = 0;
  ClipperLib::cInt ymin = 0;
  ClipperLib::cInt xmax = -1;
  ClipperLib::cInt ymax = -1;

  bool empty() const { return xmin > xmax || ymin > ymax; }
};

// Boxes that share at least one point (edges and corners count).
inline bool boxes_touch(const GridBox& a, const GridBox& b) {
  return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// A region: disjoint outer rings (positive area) with their holes (negative area), as a
// non-zero union leaves them. No ring repeats its first point.
struct MultiPolygon {
  GridPaths rings;
  GridBox box;

  bool empty() const { return rings.empty(); }
};

// Grid units per coordinate unit, and the conversions. Coordinates are clamped well inside the
// range Clipper accepts; NaN becomes 0.
struct Grid {
  double scale = 1e4;

  std::int64_t to_grid(double value) const;
  ClipperLib::IntPoint to_grid(const Point& p) const { return {to_grid(p.first), to_grid(p.second)}; }
  Point from_grid(const ClipperLib::IntPoint& p) const {
    return {static_cast<double>(p.X) / scale, static_cast<double>(p.Y) / scale};
  }
};

// The point list on the grid, without consecutive repeats and without the closing point.
GridPath to_grid_path(const std::vector<Point>& points, const Grid& grid);

// One polygon's area under the even-odd rule, as outer rings and holes: a degenerate or
// zero-area list gives nothing; a self-intersecting ring is split into its even-odd pieces.
GridPaths normalise_even_odd(GridPath path);

// The bounding box of what normalise_even_odd makes of the ring (empty when nothing), forming the
// pieces only when the ring is not convex.
GridBox normalised_box(std::span<const ClipperLib::IntPoint> ring);

// The non-zero union of rings already normalised (each region counted once where they overlap).
MultiPolygon union_non_zero(GridPaths rings);

GridBox bounding_box(const GridPaths& rings);

// Whether the two regions share at least one point, boundary contact included. Exact.
bool share_point(const MultiPolygon& a, const MultiPolygon& b);

// The even-odd intersection of two regions as separate polygons (outer ring with its holes), in
// result order. Returned rings do not repeat their first point.
struct IntersectionPiece {
  GridPath outer;
  double area = 0.0;  // outer minus holes, grid units squared, never negative
};
std::vector<IntersectionPiece> intersect(const MultiPolygon& a, const MultiPolygon& b);

// A grid ring as a closed point list (the first point repeated at the end).
Polygon closed_ring(const GridPath& ring, const Grid& grid);

}  // namespace kavro::geo
