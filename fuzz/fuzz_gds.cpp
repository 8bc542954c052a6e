// libFuzzer target: arbitrary bytes through the GDSII reader and the layout model.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gds/layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto library = kavro::read_gds_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!library) return 0;
  // Decode every element the reader accepted; the element views must stay inside the buffer.
  std::int64_t sink = 0;
  for (const kavro::GdsStructure& s : library->structures) {
    std::size_t count = 0;
    for (const kavro::GdsElement& e : kavro::elements(s)) {
      ++count;
      for (const kavro::GdsPoint p : e.points) sink += p.x ^ p.y;
      for (const kavro::GdsProperty p : e.properties) sink += p.attribute + static_cast<std::int64_t>(p.value.size());
      sink += static_cast<std::int64_t>(e.sname.size() + e.text.size());
    }
    if (count != s.element_count) __builtin_trap();
  }
  // Keep array expansion small enough for the fuzzer's memory limit.
  auto layout = kavro::GdsData::from_library(std::move(*library), std::uint64_t{1} << 16);
  if (!layout) return 0;
  (void)layout->top_cell_name();
  (void)layout->component_ports();
  (void)layout->pin_equivalent_ports();
  for (const auto& [name, cell] : layout->cells) {
    for (const kavro::GdsInstanceRef& inst : cell.instances) {
      sink += static_cast<std::int64_t>(inst.name.size() + inst.cell_name.size());
      if (!inst.name.empty()) sink += inst.name.front() + inst.name.back();
    }
  }
  for (const auto& [cell, ports] : layout->cell_ports) {
    for (const kavro::RawPort& p : ports) {
      if (p.name.empty()) __builtin_trap();
    }
  }
  volatile std::int64_t keep = sink;
  (void)keep;
  return 0;
}
