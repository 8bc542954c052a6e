/*
 * Switches instance-port references between the single-port and port-group forms, expands either
 * form into single ports, and renders and hashes them. Expansion, text and hashing all keep the
 * group's port order, so groups that differ only in order stay distinct.
 */
#include "netlist/instance_port_ref.hpp"

#include <utility>

#include "base/hash.hpp"

namespace kavro {

InstancePortRef instance_port_ref_from_group(std::string instance, std::vector<std::string> ports) {
  if (ports.size() == 1) return pm::InstancePort{std::move(instance), std::move(ports.front())};
  return InstancePorts{std::move(instance), std::move(ports)};
}

std::vector<pm::InstancePort> expand_port_ref(const InstancePortRef& reference) {
  // A single reference expands to a one-element vector holding a copy of it.
  if (const auto* single = std::get_if<pm::InstancePort>(&reference)) return {*single};
  const auto& group = std::get<InstancePorts>(reference);
  std::vector<pm::InstancePort> ports;
  ports.reserve(group.ports.size());
  // Each element repeats the group's instance name, so ("pad1", [e1, e2]) expands to pad1,e1 then
  // pad1,e2.
  for (const auto& port : group.ports) ports.push_back(pm::InstancePort{group.instance, port});
  return ports;
}

std::string to_string(const InstancePorts& ports) {
  std::string text = ports.instance;
  text += ",{";
  for (std::size_t i = 0; i < ports.ports.size(); ++i) {
    if (i > 0) text += ',';
    text += ports.ports[i];
  }
  text += '}';
  return text;
}

std::string to_string(const InstancePortRef& ref) {
  // For the single form the call resolves to pm::to_string through argument-dependent lookup. For
  // the group form it resolves to the overload above.
  return std::visit([](const auto& value) { return to_string(value); }, ref);
}

std::size_t InstancePortsHash::operator()(const InstancePorts& ports) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(ports.instance);
  // Ports are folded in sequence, which matches operator== comparing them in order.
  for (const auto& port : ports.ports) h = hash_combine(h, std::hash<std::string_view>{}(port));
  // The count keeps ("a", []) and ("a", [""]) apart.
  return hash_combine(h, ports.ports.size());
}

}  // namespace kavro
