#pragma once
// The layout's connectivity for one comparison, and tracing through the routing two-ports that
// only the layout has.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/component_ports.hpp"
#include "core/lvs/port_keys.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// Where a trace from one port ends, and the routing instances it passed, in the order met.
struct TraceEnd {
  pm::InstancePort end;
  std::vector<std::string> passed;

  bool operator==(const TraceEnd&) const = default;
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
  // Per port: its name's length and first bytes (what the table's probes compare first).
  std::vector<std::uint64_t> port_words;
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

// The name last looked up and what the lookup gave. Net ends come in port-list order, so an end's
// instance is often the one the same end of the previous net had: then the name is not hashed.
struct LastLookup {
  const std::string* name = nullptr;
  std::uint32_t index = ConnectivityGraph::kNone;

  template <class Lookup>
  std::uint32_t operator()(const std::string& key, Lookup&& lookup) {
    if (!name || *name != key) {
      index = lookup(key);
      name = &key;
    }
    return index;
  }
};

// The graph in two steps: what the layout alone gives (ports, partners, used ports; the layout may
// be in hand before the schematic is), then the flags that need the schematic and the component
// table (traversable, in_schematic).
ConnectivityGraph build_layout_graph(const ExtractedNetlist& layout,
                                     const std::vector<std::array<std::uint32_t, 2>>* net_instances = nullptr);
// `in_schematic`, when given, says per placed instance whether the schematic names it.
void add_schematic_flags(ConnectivityGraph& graph, const ComponentPorts& component_ports,
                         const ExtractedNetlist& schematic, const std::vector<char>* in_schematic = nullptr);

// Both steps. `layout` must outlive the graph; `schematic` is read only while building. `net_instances`, when
// given for every net (ExtractionResult::net_instances), names each net end's instance by its slot
// in layout.instances, so the ends are not looked up by name.
ConnectivityGraph build_connectivity_graph(const ExtractedNetlist& layout, const ComponentPorts& component_ports,
                                           const ExtractedNetlist& schematic,
                                           const std::vector<std::array<std::uint32_t, 2>>* net_instances = nullptr);

}  // namespace kavro
