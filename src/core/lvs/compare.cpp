#include "core/lvs/compare.hpp"

#include <algorithm>
#include <set>

namespace kavro {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

PortPair normalized(const pm::InstancePort& a, const pm::InstancePort& b) {
  return b < a ? PortPair{b, a} : PortPair{a, b};
}

NetError single_port_error(NetErrorKind kind, const pm::InstancePort& a, const pm::InstancePort& b) {
  return NetError{kind, {InstancePortRef{a}, InstancePortRef{b}}};
}

}  // namespace

std::size_t PortPairHash::operator()(const PortPair& pair) const noexcept {
  pm::InstancePortHash hash;
  return mix(hash(pair.first), hash(pair.second));
}

bool ConnectivityGraph::is_traversable(std::string_view instance) const {
  auto count = port_counts.find(instance);
  return count != port_counts.end() && count->second == 2 && !schematic_instances.contains(instance);
}

namespace {

// Set of ports or names met on one trace: a short list while chains are short (most are a few
// two-ports), a hash set once they grow, so long chains stay linear.
template <class T, class Hash>
struct SeenSet {
  static constexpr std::size_t kListLimit = 16;
  std::vector<T> list;
  std::unordered_set<T, Hash> set;

  bool insert(const T& value) {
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

std::optional<TraceEnd> ConnectivityGraph::trace_path(const pm::InstancePort& start) const {
  auto partner = connections.find(start);
  if (partner == connections.end()) return std::nullopt;
  pm::InstancePort current = partner->second;
  if (!is_traversable(current.instance)) return TraceEnd{std::move(current), {}};

  SeenSet<pm::InstancePort, pm::InstancePortHash> visited;
  visited.insert(start);
  SeenSet<std::string, std::hash<std::string>> passed_names;
  TraceEnd trace;
  for (;;) {
    // A cycle of two-ports ends at the first port met twice.
    if (!visited.insert(current)) break;
    if (passed_names.insert(current.instance)) trace.passed.push_back(current.instance);

    auto used = instance_ports.find(current.instance);
    if (used == instance_ports.end()) return std::nullopt;
    auto other = std::find_if(used->second.begin(), used->second.end(),
                              [&](const std::string& port) { return port != current.port; });
    if (other == used->second.end()) return std::nullopt;

    auto next = connections.find(pm::InstancePort{current.instance, *other});
    if (next == connections.end()) break;  // the chain ends open here
    current = next->second;
    if (!is_traversable(current.instance)) break;
  }
  trace.end = std::move(current);
  return trace;
}

ConnectivityGraph build_connectivity_graph(const ExtractedNetlist& layout, const ComponentPorts& component_ports,
                                           const ExtractedNetlist& schematic) {
  ConnectivityGraph graph;
  graph.connections.reserve(layout.nets.size() * 2);
  for (const auto& net : layout.nets) {
    graph.connections.insert_or_assign(net.p1, net.p2);
    graph.connections.insert_or_assign(net.p2, net.p1);
  }
  graph.port_counts = count_instance_ports(layout, component_ports);

  // A set for the duplicate check: one instance may have thousands of used ports.
  std::unordered_set<pm::InstancePort, pm::InstancePortHash> used;
  auto use = [&](const pm::InstancePort& port) {
    if (used.insert(port).second) graph.instance_ports[port.instance].push_back(port.port);
  };
  for (const auto& net : layout.nets) {
    use(net.p1);
    use(net.p2);
  }
  for (const auto& [name, target] : layout.ports) use(target);

  for (const auto& [name, component] : schematic.instances) graph.schematic_instances.insert(name);
  return graph;
}

bool SchematicNetPairs::contains(const pm::InstancePort& a, const pm::InstancePort& b) const {
  if (a == b) return false;
  auto net_a = net_of.find(a);
  if (net_a == net_of.end()) return false;
  auto net_b = net_of.find(b);
  return net_b != net_of.end() && net_a->second == net_b->second;
}

SchematicNetPairs build_schematic_net_pairs(const std::vector<pm::Net>& nets) {
  // Union-find over port indices; which root a class ends with does not matter, only the classes.
  std::unordered_map<pm::InstancePort, std::size_t, pm::InstancePortHash> index;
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
  SchematicNetPairs pairs;
  pairs.net_of.reserve(index.size());
  for (const auto& [port, i] : index) pairs.net_of.emplace(port, find(i));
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
  const ExtractedNetlist& layout_netlist = layout.netlist;
  ConnectivityGraph graph = build_connectivity_graph(layout_netlist, component_ports, schematic);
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
  for (const auto& [name, component] : layout_netlist.instances) {
    if (!schematic.instances.contains(name)) result.instance_errors.push_back(InstanceMissingInSchematic{name, component});
  }

  // Schematic nets the layout must realise, possibly through routing two-ports.
  std::unordered_set<std::string> used_routing;
  auto ends_at = [&](const pm::InstancePort& from, const pm::InstancePort& to) {
    auto trace = graph.trace_path(from);
    if (!trace || trace->end != to) return false;
    used_routing.insert(trace->passed.begin(), trace->passed.end());
    return true;
  };
  for (const auto& net : schematic.nets) {
    bool both_placed = layout_netlist.instances.contains(net.p1.instance) &&
                       layout_netlist.instances.contains(net.p2.instance);
    bool matched = both_placed && (ends_at(net.p1, net.p2) || ends_at(net.p2, net.p1));
    if (!matched) result.net_errors.push_back(single_port_error(NetErrorKind::MissingInLayout, net.p1, net.p2));
  }

  // Layout connections between schematic instances that the schematic does not make. Sorted, so
  // the report is the same from run to run.
  SchematicNetPairs schematic_pairs = build_schematic_net_pairs(schematic.nets);
  std::set<PortPair> layout_pairs;
  for (const auto& net : layout_netlist.nets) {
    bool first_in_schematic = graph.schematic_instances.contains(net.p1.instance);
    if (!first_in_schematic && !graph.schematic_instances.contains(net.p2.instance)) continue;
    const pm::InstancePort& start = first_in_schematic ? net.p1 : net.p2;
    auto trace = graph.trace_path(start);
    if (trace && graph.schematic_instances.contains(trace->end.instance)) {
      layout_pairs.insert(normalized(start, trace->end));
    }
  }
  for (const auto& [a, b] : layout_pairs) {
    if (!schematic_pairs.contains(a, b)) {
      result.net_errors.push_back(single_port_error(NetErrorKind::MissingInSchematic, a, b));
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
    return missing && (used_routing.contains(missing->name) || graph.is_traversable(missing->name));
  });

  result.open_errors.reserve(open_ports.size());
  for (const auto& port : open_ports) result.open_errors.push_back(OpenError{{port}});

  result.ok = all_lists_empty(result);
  return result;
}

}  // namespace kavro
