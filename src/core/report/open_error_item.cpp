/*
 * Builds the report item of one open-port finding: its text under `category` in `cell`, then one
 * box per port found in `positions`, skipping ports with no known position.
 */
#include "core/report/open_error_item.hpp"

namespace kavro {

rdb::Item open_error_item(std::string_view cell, std::string text, const std::vector<pm::InstancePort>& ports,
                          const PortPositions* positions, std::string_view category) {
  rdb::Item item = rdb::with_text(rdb::make_item(std::string(category), std::string(cell)), std::move(text));
  if (!positions) return item;
  for (const pm::InstancePort& port : ports) {
    const auto found = positions->find(port);
    if (found == positions->end()) continue;
    const PortLocation& at = found->second;
    // Half the width goes on either side of the port. For example, width 0.8 gives x-0.4 to x+0.4;
    // with no width the box is 1 um wide.
    const double half = at.width ? *at.width * 0.5 : 0.5;
    item = rdb::with_box(std::move(item), at.x - half, at.y - 0.5, at.x + half, at.y + 0.5);
  }
  return item;
}

}  // namespace kavro
