#pragma once
// A loaded layout: the GDSII library, a per-cell model of named instance placements, and the
// vantile port and pin metadata of the context cell.
//
// Lifetime: GdsInstanceRef::name and ::cell_name are views into the file bytes (held by `library`)
// or into the generated-name store (held by `names`). They stay valid while the GdsData, or any
// copy of it, is alive; copy the text into a std::string to keep it longer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/component_ports.hpp"
#include "base/error.hpp"
#include "core/gds/gds_reader.hpp"
#include "core/gds/metadata.hpp"
#include "base/instance_limit.hpp"

namespace kavro {

// The structure that carries per-cell metadata rather than design content.
inline constexpr std::string_view kContextCellName = "$$$CONTEXT_INFO$$$";

// Hash for string-keyed maps that also takes string_view lookups.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

using CellPortMap = StringMap<std::vector<RawPort>>;
using CellPinMap = StringMap<std::vector<RawPin>>;

// Append-only storage for generated instance names; views into it never move.
struct GdsNameStore {
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free = nullptr;
  std::size_t left = 0;

  std::string_view add(std::string_view text);
};

// One placement of a cell inside another (database units).
struct GdsInstanceRef {
  std::string_view name;       // instance name
  std::string_view cell_name;  // referenced cell, exactly as in the file
  std::int64_t x = 0;
  std::int64_t y = 0;
  double rotation = 0.0;       // degrees, counter-clockwise
  double magnification = 1.0;
  bool mirror = false;         // about the x axis, before the rotation
};

struct GdsCellData {
  std::string name;
  std::vector<GdsInstanceRef> instances;  // element order; arrays expanded column by column
};

struct GdsData {
  GdsLibrary library;
  StringMap<GdsCellData> cells;  // every structure except the context cell
  CellPortMap cell_ports;        // only cells with at least one port; each cell's in key order
  CellPinMap cell_pins;          // only cells with at least one pin
  double dbu_um = 0.0;           // micrometres per database unit
  std::shared_ptr<GdsNameStore> names = std::make_shared<GdsNameStore>();
  std::string path;  // the file it was read from, for messages; empty when built from bytes

  // GdsError on any reader failure, and when the cells place more than `max_instances` instances
  // together (an array reference counts one per element), checked before any is built.
  static Result<GdsData> load(const std::string& path, std::uint64_t max_instances = kDefaultMaxInstances);
  // Builds the model from a library already read, bounded as `load` is.
  static Result<GdsData> from_library(GdsLibrary library, std::uint64_t max_instances = kDefaultMaxInstances);

  // The cell checked as the top when several cells are referenced by none: set by the caller that
  // chooses (see choose_top_cell); empty means the first of them in file order.
  std::string chosen_top_cell;

  // The chosen top cell, else the first cell no other cell references, in file order.
  std::optional<std::string_view> top_cell_name() const;
  // Every cell no other cell references, in file order (cells not read from the file last).
  std::vector<std::string_view> top_cell_names() const;
  const GdsCellData* get_cell(std::string_view name) const;
  const std::vector<RawPort>* get_cell_ports(std::string_view name) const;
  // Component name (simplified cell name) -> port names.
  ComponentPorts component_ports() const;
  // (component, port names) for every pin that groups at least two existing ports (named by key
  // number N; numbers naming no port are dropped).
  std::vector<std::pair<std::string, std::vector<std::string>>> pin_equivalent_ports() const;
};

// Adds the cross-section widths on every element of one context structure to `widths`, in
// element order (a later entry replaces an earlier one).
void read_context_cross_sections(const GdsStructure& context, CrossSectionWidths& widths);
// Reads the metadata of every reference in one context structure into the two maps. A port whose
// cross-section its own reference does not define takes the width from `shared_widths`.
Result<void> parse_context_info(const GdsStructure& context, CellPortMap& cell_ports, CellPinMap& cell_pins,
                                const CrossSectionWidths& shared_widths = {});
// The cell model of one structure; generated instance names go to `names`.
GdsCellData parse_struct(const GdsStructure& structure, GdsNameStore& names);

}  // namespace kavro
