// libFuzzer target: arbitrary bytes as a cell's settings or info text (KLayout variant text).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/gds/variant_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kavro::parse_variant_text(text);
  if (!parsed) {
    // A failure says where reading stopped, inside the text or just after it.
    const auto* error = std::get_if<kavro::ParseError>(&parsed.error());
    if (!error || error->message.empty() || error->mark.line != 1 || error->mark.column == 0 ||
        error->mark.column > size + 1)
      __builtin_trap();
  }
  return 0;
}
