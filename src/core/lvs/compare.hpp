#pragma once
// Connectivity comparison of a flat schematic with a layout extraction: instance, net and
// top-level port differences and open ports, looking through routing two-ports that only the
// layout has. Also the helpers the refinement passes share (schematic net pairs, equivalent
// groups, union-find lookup).
#include <compare>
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
#include "core/extract/port_counts.hpp"
#include "core/extract/types.hpp"
#include "netlist/extracted_netlist.hpp"
#include "netlist/instance_port_ref.hpp"
#include "schematic/netlist.hpp"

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

// A port by views into a netlist that outlives the view.
struct PortView {
  std::string_view instance;
  std::string_view port;

  auto operator<=>(const PortView&) const = default;
  pm::InstancePort to_port() const { return {std::string(instance), std::string(port)}; }
};

// Hashes and compares pm::InstancePort and PortView alike, so maps keyed by InstancePort can be
// searched with views.
struct PortKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PortView& port) const noexcept;
  std::size_t operator()(const pm::InstancePort& port) const noexcept { return (*this)(PortView{port.instance, port.port}); }
};
struct PortKeyEqual {
  using is_transparent = void;
  static PortView view(const PortView& port) { return port; }
  static PortView view(const pm::InstancePort& port) { return {port.instance, port.port}; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const PortView x = view(a), y = view(b);
    return x.instance == y.instance && x.port == y.port;
  }
};

// The layout's connectivity for one comparison. Ports that end a layout net or are the target of
// a layout top-level port, and their instances, get dense indices, so tracing walks arrays instead
// of hashing names at every step. The graph holds views into the layout netlist it was built from,
// which must outlive it and stay unchanged.
struct ConnectivityGraph {
  static constexpr std::uint32_t kNone = UINT32_MAX;

  const ExtractedNetlist* layout = nullptr;

  // Port index -> port, its instance's index, and its partner: both directions of every layout
  // net, where a port on several nets keeps the partner of the last (kNone: on no net).
  std::vector<PortView> ports;
  std::vector<std::uint32_t> port_instance;
  std::vector<std::uint32_t> partner;
  // The two port indices of every layout net, in net order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> net_ports;
  // Open addressing over (instance index, port name): slot -> port index + 1, 0 is free.
  std::vector<std::uint32_t> port_slots;

  // Instance index: the position in layout->instances, then names that only nets or top-level
  // ports mention (in `extra_instances`). Per instance: name, flags and its used ports (net ends,
  // then top-level port targets, first seen first) at [used_offset[i], used_offset[i + 1]) of
  // used_ports.
  std::unordered_map<std::string_view, std::uint32_t> extra_instances;
  std::vector<std::string_view> instance_names;
  std::vector<std::uint32_t> used_offset;
  std::vector<std::uint32_t> used_ports;
  std::vector<char> traversable;
  std::vector<char> in_schematic;

  // A routing two-port that only the layout has: exactly two ports and not in the schematic.
  bool is_traversable(std::string_view instance) const;
  // Follows the wiring from `start` through traversable instances. Nothing when `start` has no
  // partner or a two-port on the way has no other used port; otherwise the first port that is not
  // on a traversable instance, the port where the chain ends open, or the first port met twice.
  std::optional<TraceEnd> trace_path(const pm::InstancePort& start) const;

  // trace_path on indices: the end port, and the passed instances appended to `passed`.
  std::optional<std::uint32_t> trace_index(std::uint32_t start, std::vector<std::uint32_t>& passed) const;
  std::uint32_t instance_of(std::string_view name) const;  // kNone when the layout does not name it
  std::uint32_t index_of(std::uint32_t instance, std::string_view port) const;  // kNone when not a used port
  std::uint32_t index_of(const pm::InstancePort& port) const;
  // Whether the instance is one of layout->instances (not only named by a net or port).
  bool is_placed(std::uint32_t instance) const { return instance < layout->instances.size(); }
};

// `layout` must outlive the graph; `schematic` is read only while building.
ConnectivityGraph build_connectivity_graph(const ExtractedNetlist& layout, const ComponentPorts& component_ports,
                                           const ExtractedNetlist& schematic);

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
// The same with the graph of layout.netlist already built.
LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ConnectivityGraph& graph);

}  // namespace kavro
