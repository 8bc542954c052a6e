#pragma once
// Equivalent ports read from geometry: ports of one component cell that sit on polygons joined by
// contact (on a short layer, or across a connected layer pair) are one conductor.
#include <vector>

#include "core/gds/layout.hpp"
#include "base/component_ports.hpp"
#include "base/layers.hpp"

namespace kavro {

// Ports this far outside a polygon's bounding box (database units) still sit on it.
inline constexpr double kPortAttachMargin = 10.0;

// One group (component name, port names in byte order) per set of two or more ports of a cell
// that share a joined polygon. Cells are visited in byte order of their names. Never fails; no
// layers means no groups.
EquivalentPortGroups derive_equivalent_ports(const GdsData& gds, const std::vector<LayerId>& short_layers,
                                             const std::vector<LayerPair>& connected_layers);

}  // namespace kavro
