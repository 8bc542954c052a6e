#include "netlist/flatten.hpp"

#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/hierarchical_name.hpp"
#include "base/instance_limit.hpp"
#include "base/saturating.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

using InstanceIterator = pm::StringMap<pm::Instance>::const_iterator;

// What a circuit flattens to, counted before anything is built (saturating: a hierarchy can
// multiply past any integer), with its largest instance for the message.
struct FlatSize {
  std::uint64_t instances = 0;
  std::uint64_t nets = 0;
  std::string_view largest;  // the instance that contributes the most instances
  std::uint64_t largest_count = 0;

  void add_instance(std::string_view name, std::uint64_t count) {
    instances = saturating_add(instances, count);
    if (count > largest_count) {
      largest = name;
      largest_count = count;
    }
  }
};

std::uint64_t own_net_count(const pm::Netlist& circuit) {
  std::uint64_t count = circuit.connections.size() + circuit.nets.size();
  for (const auto& [name, bundle] : circuit.routes) count = saturating_add(count, bundle.links.size());
  return count;
}

const pm::Netlist* find_circuit(const pm::RecursiveNetlist& netlists, std::string_view name) {
  auto it = netlists.find(name);
  return it == netlists.end() ? nullptr : &it->second;
}

std::string count_text(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  return count == std::numeric_limits<std::uint64_t>::max() ? digits + " or more" : digits;
}

// The refusal of a circuit too large to expand, or nullopt when it fits.
std::optional<std::string> size_error(std::string_view name, const FlatSize& size, std::uint64_t max_instances) {
  if (size.instances > max_instances) {
    std::string text = "circuit '" + serde::excerpt(name) + "' expands to " + count_text(size.instances) + " instances";
    if (!size.largest.empty())
      text += " (instance '" + serde::excerpt(size.largest) + "' alone to " + count_text(size.largest_count) + ")";
    return text + ", " + instance_limit_text(max_instances);
  }
  const std::uint64_t max_nets = saturating_multiply(max_instances, kMaxNetsPerInstance);
  if (size.nets > max_nets) {
    return "circuit '" + serde::excerpt(name) + "' expands to " + count_text(size.nets) + " nets, " +
           instance_limit_text(max_instances) + " allows at " + std::to_string(kMaxNetsPerInstance) +
           " nets per instance";
  }
  return std::nullopt;
}

// One walk over the distinct circuits reachable from the top, before anything is built: finds a
// circuit that contains itself and bounds the size of the flat form.
std::optional<std::string> check_hierarchy(const pm::RecursiveNetlist& netlists, const pm::Netlist& top,
                                           std::string_view top_name, std::uint64_t max_instances) {
  struct Visit {
    std::string_view name;
    const pm::Netlist* circuit;
    InstanceIterator next;
    FlatSize size;
    std::string_view instance_in_parent;
  };
  std::unordered_map<const pm::Netlist*, FlatSize> sizes;  // finished circuits
  std::unordered_set<const pm::Netlist*> on_path;
  std::vector<Visit> path;
  path.push_back(Visit{top_name, &top, top.instances.begin(), {}, {}});
  on_path.insert(&top);
  FlatSize top_size;
  // A sub-circuit's flat form adds its instances and nets to the instance that places it.
  const auto add_sub = [](Visit& parent, std::string_view instance, const FlatSize& sub) {
    parent.size.add_instance(instance, sub.instances);
    parent.size.nets = saturating_add(parent.size.nets, sub.nets);
  };
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.circuit->instances.end()) {
      FlatSize size = visit.size;
      size.nets = saturating_add(size.nets, own_net_count(*visit.circuit));
      sizes.emplace(visit.circuit, size);
      on_path.erase(visit.circuit);
      const std::string_view instance = visit.instance_in_parent;
      path.pop_back();
      if (path.empty()) {
        top_size = size;
      } else {
        add_sub(path.back(), instance, size);
      }
      continue;
    }
    const auto& [instance_name, instance] = *visit.next++;
    auto sub = netlists.find(instance.component);
    if (sub == netlists.end()) {
      visit.size.add_instance(instance_name, expanded_count(instance));
      continue;
    }
    const pm::Netlist* circuit = &sub->second;
    if (auto done = sizes.find(circuit); done != sizes.end()) {
      add_sub(visit, instance_name, done->second);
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
      return "circuit '" + serde::excerpt(sub->first) + "' contains itself (" + serde::excerpt(cycle) + ")";
    }
    on_path.insert(circuit);
    // `visit` is stale after this.
    path.push_back(Visit{sub->first, circuit, circuit->instances.begin(), {}, instance_name});
  }
  return size_error(top_name, top_size, max_instances);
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

std::expected<void, ParseError> check_conversion_size(const pm::Netlist& circuit, std::string_view name,
                                                      std::uint64_t max_instances) {
  FlatSize size;
  size.nets = own_net_count(circuit);
  for (const auto& [instance_name, instance] : circuit.instances) size.add_instance(instance_name, expanded_count(instance));
  if (auto error = size_error(name, size, max_instances)) return std::unexpected(ParseError{std::move(*error)});
  return {};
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

std::expected<ExtractedNetlist, ParseError> flatten_recursive(const pm::RecursiveNetlist& netlists,
                                                              std::string_view name, std::uint64_t max_instances) {
  const pm::Netlist* top = find_circuit(netlists, name);
  if (top == nullptr) return ExtractedNetlist{};
  if (auto error = check_hierarchy(netlists, *top, name, max_instances))
    return std::unexpected(ParseError{std::move(*error)});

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
        push_hierarchy_level(walk.prefix, instance_name);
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
