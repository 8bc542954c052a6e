// libFuzzer target: arbitrary bytes as one cell's vantile metadata text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gds/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ports = kavro::parse_ports_from_properties(text);
  if (!ports) __builtin_trap();  // the port reader never fails
  for (const kavro::RawPort& port : *ports) {
    if (port.name.empty()) __builtin_trap();
  }
  for (const kavro::RawPin& pin : kavro::parse_pins_from_properties(text)) {
    if (pin.name.empty()) __builtin_trap();
  }
  return 0;
}
