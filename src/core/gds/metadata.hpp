#pragma once
// Port and pin metadata that the vantile layout library writes into the context cell: entries
// "vantile:ports:N", "vantile:pins:N" and "vantile:cross_section:NAME", located by header patterns
// and picked apart field by field. Malformed entries lose fields or are dropped; nothing fails.
// Cross-section entries may sit on any element of the context cell, so they are also read on
// their own into a table shared by all cells.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace kavro {

// Where a port off the 90-degree grid sits, exactly as written ('dcplx_trans').
struct AllAnglePlacement {
  double x_um = 0.0;
  double y_um = 0.0;
  double angle = 0.0;  // direction in degrees, in [0, 360)
  friend bool operator==(const AllAnglePlacement&, const AllAnglePlacement&) = default;
};

// One port of one cell, as written in the metadata (database units).
struct RawPort {
  std::string name;  // never empty
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int32_t rotation = 0;  // degrees
  std::optional<std::int64_t> width;  // from the cross-section table
  std::optional<std::string> port_type;
  std::optional<std::string> cross_section;
  // N of the entry "vantile:ports:N": the library's own numbering, which pins refer to. Empty when
  // the number does not convert.
  std::optional<std::uint64_t> key;
  // Set for a port read from 'dcplx_trans'. The parser leaves x, y and rotation at 0; the layout
  // loader fills them from this placement (rounded) once it knows the database unit.
  std::optional<AllAnglePlacement> all_angle;
  friend bool operator==(const RawPort&, const RawPort&) = default;
};

// One pin: a named group of the cell's ports, by their key numbers N.
struct RawPin {
  std::string name;  // never empty
  std::vector<std::uint64_t> port_indices;
  std::optional<std::string> pin_type;
  friend bool operator==(const RawPin&, const RawPin&) = default;
};

// Cross-section name -> width in database units.
using CrossSectionWidths = std::unordered_map<std::string, std::int64_t>;

// `metadata` is one cell's metadata text: every property value followed by a NUL byte. Invalid
// UTF-8 is replaced by U+FFFD before matching. Always returns a list (possibly empty); the error
// side exists so that a caller can pass a failure on.
//
// Ports come in the order of their key numbers N (stably; entries whose number does not convert
// last). A port's width is its cross-section's width from `metadata` itself, else from `shared`.
Result<std::vector<RawPort>> parse_ports_from_properties(std::string_view metadata,
                                                         const CrossSectionWidths& shared = {});
// Adds the cross-section widths found in `metadata` to `widths`, a later entry replacing an
// earlier one of the same name.
void read_cross_section_widths(std::string_view metadata, CrossSectionWidths& widths);
std::vector<RawPin> parse_pins_from_properties(std::string_view metadata);

}  // namespace kavro
