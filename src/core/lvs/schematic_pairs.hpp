#pragma once
// What the schematic connects, asked of port pairs: ports joined through shared two-pin nets, and
// ports that equivalent-port groups make interchangeable. The comparison and the refinement passes
// share these lookups.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/component_ports.hpp"
#include "core/lvs/port_keys.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// Which schematic ports are electrically one net: two-pin nets that share a port join. contains(a, b)
// holds for every two distinct ports of one joined net, in both orientations, exactly like a set
// holding all those pairs, without building the pairs.
struct SchematicNetPairs {
  // Port -> index of its joined net.
  std::unordered_map<pm::InstancePort, std::size_t, PortKeyHash, PortKeyEqual> net_of;

  bool contains(const pm::InstancePort& a, const pm::InstancePort& b) const;
  bool contains(const PortView& a, const PortView& b) const;
  bool contains(const PortPair& pair) const { return contains(pair.first, pair.second); }
};

SchematicNetPairs build_schematic_net_pairs(const std::vector<pm::Net>& nets);

// The port list of the first group of `component` that contains `port`, or just `port` (also when
// no component is known).
std::vector<std::string> equivalent_group(std::optional<std::string_view> component, std::string_view port,
                                          const EquivalentPortGroups& groups);

// The component of an instance in a netlist, when the netlist has the instance.
std::optional<std::string_view> component_of(const ExtractedNetlist& netlist, std::string_view instance);

// True when the schematic joins some port equivalent to `a` with some port equivalent to `b`
// (same instances).
bool has_equivalent_in_schematic(const pm::InstancePort& a, const pm::InstancePort& b,
                                 const ExtractedNetlist& schematic, const SchematicNetPairs& schematic_pairs,
                                 const EquivalentPortGroups& groups);

}  // namespace kavro
