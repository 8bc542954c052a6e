#include "schematic/netlist.hpp"

#include "serde/utf8.hpp"

namespace kavro::pm {

std::expected<InstancePort, std::string> instance_port_from_str(std::string_view text) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    return std::unexpected("Invalid InstancePort format: '" + serde::excerpt(text) + "' (expected 'instance,port')");
  return InstancePort{std::string(serde::trim_white_space(text.substr(0, comma))),
                      std::string(serde::trim_white_space(text.substr(comma + 1)))};
}

std::string to_string(const InstancePort& port) {
  std::string text;
  text.reserve(port.instance.size() + 1 + port.port.size());
  text += port.instance;
  text += ',';
  text += port.port;
  return text;
}

std::size_t InstancePortHash::operator()(const InstancePort& port) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(port.instance);
  // Mix in the port (boost::hash_combine), so (a, b) and (b, a) differ.
  return h ^ (std::hash<std::string_view>{}(port.port) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::string default_routing_strategy() { return "route_bundle"; }

}  // namespace kavro::pm
