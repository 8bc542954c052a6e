#pragma once
// What the GDS and metadata fuzz targets do with one input, shared with the replay tests so a
// kept input is checked exactly as the fuzzer checked it. `fail(what)` reports a broken promise
// (the fuzz targets trap, the tests record a failure).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gds/layout.hpp"
#include "core/gds/metadata.hpp"

namespace kavro::fuzz {

// Decodes every element the reader accepted (the views must stay inside the buffer) and checks
// each structure's element count. Returns a value folded from all that was read, so nothing is
// optimised away.
template <class Fail>
std::int64_t walk_elements(const GdsLibrary& library, Fail fail) {
  std::int64_t sink = 0;
  for (const GdsStructure& s : library.structures) {
    std::size_t count = 0;
    for (const GdsElement& e : elements(s)) {
      ++count;
      for (const GdsPoint p : e.points) sink += p.x ^ p.y;
      for (const GdsProperty p : e.properties) sink += p.attribute + static_cast<std::int64_t>(p.value.size());
      sink += static_cast<std::int64_t>(e.sname.size() + e.text.size());
    }
    if (count != s.element_count) fail("element count differs from what the reader validated");
  }
  return sink;
}

// Reads the bytes, walks the elements, builds the layout model (arrays kept small enough for the
// fuzzer's memory limit) and asks it every question. True when the layout loaded.
template <class Fail>
bool exercise_gds(std::string_view bytes, Fail fail) {
  auto library = read_gds_bytes(bytes);
  if (!library) {
    if (display(library.error()).empty()) fail("empty error text");
    return false;
  }
  std::int64_t sink = walk_elements(*library, fail);
  auto layout = GdsData::from_library(std::move(*library), std::uint64_t{1} << 16);
  if (!layout) return false;
  (void)layout->top_cell_name();
  (void)layout->component_ports();
  (void)layout->pin_equivalent_ports();
  for (const auto& [name, cell] : layout->cells) {
    for (const GdsInstanceRef& inst : cell.instances) {
      sink += static_cast<std::int64_t>(inst.name.size() + inst.cell_name.size());
      if (!inst.name.empty()) sink += inst.name.front() + inst.name.back();
    }
  }
  for (const auto& [cell, ports] : layout->cell_ports)
    for (const RawPort& p : ports)
      if (p.name.empty()) fail("port without a name");
  volatile std::int64_t keep = sink;
  (void)keep;
  return true;
}

// One cell's metadata text: the port reader never fails, nothing comes back without a name, and an
// all-angle port is finite with its direction in [0, 360).
template <class Fail>
void exercise_metadata(std::string_view text, Fail fail) {
  const auto ports = parse_ports_from_properties(text);
  if (!ports) {
    fail("the port reader failed");
    return;
  }
  for (const RawPort& port : *ports) {
    if (port.name.empty()) fail("port without a name");
    if (const auto& at = port.all_angle;
        at && !(std::isfinite(at->x_um) && std::isfinite(at->y_um) && at->angle >= 0.0 && at->angle < 360.0)) {
      fail("all-angle port placed off the plane or turned out of [0, 360)");
    }
  }
  for (const RawPin& pin : parse_pins_from_properties(text))
    if (pin.name.empty()) fail("pin without a name");
}

}  // namespace kavro::fuzz
