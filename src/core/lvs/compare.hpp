#pragma once
// Connectivity comparison of a flat schematic with a layout extraction: instance, net and
// top-level port differences and open ports, looking through routing two-ports that only the
// layout has. The graph it walks is in connectivity_graph.hpp, the schematic's side of each pair
// in schematic_pairs.hpp.
#include <cstdint>
#include <vector>

#include "base/component_ports.hpp"
#include "core/extract/types.hpp"
#include "core/lvs/connectivity_graph.hpp"
#include "core/lvs/lvs_result.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// The raw comparison: every difference at the level of single ports, one open error per open
// port, no short errors. Nets that the layout has and the schematic lacks follow the schematic's
// missing nets, sorted by their (smaller port, larger port).
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ComponentPorts& component_ports);
// The same with the graph of layout.netlist already built; `schematic_slots`, when given, holds each
// schematic instance's slot in layout.netlist.instances or UINT32_MAX (InstanceMembership).
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ConnectivityGraph& graph,
                             const std::vector<std::uint32_t>* schematic_slots = nullptr);

}  // namespace kavro
