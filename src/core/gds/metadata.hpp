#pragma once
// Port and pin metadata that the vantile layout library writes into the context cell: entries
// "vantile:ports:N", "vantile:pins:N" and "vantile:cross_section:NAME", located by header patterns
// and picked apart field by field. Malformed entries lose fields or are dropped; nothing fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kavro {

// One port of one cell, as written in the metadata (database units).
struct RawPort {
  std::string name;  // never empty
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int32_t rotation = 0;  // degrees
  std::optional<std::int64_t> width;  // from the cross-section table
  std::optional<std::string> port_type;
  std::optional<std::string> cross_section;
  friend bool operator==(const RawPort&, const RawPort&) = default;
};

// One pin: a named group of the cell's ports, by position in the cell's RawPort list.
struct RawPin {
  std::string name;  // never empty
  std::vector<std::uint64_t> port_indices;
  std::optional<std::string> pin_type;
  friend bool operator==(const RawPin&, const RawPin&) = default;
};

// `metadata` is one cell's metadata text: every property value followed by a NUL byte. Invalid
// UTF-8 is replaced by U+FFFD before matching. Always returns a list (possibly empty); the error
// side exists so that a caller can pass a failure on.
Result<std::vector<RawPort>> parse_ports_from_properties(std::string_view metadata);
std::vector<RawPin> parse_pins_from_properties(std::string_view metadata);

}  // namespace kavro
