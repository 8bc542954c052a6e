#include "core/shorts/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

namespace kavro::geo {

namespace {

using ClipperLib::IntPoint;
using Wide = __int128;

// Far inside Clipper's accepted range (about 4.6e18), so sums of two coordinates cannot overflow.
constexpr double kGridLimit = 1e18;

Wide cross(const IntPoint& o, const IntPoint& a, const IntPoint& b) {
  return static_cast<Wide>(a.X - o.X) * (b.Y - o.Y) - static_cast<Wide>(a.Y - o.Y) * (b.X - o.X);
}

int sign(Wide v) { return (v > 0) - (v < 0); }

// p lies on the closed segment a-b, given that the three are collinear.
bool within(const IntPoint& a, const IntPoint& b, const IntPoint& p) {
  return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
         p.Y <= std::max(a.Y, b.Y);
}

bool segments_touch(const IntPoint& p1, const IntPoint& p2, const IntPoint& q1, const IntPoint& q2) {
  const int d1 = sign(cross(q1, q2, p1));
  const int d2 = sign(cross(q1, q2, p2));
  const int d3 = sign(cross(p1, p2, q1));
  const int d4 = sign(cross(p1, p2, q2));
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && within(q1, q2, p1)) || (d2 == 0 && within(q1, q2, p2)) || (d3 == 0 && within(p1, p2, q1)) ||
         (d4 == 0 && within(p1, p2, q2));
}

// Even-odd membership over every ring; a point on a ring counts as inside.
bool point_in_region(const IntPoint& p, const GridPaths& rings) {
  bool inside = false;
  for (const auto& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const IntPoint& a = ring[i];
      const IntPoint& b = ring[(i + 1) % n];
      const Wide c = cross(a, b, p);
      if (c == 0 && within(a, b, p)) return true;
      if ((a.Y > p.Y) != (b.Y > p.Y)) {
        // The ray to +x crosses the edge when p is left of it (seen going upward).
        if (b.Y > a.Y ? c > 0 : c < 0) inside = !inside;
      }
    }
  }
  return inside;
}

struct Segment {
  ClipperLib::cInt xmin, xmax, ymin, ymax;
  IntPoint a, b;
};

void collect_segments(const GridPaths& rings, const GridBox& window, std::vector<Segment>& out) {
  for (const auto& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const IntPoint& a = ring[i];
      const IntPoint& b = ring[(i + 1) % n];
      Segment s{std::min(a.X, b.X), std::max(a.X, b.X), std::min(a.Y, b.Y), std::max(a.Y, b.Y), a, b};
      if (boxes_touch({s.xmin, s.ymin, s.xmax, s.ymax}, window)) out.push_back(s);
    }
  }
}

// Whether any edge of one side touches any edge of the other: a sweep along x, so only edges
// whose x ranges overlap are compared.
bool boundaries_touch(std::vector<Segment>& sa, std::vector<Segment>& sb) {
  auto by_xmin = [](const Segment& l, const Segment& r) { return l.xmin < r.xmin; };
  std::sort(sa.begin(), sa.end(), by_xmin);
  std::sort(sb.begin(), sb.end(), by_xmin);
  std::vector<const Segment*> active[2];
  std::size_t ia = 0, ib = 0;
  while (ia < sa.size() || ib < sb.size()) {
    const bool take_a = ib == sb.size() || (ia < sa.size() && sa[ia].xmin <= sb[ib].xmin);
    const Segment& s = take_a ? sa[ia++] : sb[ib++];
    auto& other = active[take_a ? 1 : 0];
    for (std::size_t k = 0; k < other.size();) {
      const Segment& o = *other[k];
      if (o.xmax < s.xmin) {
        other[k] = other.back();
        other.pop_back();
        continue;
      }
      if (o.ymin <= s.ymax && s.ymin <= o.ymax && segments_touch(s.a, s.b, o.a, o.b)) return true;
      ++k;
    }
    active[take_a ? 0 : 1].push_back(&s);
  }
  return false;
}

// The box when the region is one axis-aligned rectangle.
std::optional<GridBox> as_rectangle(const MultiPolygon& m) {
  if (m.rings.size() != 1 || m.rings[0].size() != 4) return std::nullopt;
  const auto& r = m.rings[0];
  for (std::size_t i = 0; i < 4; ++i) {
    const IntPoint& a = r[i];
    const IntPoint& b = r[(i + 1) % 4];
    if (a.X != b.X && a.Y != b.Y) return std::nullopt;
  }
  return m.box;
}

// A convex ring that winds once (after dropping collinear runs) is its own even-odd area.
// Returns 0 for a zero-area ring, +1 or -1 for its orientation when simple and convex, else 2.
// With every turn one way, the edge direction goes round a whole number of times: counted
// exactly as the times it passes the +x direction.
int convex_orientation(std::span<const IntPoint> path) {
  const std::size_t n = path.size();
  // Which half of the circle a direction lies in: [0, 180) degrees is 0, [180, 360) is 1.
  auto half = [](const IntPoint& from, const IntPoint& to) {
    const ClipperLib::cInt dx = to.X - from.X;
    const ClipperLib::cInt dy = to.Y - from.Y;
    return dy > 0 || (dy == 0 && dx > 0) ? 0 : 1;
  };
  int turn = 0;
  std::size_t rounds = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const IntPoint& a = path[i];
    const IntPoint& b = path[(i + 1) % n];
    const IntPoint& c = path[(i + 2) % n];
    const Wide z = cross(a, b, c);
    const long double dot = static_cast<long double>(b.X - a.X) * static_cast<long double>(c.X - b.X) +
                            static_cast<long double>(b.Y - a.Y) * static_cast<long double>(c.Y - b.Y);
    if (z == 0) {
      if (dot < 0) return 2;  // a spike folds back on itself
      continue;
    }
    const int s = sign(z);
    if (turn != 0 && s != turn) return 2;
    turn = s;
    // Each turn is less than a half circle, so a change of half in the turning sense is a pass
    // of +x (counter-clockwise: from the lower half to the upper; clockwise: the other way).
    const int from = half(a, b);
    const int to = half(b, c);
    if (s > 0 ? (from == 1 && to == 0) : (from == 0 && to == 1)) ++rounds;
  }
  if (turn == 0) return 0;
  // A convex ring turns by one full circle; a star with all turns alike winds two or more.
  if (rounds > 1) return 2;
  return turn;
}

// Clipper may leave a hole that shares boundary with its outer ring: that is a notch, not a
// hole. Such holes are cut out of the outer ring; the rest stay holes of the piece they lie in.
void split_open_holes(const GridPath& outer, const GridPaths& holes, std::vector<IntersectionPiece>& out) {
  auto area_of = [](const GridPath& ring) { return std::fabs(ClipperLib::Area(ring)); };
  GridPaths open, closed;
  const GridBox window = bounding_box({outer});
  for (const auto& hole : holes) {
    std::vector<Segment> sa, sb;
    collect_segments({outer}, window, sa);
    collect_segments({hole}, window, sb);
    (boundaries_touch(sa, sb) ? open : closed).push_back(hole);
  }
  if (open.empty()) {
    double area = area_of(outer);
    for (const auto& hole : holes) area -= area_of(hole);
    out.push_back({outer, std::fabs(area)});
    return;
  }
  ClipperLib::Clipper clipper;
  clipper.StrictlySimple(true);
  clipper.AddPath(outer, ClipperLib::ptSubject, true);
  clipper.AddPaths(open, ClipperLib::ptClip, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctDifference, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  for (const ClipperLib::PolyNode* node = tree.GetFirst(); node; node = node->GetNext()) {
    if (node->IsHole()) continue;
    double area = area_of(node->Contour);
    for (const ClipperLib::PolyNode* hole : node->Childs) area -= area_of(hole->Contour);
    for (const auto& hole : closed) {
      if (point_in_region(hole.front(), {node->Contour})) area -= area_of(hole);
    }
    out.push_back({node->Contour, std::fabs(area)});
  }
}

}  // namespace

std::int64_t Grid::to_grid(double value) const {
  const double v = value * scale;
  if (std::isnan(v)) return 0;
  if (v >= kGridLimit) return static_cast<std::int64_t>(kGridLimit);
  if (v <= -kGridLimit) return -static_cast<std::int64_t>(kGridLimit);
  return std::llround(v);
}

GridPath to_grid_path(const std::vector<Point>& points, const Grid& grid) {
  GridPath path;
  path.reserve(points.size());
  for (const auto& p : points) {
    const IntPoint q = grid.to_grid(p);
    if (path.empty() || path.back() != q) path.push_back(q);
  }
  while (path.size() > 1 && path.back() == path.front()) path.pop_back();
  return path;
}

GridBox bounding_box(const GridPaths& rings) {
  GridBox box;
  bool first = true;
  for (const auto& ring : rings) {
    for (const auto& p : ring) {
      if (first) {
        box = {p.X, p.Y, p.X, p.Y};
        first = false;
      } else {
        box.xmin = std::min(box.xmin, p.X);
        box.ymin = std::min(box.ymin, p.Y);
        box.xmax = std::max(box.xmax, p.X);
        box.ymax = std::max(box.ymax, p.Y);
      }
    }
  }
  return box;
}

GridPaths normalise_even_odd(GridPath path) {
  // Repeated points (anywhere in sequence, and the closing one) add nothing.
  path.erase(std::unique(path.begin(), path.end()), path.end());
  while (path.size() > 1 && path.back() == path.front()) path.pop_back();
  if (path.size() < 3) return {};
  const int orientation = convex_orientation(path);
  if (orientation == 0) return {};
  if (orientation == -1) std::reverse(path.begin(), path.end());
  if (orientation != 2) return {std::move(path)};
  GridPaths out;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPath(path, ClipperLib::ptSubject, true);
    clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  } catch (...) {
    return {};
  }
  return out;
}

GridBox normalised_box(std::span<const IntPoint> ring) {
  bool plain = ring.size() >= 3 && ring.back() != ring.front();
  for (std::size_t i = 1; plain && i < ring.size(); ++i) plain = ring[i] != ring[i - 1];
  if (!plain) return bounding_box(normalise_even_odd(GridPath(ring.begin(), ring.end())));
  const int orientation = convex_orientation(ring);
  if (orientation == 0) return {};
  if (orientation == 2) return bounding_box(normalise_even_odd(GridPath(ring.begin(), ring.end())));
  GridBox box{ring[0].X, ring[0].Y, ring[0].X, ring[0].Y};
  for (const IntPoint& p : ring) {
    box.xmin = std::min(box.xmin, p.X);
    box.ymin = std::min(box.ymin, p.Y);
    box.xmax = std::max(box.xmax, p.X);
    box.ymax = std::max(box.ymax, p.Y);
  }
  return box;
}

MultiPolygon union_non_zero(GridPaths rings) {
  MultiPolygon result;
  // A single normalised piece (an outer ring, perhaps with holes inside it) is already a union.
  std::size_t outers = 0;
  for (const auto& ring : rings) outers += ClipperLib::Orientation(ring) ? 1 : 0;
  if (outers <= 1) {
    result.rings = std::move(rings);
  } else {
    try {
      ClipperLib::Clipper clipper;
      clipper.AddPaths(rings, ClipperLib::ptSubject, true);
      clipper.Execute(ClipperLib::ctUnion, result.rings, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    } catch (...) {
      result.rings.clear();
    }
  }
  result.box = bounding_box(result.rings);
  return result;
}

bool share_point(const MultiPolygon& a, const MultiPolygon& b) {
  if (a.empty() || b.empty() || !boxes_touch(a.box, b.box)) return false;
  if (as_rectangle(a) && as_rectangle(b)) return true;
  const GridBox window{std::max(a.box.xmin, b.box.xmin), std::max(a.box.ymin, b.box.ymin),
                       std::min(a.box.xmax, b.box.xmax), std::min(a.box.ymax, b.box.ymax)};
  std::vector<Segment> sa, sb;
  collect_segments(a.rings, window, sa);
  collect_segments(b.rings, window, sb);
  if (boundaries_touch(sa, sb)) return true;
  // Boundaries apart: the regions meet only if a whole ring of one lies inside the other.
  for (const auto& ring : a.rings) {
    if (point_in_region(ring.front(), b.rings)) return true;
  }
  for (const auto& ring : b.rings) {
    if (point_in_region(ring.front(), a.rings)) return true;
  }
  return false;
}

std::vector<IntersectionPiece> intersect(const MultiPolygon& a, const MultiPolygon& b) {
  std::vector<IntersectionPiece> pieces;
  if (a.empty() || b.empty() || !boxes_touch(a.box, b.box)) return pieces;
  const auto ra = as_rectangle(a);
  const auto rb = as_rectangle(b);
  if (ra && rb) {
    const GridBox c{std::max(ra->xmin, rb->xmin), std::max(ra->ymin, rb->ymin), std::min(ra->xmax, rb->xmax),
                    std::min(ra->ymax, rb->ymax)};
    if (c.xmin < c.xmax && c.ymin < c.ymax) {
      IntersectionPiece piece;
      piece.outer = {{c.xmin, c.ymin}, {c.xmax, c.ymin}, {c.xmax, c.ymax}, {c.xmin, c.ymax}};
      piece.area = static_cast<double>(c.xmax - c.xmin) * static_cast<double>(c.ymax - c.ymin);
      pieces.push_back(std::move(piece));
    }
    return pieces;
  }
  try {
    // Strictly simple output: otherwise a hole may share an edge with its outer ring, and a
    // notch would be reported as a hole (and then dropped with the holes).
    ClipperLib::Clipper clipper;
    clipper.StrictlySimple(true);
    clipper.AddPaths(a.rings, ClipperLib::ptSubject, true);
    clipper.AddPaths(b.rings, ClipperLib::ptClip, true);
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    for (const ClipperLib::PolyNode* node = tree.GetFirst(); node; node = node->GetNext()) {
      if (node->IsHole()) continue;
      GridPaths holes;
      for (const ClipperLib::PolyNode* hole : node->Childs) holes.push_back(hole->Contour);
      split_open_holes(node->Contour, holes, pieces);
    }
  } catch (...) {
    pieces.clear();
  }
  return pieces;
}

Polygon closed_ring(const GridPath& ring, const Grid& grid) {
  Polygon out;
  out.reserve(ring.size() + 1);
  for (const auto& p : ring) out.push_back(grid.from_grid(p));
  if (!ring.empty()) out.push_back(grid.from_grid(ring.front()));
  return out;
}

}  // namespace kavro::geo
