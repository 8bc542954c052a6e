#include "core/lvs/compare.hpp"

#include <algorithm>
#include <bit>
#include <tuple>

#include "base/interrupt.hpp"

namespace kavro {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

NetError single_port_error(NetErrorKind kind, const pm::InstancePort& a, const pm::InstancePort& b) {
  return NetError{kind, {InstancePortRef{a}, InstancePortRef{b}}};
}

}  // namespace

std::size_t PortPairHash::operator()(const PortPair& pair) const noexcept {
  pm::InstancePortHash hash;
  return mix(hash(pair.first), hash(pair.second));
}

std::size_t PortKeyHash::operator()(const PortView& port) const noexcept {
  return mix(std::hash<std::string_view>{}(port.instance), std::hash<std::string_view>{}(port.port));
}

namespace {

std::uint64_t slot_hash(std::uint32_t instance, std::string_view port) {
  std::uint64_t h = std::hash<std::string_view>{}(port) ^ (std::uint64_t{instance} * 0x9E3779B97F4A7C15ull);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

}  // namespace

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
  const std::uint32_t index = instance_of(instance);
  return index != kNone && traversable[index];
}

std::uint32_t ConnectivityGraph::instance_of(std::string_view name) const {
  if (auto found = layout->instances.find(name); found != layout->instances.end()) {
    return static_cast<std::uint32_t>(found - layout->instances.begin());
  }
  auto extra = extra_instances.find(name);
  return extra == extra_instances.end() ? kNone : extra->second;
}

std::uint32_t ConnectivityGraph::index_of(std::uint32_t instance, std::string_view port) const {
  if (instance == kNone || port_slots.empty()) return kNone;
  const std::size_t mask = port_slots.size() - 1;
  for (std::size_t slot = slot_hash(instance, port) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = port_slots[slot];
    if (entry == 0) return kNone;
    if (port_instance[entry - 1] == instance && ports[entry - 1].port == port) return entry - 1;
  }
}

std::uint32_t ConnectivityGraph::index_of(const pm::InstancePort& port) const {
  return index_of(instance_of(port.instance), port.port);
}

namespace {

// Indices met on one trace: a short list while chains are short (most are a few two-ports), a
// hash set once they grow, so long chains stay linear.
struct SeenSet {
  static constexpr std::size_t kListLimit = 16;
  std::vector<std::uint32_t> list;
  std::unordered_set<std::uint32_t> set;

  bool insert(std::uint32_t value) {
    if (set.empty()) {
      if (std::find(list.begin(), list.end(), value) != list.end()) return false;
      list.push_back(value);
      if (list.size() > kListLimit) set.insert(list.begin(), list.end());
      return true;
    }
    return set.insert(value).second;
  }
};

}  // namespace

std::optional<std::uint32_t> ConnectivityGraph::trace_index(std::uint32_t start,
                                                            std::vector<std::uint32_t>& passed) const {
  if (start == kNone || partner[start] == kNone) return std::nullopt;
  std::uint32_t current = partner[start];
  if (!traversable[port_instance[current]]) return current;

  SeenSet visited;
  visited.insert(start);
  SeenSet passed_instances;
  for (;;) {
    // A cycle of two-ports ends at the first port met twice.
    if (!visited.insert(current)) break;
    std::uint32_t instance = port_instance[current];
    if (passed_instances.insert(instance)) passed.push_back(instance);

    // The used ports of one instance are distinct ports, so "another name" is "another index".
    const auto used_begin = used_ports.begin() + used_offset[instance];
    const auto used_end = used_ports.begin() + used_offset[instance + 1];
    auto other = std::find_if(used_begin, used_end, [&](std::uint32_t port) { return port != current; });
    if (other == used_end) return std::nullopt;

    if (partner[*other] == kNone) break;  // the chain ends open here
    current = partner[*other];
    if (!traversable[port_instance[current]]) break;
  }
  return current;
}

std::optional<TraceEnd> ConnectivityGraph::trace_path(const pm::InstancePort& start) const {
  std::vector<std::uint32_t> passed;
  auto end = trace_index(index_of(start), passed);
  if (!end) return std::nullopt;
  TraceEnd trace{ports[*end].to_port(), {}};
  trace.passed.reserve(passed.size());
  for (std::uint32_t instance : passed) trace.passed.emplace_back(instance_names[instance]);
  return trace;
}

ConnectivityGraph build_connectivity_graph(const ExtractedNetlist& layout, const ComponentPorts& component_ports,
                                           const ExtractedNetlist& schematic) {
  ConnectivityGraph graph;
  graph.layout = &layout;
  const std::size_t placed = layout.instances.size();
  const std::size_t port_capacity = layout.nets.size() * 2 + layout.ports.size();
  graph.instance_names.reserve(placed);
  for (const auto& [name, component] : layout.instances) graph.instance_names.emplace_back(name);
  graph.ports.reserve(port_capacity);
  graph.port_instance.reserve(port_capacity);
  graph.partner.reserve(port_capacity);
  graph.port_slots.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * port_capacity)), 0);
  const std::size_t mask = graph.port_slots.size() - 1;

  auto instance_of = [&](const std::string& name) {
    std::uint32_t index = graph.instance_of(name);
    if (index != ConnectivityGraph::kNone) return index;
    index = static_cast<std::uint32_t>(graph.instance_names.size());
    graph.extra_instances.emplace(name, index);
    graph.instance_names.emplace_back(name);
    return index;
  };
  auto use = [&](const pm::InstancePort& port) {
    const std::uint32_t instance = instance_of(port.instance);
    std::size_t slot = slot_hash(instance, port.port) & mask;
    for (; graph.port_slots[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t index = graph.port_slots[slot] - 1;
      if (graph.port_instance[index] == instance && graph.ports[index].port == port.port) return index;
    }
    const auto index = static_cast<std::uint32_t>(graph.ports.size());
    graph.port_slots[slot] = index + 1;
    graph.ports.push_back(PortView{port.instance, port.port});
    graph.port_instance.push_back(instance);
    graph.partner.push_back(ConnectivityGraph::kNone);
    return index;
  };

  graph.net_ports.reserve(layout.nets.size());
  for (const auto& net : layout.nets) {
    std::uint32_t a = use(net.p1);
    std::uint32_t b = use(net.p2);
    graph.partner[a] = b;
    graph.partner[b] = a;
    graph.net_ports.emplace_back(a, b);
  }
  for (const auto& [name, target] : layout.ports) use(target);

  // Used ports per instance, each instance's in index order (first seen first).
  const std::size_t instances = graph.instance_names.size();
  graph.used_offset.assign(instances + 1, 0);
  for (std::uint32_t instance : graph.port_instance) ++graph.used_offset[instance + 1];
  for (std::size_t i = 0; i < instances; ++i) graph.used_offset[i + 1] += graph.used_offset[i];
  graph.used_ports.resize(graph.ports.size());
  {
    std::vector<std::uint32_t> fill(graph.used_offset.begin(), graph.used_offset.end() - 1);
    for (std::uint32_t port = 0; port < graph.ports.size(); ++port) {
      graph.used_ports[fill[graph.port_instance[port]]++] = port;
    }
  }

  // A listed component has the table's port count; any other placed instance the number of
  // distinct ports it uses. Names that only nets mention have no count.
  graph.traversable.assign(instances, 0);
  graph.in_schematic.assign(instances, 0);
  const std::string* last_component = nullptr;
  const std::vector<std::string>* listed = nullptr;
  std::uint32_t index = 0;
  for (const auto& [name, component] : layout.instances) {
    const bool ours = schematic.instances.contains(name);
    graph.in_schematic[index] = ours;
    // Placements of one component come in runs: reuse the last table lookup.
    if (!last_component || component != *last_component) {
      auto entry = component_ports.find(component);
      listed = entry == component_ports.end() ? nullptr : &entry->second;
      last_component = &component;
    }
    const std::size_t count = listed ? listed->size() : graph.used_offset[index + 1] - graph.used_offset[index];
    graph.traversable[index] = !ours && count == 2;
    ++index;
  }
  for (std::size_t i = placed; i < instances; ++i) graph.in_schematic[i] = schematic.instances.contains(graph.instance_names[i]);
  return graph;
}

bool SchematicNetPairs::contains(const PortView& a, const PortView& b) const {
  if (a == b) return false;
  auto net_a = net_of.find(a);
  if (net_a == net_of.end()) return false;
  auto net_b = net_of.find(b);
  return net_b != net_of.end() && net_a->second == net_b->second;
}

bool SchematicNetPairs::contains(const pm::InstancePort& a, const pm::InstancePort& b) const {
  return contains(PortView{a.instance, a.port}, PortView{b.instance, b.port});
}

SchematicNetPairs build_schematic_net_pairs(const std::vector<pm::Net>& nets) {
  // Union-find over port indices; which root a class ends with does not matter, only the classes.
  SchematicNetPairs pairs;
  auto& index = pairs.net_of;
  index.reserve(2 * nets.size());
  std::vector<std::size_t> parent;
  auto id = [&](const pm::InstancePort& port) {
    auto [it, added] = index.try_emplace(port, parent.size());
    if (added) parent.push_back(parent.size());
    return it->second;
  };
  auto find = [&](std::size_t i) {
    std::size_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) i = std::exchange(parent[i], root);
    return root;
  };
  for (const auto& net : nets) {
    std::size_t a = find(id(net.p1));
    std::size_t b = find(id(net.p2));
    if (a != b) parent[a] = b;
  }
  // The port's own index becomes its class.
  for (auto& [port, i] : index) i = find(i);
  return pairs;
}

std::string uf_find(const std::unordered_map<std::string, std::string>& parents, std::string_view name) {
  std::string current(name);
  for (;;) {
    auto parent = parents.find(current);
    if (parent == parents.end() || parent->second == current) return current;
    current = parent->second;
  }
}

std::vector<std::string> equivalent_group(std::optional<std::string_view> component, std::string_view port,
                                          const EquivalentPortGroups& groups) {
  if (component) {
    for (const auto& [group_component, ports] : groups) {
      if (group_component == *component && std::find(ports.begin(), ports.end(), port) != ports.end()) {
        return ports;
      }
    }
  }
  return {std::string(port)};
}

std::optional<std::string_view> component_of(const ExtractedNetlist& netlist, std::string_view instance) {
  auto it = netlist.instances.find(instance);
  if (it == netlist.instances.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool has_equivalent_in_schematic(const pm::InstancePort& a, const pm::InstancePort& b,
                                 const ExtractedNetlist& schematic, const SchematicNetPairs& schematic_pairs,
                                 const EquivalentPortGroups& groups) {
  auto group_a = equivalent_group(component_of(schematic, a.instance), a.port, groups);
  auto group_b = equivalent_group(component_of(schematic, b.instance), b.port, groups);
  pm::InstancePort x{a.instance, {}};
  pm::InstancePort y{b.instance, {}};
  for (const auto& port_a : group_a) {
    x.port = port_a;
    for (const auto& port_b : group_b) {
      y.port = port_b;
      // The pair relation is symmetric, so one orientation answers for both.
      if (schematic_pairs.contains(x, y)) return true;
    }
  }
  return false;
}

std::vector<pm::InstancePort> expand_port_ref(const InstancePortRef& reference) {
  if (const auto* single = std::get_if<pm::InstancePort>(&reference)) return {*single};
  const auto& group = std::get<InstancePorts>(reference);
  std::vector<pm::InstancePort> ports;
  ports.reserve(group.ports.size());
  for (const auto& port : group.ports) ports.push_back(pm::InstancePort{group.instance, port});
  return ports;
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ComponentPorts& component_ports) {
  const ConnectivityGraph graph = build_connectivity_graph(layout.netlist, component_ports, schematic);
  return compare_with_opens(schematic, layout, open_ports, graph);
}

LvsResult compare_with_opens(const ExtractedNetlist& schematic, const ExtractionResult& layout,
                             const std::vector<pm::InstancePort>& open_ports, const ConnectivityGraph& graph) {
  const ExtractedNetlist& layout_netlist = layout.netlist;
  LvsResult result;

  // Instances.
  for (const auto& [name, component] : schematic.instances) {
    auto found = layout_netlist.instances.find(name);
    if (found == layout_netlist.instances.end()) {
      result.instance_errors.push_back(InstanceMissingInLayout{name, component});
    } else if (found->second != component) {
      result.instance_errors.push_back(ComponentMismatch{name, component, found->second});
    }
  }
  {
    std::uint32_t index = 0;
    for (const auto& [name, component] : layout_netlist.instances) {
      if (!graph.in_schematic[index++]) result.instance_errors.push_back(InstanceMissingInSchematic{name, component});
    }
  }

  // Schematic nets the layout must realise, possibly through routing two-ports.
  std::vector<char> used_routing(graph.instance_names.size(), 0);
  std::vector<std::uint32_t> passed;
  auto ends_at = [&](std::uint32_t from, std::uint32_t to) {
    passed.clear();
    auto end = graph.trace_index(from, passed);
    if (!end || *end != to) return false;
    for (std::uint32_t instance : passed) used_routing[instance] = 1;
    return true;
  };
  for (const auto& net : schematic.nets) {
    poll_interrupt();
    const std::uint32_t instance_a = graph.instance_of(net.p1.instance);
    const std::uint32_t instance_b = graph.instance_of(net.p2.instance);
    bool matched = false;
    if (instance_a != ConnectivityGraph::kNone && instance_b != ConnectivityGraph::kNone &&
        graph.is_placed(instance_a) && graph.is_placed(instance_b)) {
      // A port the layout does not use can neither start nor end a trace.
      std::uint32_t a = graph.index_of(instance_a, net.p1.port);
      std::uint32_t b = graph.index_of(instance_b, net.p2.port);
      matched = a != ConnectivityGraph::kNone && b != ConnectivityGraph::kNone && (ends_at(a, b) || ends_at(b, a));
    }
    if (!matched) result.net_errors.push_back(single_port_error(NetErrorKind::MissingInLayout, net.p1, net.p2));
  }

  // Layout connections between schematic instances that the schematic does not make. Sorted, so
  // the report is the same from run to run.
  SchematicNetPairs schematic_pairs = build_schematic_net_pairs(schematic.nets);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> layout_pairs;
  for (const auto& [p1, p2] : graph.net_ports) {
    poll_interrupt();
    bool first_in_schematic = graph.in_schematic[graph.port_instance[p1]];
    if (!first_in_schematic && !graph.in_schematic[graph.port_instance[p2]]) continue;
    std::uint32_t start = first_in_schematic ? p1 : p2;
    passed.clear();
    auto end = graph.trace_index(start, passed);
    if (!end || !graph.in_schematic[graph.port_instance[*end]]) continue;
    if (graph.ports[*end] < graph.ports[start]) {
      layout_pairs.emplace_back(*end, start);
    } else {
      layout_pairs.emplace_back(start, *end);
    }
  }
  auto by_ports = [&](const auto& x, const auto& y) {
    return std::tie(graph.ports[x.first], graph.ports[x.second]) < std::tie(graph.ports[y.first], graph.ports[y.second]);
  };
  std::sort(layout_pairs.begin(), layout_pairs.end(), by_ports);
  layout_pairs.erase(std::unique(layout_pairs.begin(), layout_pairs.end()), layout_pairs.end());
  for (const auto& [a, b] : layout_pairs) {
    if (!schematic_pairs.contains(graph.ports[a], graph.ports[b])) {
      result.net_errors.push_back(
          single_port_error(NetErrorKind::MissingInSchematic, graph.ports[a].to_port(), graph.ports[b].to_port()));
    }
  }

  // Top-level ports.
  for (const auto& [name, target] : schematic.ports) {
    auto found = layout_netlist.ports.find(name);
    if (found == layout_netlist.ports.end()) {
      result.port_errors.push_back(PortMissingInLayout{name, target});
    } else if (found->second != target) {
      result.port_errors.push_back(PortMismatch{name, target, found->second});
    }
  }
  for (const auto& [name, target] : layout_netlist.ports) {
    if (!schematic.ports.contains(name)) result.port_errors.push_back(PortMissingInSchematic{name, target});
  }

  // Routing two-ports are the layout's business, used on a path or not.
  std::erase_if(result.instance_errors, [&](const InstanceError& error) {
    const auto* missing = std::get_if<InstanceMissingInSchematic>(&error);
    if (!missing) return false;
    const std::uint32_t index = graph.instance_of(missing->name);
    return index != ConnectivityGraph::kNone && (graph.traversable[index] || used_routing[index]);
  });

  result.open_errors.reserve(open_ports.size());
  for (const auto& port : open_ports) result.open_errors.push_back(OpenError{{port}});

  result.ok = all_lists_empty(result);
  return result;
}

}  // namespace kavro
