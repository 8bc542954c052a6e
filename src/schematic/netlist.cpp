/*
 * Converts between an InstancePort and its "instance,port" text, hashes ports for the port maps,
 * and names the default routing strategy of a bundle.
 */
#include "schematic/netlist.hpp"

#include "base/hash.hpp"
#include "serde/utf8.hpp"

namespace kavro::pm {

std::expected<InstancePort, std::string> instance_port_from_str(std::string_view text) {
  // Only the first comma splits, so "a,b,c" reads as instance "a" and port "b,c"; text with no
  // comma at all is rejected.
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    return std::unexpected("Invalid InstancePort format: '" + serde::excerpt(text) + "' (expected 'instance,port')");
  return InstancePort{std::string(serde::trim_white_space(text.substr(0, comma))),
                      std::string(serde::trim_white_space(text.substr(comma + 1)))};
}

std::string to_string(const InstancePort& port) {
  std::string text;
  // Reserved to the exact length: both names plus the one comma.
  text.reserve(port.instance.size() + 1 + port.port.size());
  text += port.instance;
  text += ',';
  text += port.port;
  return text;
}

std::size_t InstancePortHash::operator()(const InstancePort& port) const noexcept {
  // Combined in order, so (a, b) and (b, a) differ.
  return hash_combine(std::hash<std::string_view>{}(port.instance), std::hash<std::string_view>{}(port.port));
}

std::string default_routing_strategy() { return "route_bundle"; }

}  // namespace kavro::pm
