/*
 * Computes cell bounding boxes from boundary, box and path points plus child placements, recursing
 * depth-first with memoisation. compute marks a cell open while it lies on the recursion path, so
 * a cycle adds nothing, and it stops at kMaxExtentDepth. Each finished result is cached in done_,
 * keyed by the cell name. place_box maps a child's box into the parent frame by transforming its
 * four corners and boxing them again.
 */
#include "core/gds/cell_extent.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/placement.hpp"

namespace kavro {

namespace {

void include(std::optional<CellBox>& box, double x, double y) {
  if (!box) {
    // The first point starts a zero-size box at that point.
    box = CellBox{x, y, x, y};
    return;
  }
  box->min_x = std::min(box->min_x, x);
  box->min_y = std::min(box->min_y, y);
  box->max_x = std::max(box->max_x, x);
  box->max_y = std::max(box->max_y, y);
}

}  // namespace

std::optional<CellBox> merged(const std::optional<CellBox>& a, const std::optional<CellBox>& b) {
  // An absent side leaves the other as it is; two absent sides give no box.
  if (!a) return b;
  if (!b) return a;
  return CellBox{std::min(a->min_x, b->min_x), std::min(a->min_y, b->min_y), std::max(a->max_x, b->max_x),
                 std::max(a->max_y, b->max_y)};
}

CellBox place_box(const CellBox& box, double x, double y, double rotation, double magnification, bool mirror) {
  // A non-finite rotation or magnification falls back to no turn and unit scale.
  const auto [c, s] = cos_sin(std::isfinite(rotation) ? rotation : 0.0);
  const double m = std::isfinite(magnification) ? magnification : 1.0;
  std::optional<CellBox> placed;
  const std::array<std::pair<double, double>, 4> corners{
      {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y}, {box.min_x, box.max_y}}};
  for (auto [cx, cy] : corners) {
    // Mirror about x first, then scale, then rotate and move: corner (1,0) with rotation 90 at
    // (0,0) goes to (0*1 - 0*1, 1*1 + 0) = (0,1).
    if (mirror) cy = -cy;
    cx *= m;
    cy *= m;
    include(placed, x + cx * c - cy * s, y + cx * s + cy * c);
  }
  // All four corners were included, so placed always holds a box.
  return *placed;
}

std::optional<CellBox> CellExtents::of(std::string_view cell_name) { return compute(cell_name, 0); }

std::optional<CellBox> CellExtents::compute(std::string_view cell_name, std::size_t depth) {
  // A finished cell returns its cached result, including a cached absence of a box.
  if (const auto found = done_.find(cell_name); found != done_.end()) return found->second;
  const GdsStructure* structure = layout_.library.find_structure(cell_name);
  // Unknown cells, recursion past the depth limit and cells already on the path give no box and
  // are not cached.
  if (!structure || depth >= kMaxExtentDepth || open_[cell_name]) return std::nullopt;
  open_[cell_name] = true;
  std::optional<CellBox> box;
  for (const GdsElement& element : elements(*structure)) {
    if (element.kind == GdsElementKind::Boundary || element.kind == GdsElementKind::Box) {
      for (const GdsPoint point : element.points) include(box, point.x, point.y);
    } else if (element.kind == GdsElementKind::Path) {
      // The path's outline lies within half its width of the centre line (a negative width is absolute).
      const double half = std::abs(static_cast<double>(element.width)) * 0.5;
      for (const GdsPoint point : element.points) {
        include(box, point.x - half, point.y - half);
        include(box, point.x + half, point.y + half);
      }
    }
  }
  if (const GdsCellData* cell = layout_.get_cell(cell_name)) {
    // Placements of one cell come in runs (arrays expanded): look each child up once per run.
    std::string_view last;
    std::optional<CellBox> child;
    bool first = true;
    for (const GdsInstanceRef& ref : cell->instances) {
      if (first || ref.cell_name != last) {
        // The child is computed one level deeper, so a chain of nested placements stops at the
        // depth limit.
        child = compute(ref.cell_name, depth + 1);
        last = ref.cell_name;
        first = false;
      }
      // A child with no box adds nothing; otherwise its box, placed as the reference places it, is
      // merged in.
      if (child)
        box = merged(box, place_box(*child, static_cast<double>(ref.x), static_cast<double>(ref.y), ref.rotation,
                                    ref.magnification, ref.mirror));
    }
  }
  // Leaves the path and caches the result, which may be no box, for every later reference to this
  // cell.
  open_[cell_name] = false;
  done_.insert_or_assign(cell_name, box);
  return box;
}

}  // namespace kavro
