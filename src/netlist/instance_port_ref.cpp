#include "netlist/instance_port_ref.hpp"

#include <utility>

namespace kavro {

InstancePortRef instance_port_ref_from_group(std::string instance, std::vector<std::string> ports) {
  if (ports.size() == 1) return pm::InstancePort{std::move(instance), std::move(ports.front())};
  return InstancePorts{std::move(instance), std::move(ports)};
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
  return std::visit([](const auto& value) { return to_string(value); }, ref);
}

std::size_t InstancePortsHash::operator()(const InstancePorts& ports) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(ports.instance);
  for (const auto& port : ports.ports) h ^= std::hash<std::string_view>{}(port) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  // The count keeps ("a", []) and ("a", [""]) apart.
  return h ^ (ports.ports.size() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace kavro
