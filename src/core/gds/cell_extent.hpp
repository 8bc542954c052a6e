#pragma once
// The bounding box of each cell's drawn geometry (boundaries, paths, boxes), its placements
// included, in database units of the cell's own frame. Reports draw an instance as this box placed.
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/gds/layout.hpp"

namespace kavro {

struct CellBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const CellBox&) const = default;
};

// The smallest box holding both; either may be absent.
std::optional<CellBox> merged(const std::optional<CellBox>& a, const std::optional<CellBox>& b);

// The box of `box` after a placement: mirrored about x, magnified, rotated (degrees, counter
// clockwise), then moved by (x, y). The corners are transformed, so a turn off the right angles
// gives the box around the turned box.
CellBox place_box(const CellBox& box, double x, double y, double rotation, double magnification, bool mirror);

// Memoised over one layout. A cell with no geometry anywhere below it has no box; a reference that
// closes a cycle, and geometry nested deeper than kMaxExtentDepth, add nothing.
class CellExtents {
 public:
  static constexpr std::size_t kMaxExtentDepth = 256;

  explicit CellExtents(const GdsData& layout) : layout_(layout) {}
  std::optional<CellBox> of(std::string_view cell_name);

 private:
  std::optional<CellBox> compute(std::string_view cell_name, std::size_t depth);

  const GdsData& layout_;
  std::unordered_map<std::string_view, std::optional<CellBox>> done_;
  std::unordered_map<std::string_view, bool> open_;  // cells on the current path
};

}  // namespace kavro
