#pragma once
// Connectivity comparison of a flat schematic with a layout extraction: instance, net and
// top-level port differences and open ports, looking through routing two-ports that only the
// layout has. Also the helpers the refinement passes share (schematic net pairs, equivalent
// groups, union-find lookup).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/gds/layout.hpp"
#include "core/lvs/lvs_config.hpp"
#include "core/lvs/lvs_result.hpp"
#include "core/netlist/port_counts.hpp"
#include "core/netlist/types.hpp"
#include "netlist/extracted_netlist.hpp"
#include "netlist/instance_port_ref.hpp"
#include "pm_netlist/netlist.hpp"

namespace kavro {

// An ordered pair of instance ports.
using PortPair = std::pair<pm::InstancePort, pm::InstancePort>;

struct PortPairHash {
  std::size_t operator()(const PortPair& pair) const noexcept;
};
using PortPairSet = std::unordered_set<PortPair, PortPairHash>;

// Where a trace from one port ends, and the routing instances it passed, in the order met.
struct TraceEnd {
  pm::InstancePort end;
  std::vector<std::string> passed;

  bool operator==(const TraceEnd&) const = default;
};

// The layout's connectivity for one comparison. Ports that end a layout net or are the target of
// a layout top-level port, and their instances, get dense indices, so tracing walks arrays instead
// of hashing names at every step.
struct ConnectivityGraph {
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Port index -> port, its instance's index, and its partner: both directions of every layout
  // net, where a port on several nets keeps the partner of the last (kNone: on no net).
  std::unordered_map<pm::InstancePort, std::uint32_t, pm::InstancePortHash> port_index;
  std::vector<pm::InstancePort> ports;
  std::vector<std::uint32_t> port_instance;
  std::vector<std::uint32_t> partner;
  // The two port indices of every layout net, in net order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> net_ports;

  // Instance index -> name, its used ports (net ends, then top-level port targets, first seen
  // first) and flags.
  StringMap<std::uint32_t> instance_index;
  std::vector<std::string> instance_names;
  std::vector<std::vector<std::uint32_t>> instance_ports;
  std::vector<char> traversable;
  std::vector<char> in_schematic;

  PortCounts port_counts;
  std::unordered_set<std::string, StringHash, std::equal_to<>> schematic_instances;

  // A routing two-port that only the layout has: exactly two ports and not in the schematic.
  bool is_traversable(std::string_view instance) const;
  // Follows the wiring from `start` through traversable instances. Nothing when `start` has no
  // partner or a two-port on the way has no other used port; otherwise the first port that is not
  // on a traversable instance, the port where the chain ends open, or the first port met twice.
  std::optional<TraceEnd> trace_path(const pm::InstancePort& start) const;

  // trace_path on indices: the end port, and the passed instances appended to `passed`.
  std::optional<std::uint32_t> trace_index(std::uint32_t start, std::vector<std::uint32_t>& passed) const;
  std::uint32_t index_of(const pm::InstancePort& port) const;  // kNone when not a used port
};

ConnectivityGraph build_connectivity_graph(const ExtractedNetlist& layout, const ComponentPorts& component_ports,
                                           const ExtractedNetlist& schematic);

// Which schematic ports are electrically one net: two-pin nets that share a port join. contains(a, b)
// holds for every two distinct ports of one joined net, in both orientations, exactly like a set
// holding all those pairs, without building the pairs.
struct SchematicNetPairs {
  // Port -> index of its joined net.
  std::unordered_map<pm::InstancePort, std::size_t, pm::InstancePortHash> net_of;

  bool contains(const pm::InstancePort& a, const pm::InstancePort& b) const;
  bool contains(const PortPair& pair) const { return contains(pair.first, pair.second); }
};

SchematicNetPairs build_schematic_net_pairs(const std::vector<pm::Net>& nets);

// Follows `parents` from `name` until a name is its own parent or has none (no path compression).
std::string uf_find(const std::unordered_map<std::string, std::string>& parents, std::string_view name);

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

// The one port of a single reference, or every port of a group reference in its order.
std::vector<pm::InstancePort> expand_port_ref(const InstancePortRef& reference);

// The raw comparison: every difference at the level of single ports, one open error per open
// port, no short errors. Nets that the layout has and the schematic lacks follow the schematic's
// missing nets, sorted by their (smaller port, larger port).
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ComponentPorts& component_ports);

}  // namespace kavro
