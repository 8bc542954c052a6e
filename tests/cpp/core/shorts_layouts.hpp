#pragma once
// Small layouts for the short-detection tests: cells of rectangles on layers, named placements in
// a top cell, and hand-made extracted netlists (database unit 1 nm, so 1000 units = 1 um).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/gds/layout.hpp"
#include "gds_test_writer.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro::pm {
inline void PrintTo(const InstancePort& port, std::ostream* os) { *os << to_string(port); }
}  // namespace kavro::pm

namespace kavro::test {

struct Rect {
  std::int16_t layer;
  std::int16_t datatype;
  std::int32_t x, y, w, h;
};

struct Cell {
  std::string name;
  std::vector<Rect> rects;
};

// A placement in the top cell, named by property 0.
inline Ref placed(std::string name, std::string cell, std::int32_t x = 0, std::int32_t y = 0,
                  std::optional<Transform> transform = std::nullopt) {
  return Ref{std::move(cell), x, y, transform, {{0, std::move(name)}}};
}

inline GdsData load_gds(const std::string& bytes) {
  auto lib = read_gds_bytes(bytes);
  EXPECT_TRUE(lib) << display(lib.error());
  auto data = GdsData::from_library(std::move(*lib));
  EXPECT_TRUE(data) << display(data.error());
  return std::move(*data);
}

// Leaf cells, then "top" with the placements and its own rectangles; `extra` writes more structures.
inline GdsData layout(const std::vector<Cell>& cells, const std::vector<Ref>& top, const std::vector<Rect>& own = {},
                      const std::function<void(GdsWriter&)>& extra = {}) {
  GdsWriter w;
  w.header();
  for (const auto& cell : cells) {
    w.begin_structure(cell.name);
    for (const auto& r : cell.rects) w.rectangle(r.layer, r.datatype, r.x, r.y, r.w, r.h);
    w.end_structure();
  }
  if (extra) extra(w);
  w.begin_structure("top");
  for (const auto& ref : top) w.sref(ref);
  for (const auto& r : own) w.rectangle(r.layer, r.datatype, r.x, r.y, r.w, r.h);
  w.end_structure().end_library();
  return load_gds(w.bytes);
}

inline ExtractedNetlist netlist(const std::vector<std::pair<std::string, std::string>>& instances,
                                const std::vector<std::pair<pm::InstancePort, pm::InstancePort>>& nets = {}) {
  ExtractedNetlist n;
  for (const auto& [name, component] : instances) n.instances[name] = component;
  for (const auto& [a, b] : nets) n.nets.push_back({a, b});
  return n;
}

}  // namespace kavro::test
