/*
 * Parses and prints "instance,port" text and hashes instance ports. Parsing splits at a comma and
 * trims whitespace, including a set of multi-byte UTF-8 whitespace characters, from both halves.
 */
#include "pm_netlist/netlist.hpp"

namespace kavro::pm {

namespace {

// Length of the whitespace character (Unicode White_Space) that starts at `text[0]`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  // Reading past the end gives 0, which matches no case, so a truncated multi-byte sequence counts
  // as no whitespace and nothing outside the view is read.
  auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  if (c == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Length of the whitespace character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  // Widths are tried from 1 to 3, and the first suffix that forms exactly one whole whitespace
  // character wins.
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    std::string_view tail = text.substr(text.size() - width);
    if (leading_space(tail) == width) return width;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::expected<InstancePort, std::string> instance_port_from_str(std::string_view text) {
  // Only the first comma splits, so "a,b,c" gives instance "a" and port "b,c".
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    return std::unexpected("Invalid InstancePort format: '" + std::string(text) + "' (expected 'instance,port')");
  // Both halves are trimmed independently, so " a , b " gives instance "a" and port "b".
  return InstancePort{std::string(trim(text.substr(0, comma))), std::string(trim(text.substr(comma + 1)))};
}

std::string to_string(const InstancePort& port) {
  std::string text;
  // Reserving the exact final length (both parts plus the comma) avoids any reallocation while
  // appending.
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
