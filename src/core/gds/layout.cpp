/*
 * Turns a read GDSII library into the layout model. The placement count is checked against the
 * limit first. Next come the cross-section widths of every context structure, then the port and
 * pin metadata of their references, and all-angle ports are rounded to the grid. Last, each
 * remaining structure becomes a cell model of named placements. Widths are gathered before any
 * port is parsed because a port may take its width from any context structure. The query methods
 * then find top cells in file order, look up cells and ports, and group ports that pins declare
 * equivalent.
 */
#include "core/gds/layout.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/cell_name.hpp"
#include "base/rounding.hpp"
#include "base/saturating.hpp"
#include "serde/utf8.hpp"

namespace kavro {
namespace {

// Generated names are packed into 1 MiB blocks; a name longer than that gets a block of exactly
// its own size.
constexpr std::size_t kNameBlockSize = std::size_t{1} << 20;

void append_int(std::string& out, std::int64_t value) {
  // 24 bytes hold any int64 in decimal (at most 20 characters with the sign), so to_chars cannot
  // run short and result.ptr marks the end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Degrees to a 32-bit integer the way a saturating cast does: toward zero, NaN to 0.
std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// "{cell}_{x}_{y}" plus "_r{rotation}" for a non-zero angle and "_m" when mirrored.
void generated_name(std::string& out, std::string_view cell, std::int64_t x, std::int64_t y, double rotation,
                    bool mirror) {
  // assign discards what the reused buffer held. For example, cell "via" at (100, -50), rotated 90
  // and mirrored, gives "via_100_-50_r90_m". A rotation of 45.7 gives "_r45", and 0.5 gives "_r0".
  out.assign(cell);
  out += '_';
  append_int(out, x);
  out += '_';
  append_int(out, y);
  if (rotation != 0.0) {
    out += "_r";
    append_int(out, saturate_to_i32(rotation));
  }
  if (mirror) out += "_m";
}

// The first property with attribute number 0 names the instance; nullopt makes the caller generate
// a name.
std::optional<std::string_view> name_property(const GdsElement& element) {
  for (const GdsProperty property : element.properties) {
    if (property.attribute == 0) return property.value;
  }
  return std::nullopt;
}

// Without a transform the defaults stay: rotation 0, magnification 1, no mirror. The caller fills
// in position and name.
GdsInstanceRef placement(const GdsElement& element) {
  GdsInstanceRef ref;
  ref.cell_name = element.sname;
  if (element.transform) {
    ref.rotation = element.transform->angle.value_or(0.0);
    ref.magnification = element.transform->magnification.value_or(1.0);
    ref.mirror = element.transform->reflection;
  }
  return ref;
}

GdsError gds_error(std::string text) { return GdsError{std::move(text)}; }

// The metadata text of one element: each property value followed by a NUL.
void metadata_text(const GdsElement& element, std::string& text) {
  // The buffer is reused across elements, hence the clear; the NUL after each value lets the
  // metadata parser end an entry at its own property value.
  text.clear();
  for (const GdsProperty property : element.properties) {
    text += property.value;
    text += '\0';
  }
}

// Grid position and whole-degree rotation of each all-angle port, for the readers that work in
// database units (short detection, equivalent ports); the extractor places the exact values.
void round_all_angle_ports(CellPortMap& cell_ports, double dbu_um) {
  for (auto& [cell, ports] : cell_ports) {
    for (RawPort& port : ports) {
      if (!port.all_angle) continue;
      // For example, 1.5 µm with 0.001 µm per unit gives 1500.
      port.x = round_saturating(port.all_angle->x_um / dbu_um);
      port.y = round_saturating(port.all_angle->y_um / dbu_um);
      // The angle is in [0, 360), so the rounded value always fits.
      port.rotation = static_cast<std::int32_t>(std::round(port.all_angle->angle)) % 360;
    }
  }
}

}  // namespace

std::string_view GdsNameStore::add(std::string_view text) {
  // A name that does not fit starts a new block and abandons the rest of the old one; blocks are
  // never moved, so earlier views stay valid.
  if (text.size() > left) {
    const std::size_t size = std::max(kNameBlockSize, text.size());
    blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    free = blocks.back().get();
    left = size;
  }
  // Empty text is not copied, so a null `free` before the first block is never handed to memcpy.
  if (!text.empty()) std::memcpy(free, text.data(), text.size());
  const std::string_view stored(free, text.size());
  free += text.size();
  left -= text.size();
  return stored;
}

GdsCellData parse_struct(const GdsStructure& structure, GdsNameStore& names) {
  GdsCellData cell;
  cell.name = std::string(structure.name);
  // These are the same counts check_placed_instances summed, so the vector is sized once.
  cell.instances.reserve(structure.reference_count + structure.array_instance_count);
  // Reused for every generated name; names.add copies it into the store before the next overwrite.
  std::string text;
  for (const GdsElement& element : elements(structure)) {
    if (element.kind == GdsElementKind::Sref) {
      GdsInstanceRef ref = placement(element);
      const GdsPoint at = element.points[0];
      ref.x = at.x;
      ref.y = at.y;
      if (const auto name = name_property(element)) {
        ref.name = *name;
      } else {
        generated_name(text, ref.cell_name, ref.x, ref.y, ref.rotation, ref.mirror);
        ref.name = names.add(text);
      }
      cell.instances.push_back(ref);
    } else if (element.kind == GdsElementKind::Aref) {
      const std::int64_t columns = element.columns;
      const std::int64_t rows = element.rows;
      // An array with no columns or no rows places nothing.
      if (columns < 1 || rows < 1) continue;
      const GdsPoint p0 = element.points[0], p1 = element.points[1], p2 = element.points[2];
      // p1 is the corner after all columns and p2 the corner after all rows, so dividing gives the
      // pitch. With p0 (0,0), p1 (300,0) and 3 columns, column_dx is 100. The 64-bit difference
      // cannot overflow, and division truncates toward zero.
      const std::int64_t column_dx = (std::int64_t{p1.x} - p0.x) / columns;
      const std::int64_t column_dy = (std::int64_t{p1.y} - p0.y) / columns;
      const std::int64_t row_dx = (std::int64_t{p2.x} - p0.x) / rows;
      const std::int64_t row_dy = (std::int64_t{p2.y} - p0.y) / rows;
      GdsInstanceRef ref = placement(element);
      std::string base;
      // Even a named array stores one name per element, base plus "<c.r>", e.g. "via_0_0<2.1>".
      if (const auto name = name_property(element)) {
        base = *name;
      } else {
        generated_name(base, ref.cell_name, p0.x, p0.y, ref.rotation, ref.mirror);
      }
      for (std::int64_t c = 0; c < columns; ++c) {
        for (std::int64_t r = 0; r < rows; ++r) {
          // With column_dx 100 and row_dy 100, element c=2, r=1 lands at (200, 100).
          ref.x = p0.x + c * column_dx + r * row_dx;
          ref.y = p0.y + c * column_dy + r * row_dy;
          text.assign(base);
          text += '<';
          append_int(text, c);
          text += '.';
          append_int(text, r);
          text += '>';
          ref.name = names.add(text);
          cell.instances.push_back(ref);
        }
      }
    }
  }
  return cell;
}

void read_context_cross_sections(const GdsStructure& context, CrossSectionWidths& widths) {
  std::string text;
  for (const GdsElement& element : elements(context)) {
    // Elements without properties carry no widths.
    if (element.properties.empty()) continue;
    metadata_text(element, text);
    read_cross_section_widths(text, widths);
  }
}

Result<void> parse_context_info(const GdsStructure& context, CellPortMap& cell_ports, CellPinMap& cell_pins,
                                const CrossSectionWidths& shared_widths) {
  std::string text;
  for (const GdsElement& element : elements(context)) {
    // Only references carry port and pin metadata, keyed by the referenced cell. A later reference
    // to the same cell replaces the earlier entry. Empty results add nothing, and the first port
    // error aborts the load.
    if (element.kind != GdsElementKind::Sref) continue;
    metadata_text(element, text);
    auto ports = parse_ports_from_properties(text, shared_widths);
    if (!ports) return std::unexpected(ports.error());
    if (!ports->empty()) cell_ports.insert_or_assign(std::string(element.sname), std::move(*ports));
    auto pins = parse_pins_from_properties(text);
    if (!pins.empty()) cell_pins.insert_or_assign(std::string(element.sname), std::move(pins));
  }
  return {};
}

namespace {

// The placements of all cells together, counted from the reader's totals before any is built.
Result<void> check_placed_instances(const GdsLibrary& library, std::uint64_t max_instances, std::string_view path) {
  std::uint64_t placed = 0;
  for (const GdsStructure& s : library.structures) {
    if (s.name == kContextCellName) continue;
    // Saturating sums clamp at the maximum instead of wrapping, so the limit comparison stays
    // correct. The error names the first structure whose total crosses the limit.
    placed = saturating_add(placed, saturating_add(s.reference_count, s.array_instance_count));
    if (placed > max_instances) {
      // The file is named only when there is a path.
      std::string where = path.empty() ? std::string() : " of '" + std::string(path) + "'";
      return std::unexpected(gds_error(
          "structure '" + serde::excerpt(s.name) + "' at byte " + std::to_string(s.offset) + where +
          " brings the number of placed instances to " + std::to_string(placed) +
          " (array references count one per element), " + instance_limit_text(max_instances)));
    }
  }
  return {};
}

Result<GdsData> build_layout(GdsLibrary library, std::uint64_t max_instances, std::string_view path) {
  if (auto fits = check_placed_instances(library, max_instances, path); !fits) return std::unexpected(fits.error());

  GdsData data;
  // Metres to micrometres: 1e-9 m per unit gives 0.001.
  data.dbu_um = library.dbu_in_meters * 1000000.0;
  CrossSectionWidths widths;
  for (const GdsStructure& s : library.structures) {
    if (s.name == kContextCellName) read_context_cross_sections(s, widths);
  }
  for (const GdsStructure& s : library.structures) {
    if (s.name != kContextCellName) continue;
    if (auto done = parse_context_info(s, data.cell_ports, data.cell_pins, widths); !done) {
      return std::unexpected(done.error());
    }
  }
  // Rounding needs dbu_um, so it follows the metadata and precedes the cells.
  round_all_angle_ports(data.cell_ports, data.dbu_um);
  for (const GdsStructure& s : library.structures) {
    if (s.name == kContextCellName) continue;
    // A repeated structure name keeps the later one.
    data.cells.insert_or_assign(std::string(s.name), parse_struct(s, *data.names));
  }
  // Moved last; until now the structures are read in place.
  data.library = std::move(library);
  return data;
}

}  // namespace

Result<GdsData> GdsData::load(const std::string& path, std::uint64_t max_instances) {
  auto library = read_gds(path);
  if (!library) return std::unexpected(library.error());
  auto data = build_layout(std::move(*library), max_instances, path);
  // The path is recorded only on success.
  if (data) data->path = path;
  return data;
}

Result<GdsData> GdsData::from_library(GdsLibrary library, std::uint64_t max_instances) {
  // No path, so error messages name no file.
  return build_layout(std::move(library), max_instances, {});
}

std::optional<std::string_view> GdsData::top_cell_name() const {
  // A chosen name counts only if it names an existing cell; otherwise the first unreferenced cell
  // is used.
  if (!chosen_top_cell.empty() && cells.contains(chosen_top_cell)) return std::string_view(chosen_top_cell);
  const auto names = top_cell_names();
  if (names.empty()) return std::nullopt;
  return names.front();
}

std::vector<std::string_view> GdsData::top_cell_names() const {
  std::unordered_set<std::string_view> referenced;
  for (const auto& [name, cell] : cells) {
    std::string_view previous;
    bool first = true;
    for (const GdsInstanceRef& instance : cell.instances) {
      // Placements of one cell tend to come in runs; skip the repeated hashing.
      if (first || instance.cell_name != previous) referenced.insert(instance.cell_name);
      previous = instance.cell_name;
      first = false;
    }
  }
  // File order, not the map's: which cell is the top must not depend on hashing.
  std::vector<std::string_view> tops;
  std::unordered_set<std::string_view> listed;
  for (const GdsStructure& structure : library.structures) {
    if (structure.name == kContextCellName || referenced.contains(structure.name)) continue;
    // Structures without a cell model are skipped, and a repeated name is listed once.
    if (!cells.contains(structure.name) || !listed.insert(structure.name).second) continue;
    // The view points at the map key rather than the structure's name.
    tops.push_back(cells.find(structure.name)->first);
  }
  // Cells built in memory rather than read have no file order.
  for (const auto& [name, cell] : cells)
    if (!referenced.contains(name) && !listed.contains(name)) tops.push_back(name);
  return tops;
}

const GdsCellData* GdsData::get_cell(std::string_view name) const {
  const auto it = cells.find(name);
  return it == cells.end() ? nullptr : &it->second;
}

const std::vector<RawPort>* GdsData::get_cell_ports(std::string_view name) const {
  const auto it = cell_ports.find(name);
  return it == cell_ports.end() ? nullptr : &it->second;
}

ComponentPorts GdsData::component_ports() const {
  ComponentPorts table;
  for (const auto& [cell, ports] : cell_ports) {
    std::string component = simplify_cell_name(cell);
    // Several cells can simplify to one component; the first visited wins, so which one depends on
    // the map's iteration order.
    if (table.contains(component)) continue;
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const RawPort& port : ports) names.push_back(port.name);
    table.emplace(std::move(component), std::move(names));
  }
  return table;
}

std::vector<std::pair<std::string, std::vector<std::string>>> GdsData::pin_equivalent_ports() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  // Without ports no pin can name any.
  if (cell_ports.empty()) return groups;
  std::unordered_map<std::uint64_t, const std::string*> by_key;
  for (const auto& [cell, pins] : cell_pins) {
    const auto ports = cell_ports.find(cell);
    // Pins of a cell with no ports are skipped.
    if (ports == cell_ports.end()) continue;
    const std::string component = simplify_cell_name(cell);
    // A pin names ports by key number; a number given twice means its first port.
    by_key.clear();
    for (const RawPort& port : ports->second) {
      // A port without a key number cannot be named by a pin.
      if (port.key) by_key.try_emplace(*port.key, &port.name);
    }
    for (const RawPin& pin : pins) {
      std::vector<std::string> names;
      for (const std::uint64_t index : pin.port_indices) {
        if (const auto it = by_key.find(index); it != by_key.end()) names.push_back(*it->second);
      }
      // For example, a pin listing keys 0, 1 and 7, where 7 names no port, still forms a group of
      // two.
      if (names.size() >= 2) groups.emplace_back(component, std::move(names));
    }
  }
  return groups;
}

}  // namespace kavro
