/*
 * Collects the settings and info maps that the context cell stores as property text on its SREF
 * elements, keyed by the name each SREF references. read_cell_parameters finds the context
 * structure and scans the properties of each SREF. It strips the optional prefix and key head with
 * entry_body, then parses the rest with parse_variant_text. Text that does not parse, or parses to
 * something other than a map, becomes a warning instead of an entry.
 */
#include "core/gds/cell_parameters.hpp"

#include <string_view>
#include <utility>

#include "serde/utf8.hpp"

namespace kavro {
namespace {

// The text after "vantile:<key>')=" when `value` is that entry ("META('" before it or not).
std::optional<std::string_view> entry_body(std::string_view value, std::string_view key) {
  constexpr std::string_view kMeta = "META('";
  if (value.starts_with(kMeta)) value.remove_prefix(kMeta.size());
  const std::string head = "vantile:" + std::string(key) + "')=";
  if (!value.starts_with(head)) return std::nullopt;
  return value.substr(head.size());
}

}  // namespace

LayoutParameters read_cell_parameters(const GdsLibrary& library) {
  LayoutParameters out;
  const GdsStructure* context = library.find_structure(kContextCellName);
  // A library without the context cell gives an empty result with no warnings.
  if (!context) return out;
  for (const GdsElement& element : elements(*context)) {
    if (element.kind != GdsElementKind::Sref) continue;
    for (const GdsProperty property : element.properties) {
      for (std::string_view key : {"settings", "info"}) {
        const auto body = entry_body(property.value, key);
        if (!body) continue;
        auto parsed = parse_variant_text(*body);
        auto* map = parsed ? std::get_if<VariantMap>(&parsed->value) : nullptr;
        if (!map) {
          out.warnings.push_back("Warning: the " + std::string(key) + " of cell '" + serde::excerpt(element.sname) +
                                 "' cannot be read (" +
                                 (parsed ? std::string("not a map") : display(parsed.error())) +
                                 "); the cell is taken to have none");
          continue;
        }
        // operator[] creates the entry on first use, so a cell appears once either of its maps is
        // read; a later entry with the same cell name and key replaces the earlier map.
        CellParameters& cell = out.cells[std::string(element.sname)];
        (key == "settings" ? cell.settings : cell.info) = std::move(*map);
      }
    }
  }
  return out;
}

}  // namespace kavro
