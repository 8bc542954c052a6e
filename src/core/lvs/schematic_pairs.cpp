/*
 * Answers whether the schematic joins two ports, using one lookup per port.
 * build_schematic_net_pairs runs union-find over the two-pin nets, then stores each port's root,
 * so two ports share a net exactly when their stored values are equal. has_equivalent_in_schematic
 * builds on this: it expands each port into its equivalent-port group and asks the pair lookup for
 * every combination.
 */
#include "core/lvs/schematic_pairs.hpp"

#include <algorithm>

#include "base/union_find.hpp"

namespace kavro {

// A port never pairs with itself, and a port that appears in no net pairs with nothing.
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

// Ports get ids in the order they are first met. The map's size before add equals the new id, so
// map values and union-find elements stay aligned. For example, nets (A.o, B.i) and (B.i, C.i)
// give ids 0, 1 and 2, and all three end in one class.
SchematicNetPairs build_schematic_net_pairs(const std::vector<pm::Net>& nets) {
  // Which root a class ends with does not matter, only the classes.
  SchematicNetPairs pairs;
  auto& index = pairs.net_of;
  index.reserve(2 * nets.size());
  UnionFind sets;
  auto id = [&](const pm::InstancePort& port) {
    auto [it, added] = index.try_emplace(port, sets.size());
    if (added) sets.add();
    return it->second;
  };
  for (const auto& net : nets) sets.unite(id(net.p1), id(net.p2));
  // The port's own index becomes its class.
  for (auto& [port, i] : index) i = sets.find(i);
  return pairs;
}

// The groups are scanned in order and the first matching group wins. The returned list includes
// port itself, so callers can treat both cases as one list.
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

// Tries every pairing of the two groups while keeping the instances fixed. With a's group {o1, o2}
// and b's group {i}, it checks (o1, i) and (o2, i). x and y are built once, and only their ports
// change.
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

}  // namespace kavro
