#pragma once
// Geometric shorts: chains whose polygons overlap on a short layer, and groups of chains linked
// through overlaps on connected layer pairs (a via stack, a metal patch between two pads).
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/gds/layout.hpp"
#include "base/component_ports.hpp"
#include "base/layers.hpp"
#include "base/union_find.hpp"
#include "base/geometry.hpp"
#include "core/vocabulary/short_error.hpp"
#include "core/extract/types.hpp"
#include "core/shorts/chains.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro {

// Overlaps smaller than this (square micrometres) are slivers, not shorts.
inline constexpr double kMinOverlapAreaUm2 = 0.001;

// One cross-layer contact between two chains.
struct CrossLayerEdge {
  std::vector<Polygon> overlaps;  // micrometres, after filtering
  std::size_t chain_a = 0;        // the smaller index
  std::size_t chain_b = 0;
};

// The shorts of one layout: same-layer shorts first, then cross-layer shorts. `tolerance` (um) is
// the half-width of the square around a port inside which an overlap's vertex mean is a junction,
// not a short. Never fails; no layers means no work. `cell_renamings` are the ones the extraction
// formed its flat names with. The work is shared among `workers` threads (0: one per core); the
// result is the same for any number.
std::vector<ShortError> detect_shorts(const GdsData& gds, const ExtractedNetlist& netlist,
                                      const std::vector<LayerId>& short_layers,
                                      const std::vector<LayerPair>& connected_layers, double tolerance,
                                      const PortPositions& port_positions,
                                      const CellNameSet& hierarchical_cells,
                                      const ComponentPorts& port_table, const InstanceMapping& instance_mapping,
                                      const CellRenamings& cell_renamings = {}, std::size_t workers = 0);

// Groups chains linked by the edges; reports each two anchored chains of a group (through the
// port-less ones), or each edge of a group with fewer than two anchored chains.
std::vector<ShortError> detect_transitive_cross_layer_shorts(const std::vector<CrossLayerEdge>& edges,
                                                             const ChainAssignment& chains);

}  // namespace kavro
