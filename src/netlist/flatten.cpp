#include "netlist/flatten.hpp"

#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavro {

namespace {

using InstanceIterator = pm::StringMap<pm::Instance>::const_iterator;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Columns * rows as a wrapping product, exactly as array expansion decides.
bool is_expanded_array(const pm::Instance& instance) {
  return instance.array && instance.array->columns * instance.array->rows >= 2;
}

std::uint64_t own_net_count(const pm::Netlist& circuit) {
  std::uint64_t count = circuit.connections.size() + circuit.nets.size();
  for (const auto& [name, bundle] : circuit.routes) count += bundle.links.size();
  return count;
}

const pm::Netlist* find_circuit(const pm::RecursiveNetlist& netlists, std::string_view name) {
  auto it = netlists.find(name);
  return it == netlists.end() ? nullptr : &it->second;
}

std::string too_large(std::string_view name) {
  return "circuit '" + std::string(name) + "' flattens to more than " + std::to_string(max_flattened_elements) +
         " instances and nets";
}

// One walk over the distinct circuits reachable from the top, before anything is built: finds a
// circuit that contains itself and bounds the size of the flat form (with saturating sums, since a
// hierarchy can multiply past any integer).
std::optional<std::string> check_hierarchy(const pm::RecursiveNetlist& netlists, const pm::Netlist& top,
                                           std::string_view top_name) {
  struct Visit {
    std::string_view name;
    const pm::Netlist* circuit;
    InstanceIterator next;
    std::uint64_t size;
  };
  std::unordered_map<const pm::Netlist*, std::uint64_t> sizes;  // finished circuits
  std::unordered_set<const pm::Netlist*> on_path;
  std::vector<Visit> path;
  path.push_back(Visit{top_name, &top, top.instances.begin(), 0});
  on_path.insert(&top);
  std::uint64_t top_size = 0;
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.circuit->instances.end()) {
      const std::uint64_t size = saturating_add(visit.size, own_net_count(*visit.circuit));
      sizes.emplace(visit.circuit, size);
      on_path.erase(visit.circuit);
      path.pop_back();
      if (path.empty()) {
        top_size = size;
      } else {
        path.back().size = saturating_add(path.back().size, size);
      }
      continue;
    }
    const pm::Instance& instance = (visit.next++)->second;
    auto sub = netlists.find(instance.component);
    if (sub == netlists.end()) {
      visit.size = saturating_add(visit.size, is_expanded_array(instance)
                                                  ? instance.array->columns * instance.array->rows
                                                  : 1);
      continue;
    }
    const pm::Netlist* circuit = &sub->second;
    if (auto done = sizes.find(circuit); done != sizes.end()) {
      visit.size = saturating_add(visit.size, done->second);
      continue;
    }
    if (on_path.contains(circuit)) {
      std::size_t first = 0;
      while (path[first].circuit != circuit) ++first;
      std::string cycle;
      for (std::size_t i = first; i < path.size(); ++i) {
        cycle += path[i].name;
        cycle += " -> ";
      }
      cycle += sub->first;
      return "circuit '" + sub->first + "' contains itself (" + cycle + ")";
    }
    on_path.insert(circuit);
    path.push_back(Visit{sub->first, circuit, circuit->instances.begin(), 0});  // `visit` is stale now
  }
  if (top_size > max_flattened_elements) return too_large(top_name);
  return std::nullopt;
}

using PortRedirects = std::unordered_map<pm::InstancePort, pm::InstancePort, pm::InstancePortHash>;

// One circuit being flattened. Its prefix (the hierarchical name of the circuit's instance and
// "~", empty at the top) is the first `prefix_length` bytes of the walk's shared prefix buffer:
// frames live on a stack, so each one only ever appends to its parent's prefix, and a hierarchy
// of depth d costs O(d) bytes of prefixes instead of O(d^2).
struct Frame {
  const pm::Netlist* circuit;
  std::size_t prefix_length;
  std::string_view name_in_parent;  // the instance that this circuit replaces
  InstanceIterator next;
  // (instance of a sub-circuit, external port of that sub-circuit) -> the flat instance port.
  PortRedirects redirects;
};

struct Walk {
  ExtractedNetlist out;
  std::string prefix;  // shared by all frames, see Frame
  std::vector<Frame> stack;

  std::string flat_name(const Frame& frame, std::string_view name) const {
    std::string text;
    text.reserve(frame.prefix_length + name.size());
    text.append(prefix, 0, frame.prefix_length);
    text += name;
    return text;
  }

  pm::InstancePort resolve(const Frame& frame, const pm::InstancePort& end) const {
    if (auto it = frame.redirects.find(end); it != frame.redirects.end()) return it->second;
    return pm::InstancePort{flat_name(frame, end.instance), end.port};
  }

  void add_leaf(const Frame& frame, const std::string& name, const pm::Instance& instance) {
    expand_instance(out.instances, flat_name(frame, name), instance);
  }

  // The circuit's own nets (connections, then nets, then route links) with redirected ends.
  void add_own_nets(const Frame& frame) {
    const pm::Netlist& circuit = *frame.circuit;
    for (const auto& [p1, p2] : circuit.connections) out.nets.push_back(pm::Net{resolve(frame, p1), resolve(frame, p2)});
    for (const auto& net : circuit.nets) out.nets.push_back(pm::Net{resolve(frame, net.p1), resolve(frame, net.p2)});
    for (const auto& [route, bundle] : circuit.routes)
      for (const auto& [p1, p2] : bundle.links) out.nets.push_back(pm::Net{resolve(frame, p1), resolve(frame, p2)});
  }
};

}  // namespace

std::optional<std::string> check_conversion_size(const pm::Netlist& circuit, std::string_view name) {
  std::uint64_t size = own_net_count(circuit);
  for (const auto& [instance_name, instance] : circuit.instances)
    size = saturating_add(size, is_expanded_array(instance) ? instance.array->columns * instance.array->rows : 1);
  if (size <= max_flattened_elements) return std::nullopt;
  return too_large(name);
}

pm::StringMap<std::string> own_instances(const pm::RecursiveNetlist& netlists, const pm::Netlist& circuit) {
  pm::StringMap<std::string> out;
  out.reserve(circuit.instances.size());
  for (const auto& [name, instance] : circuit.instances) {
    if (find_circuit(netlists, instance.component)) {
      out.insert_or_assign(name, instance.component);
    } else {
      expand_instance(out, name, instance);
    }
  }
  return out;
}

std::expected<ExtractedNetlist, std::string> flatten_recursive(const pm::RecursiveNetlist& netlists,
                                                               std::string_view name) {
  const pm::Netlist* top = find_circuit(netlists, name);
  if (top == nullptr) return ExtractedNetlist{};
  if (auto error = check_hierarchy(netlists, *top, name)) return std::unexpected(std::move(*error));

  Walk walk;
  walk.stack.push_back(Frame{top, 0, std::string_view(), top->instances.begin(), {}});
  while (true) {
    Frame& frame = walk.stack.back();
    if (frame.next != frame.circuit->instances.end()) {
      const auto& [instance_name, instance] = *frame.next++;
      const pm::Netlist* sub = find_circuit(netlists, instance.component);
      if (sub == nullptr) {
        walk.add_leaf(frame, instance_name, instance);
      } else {
        // A sub-circuit once, under the instance's own name: its array, settings and virtual flag play no part.
        walk.prefix.resize(frame.prefix_length);
        walk.prefix += instance_name;
        walk.prefix += '~';
        walk.stack.push_back(Frame{sub, walk.prefix.size(), instance_name, sub->instances.begin(), {}});
      }
      continue;
    }
    walk.add_own_nets(frame);
    if (walk.stack.size() == 1) {
      for (const auto& [port, target] : frame.circuit->ports)
        walk.out.ports.insert_or_assign(port, walk.resolve(frame, target));
      return std::move(walk.out);
    }
    // The circuit's ports become redirects of its instance in the parent.
    Frame& parent = walk.stack[walk.stack.size() - 2];
    for (const auto& [port, target] : frame.circuit->ports)
      parent.redirects.insert_or_assign(pm::InstancePort{std::string(frame.name_in_parent), port},
                                        walk.resolve(frame, target));
    walk.stack.pop_back();
  }
}

}  // namespace kavro
