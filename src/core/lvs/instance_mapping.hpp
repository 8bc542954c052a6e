#pragma once
// Pairing layout instances with differently named schematic instances before the comparison: single
// instances by placement position, instance arrays by structure, then renaming the layout side.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lvs/lvs_config.hpp"
#include "core/lvs/schematic_loading.hpp"
#include "core/netlist/types.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro {

// Single instances pair up when their placements are at most this far apart (micrometres).
inline constexpr double kMappingDistanceUm = 1.0;

// The layout side of one candidate instance array.
struct ArrayGroup {
  std::optional<std::pair<double, double>> origin;  // position of the member indexed exactly "0.0"
  std::vector<std::string> indices;                 // "column.row" texts, member order
  std::vector<std::string> names;                   // layout instance names, same order
};

// "pads<1.0>" -> ("pads", "1.0"). The index is two decimal numbers (each an optional "+" and
// digits fitting 64 bits unsigned) joined by one "."; the last "<" starts it and ">" ends the name.
std::optional<std::pair<std::string_view, std::string_view>> parse_array_base(std::string_view name);

// Layout instance name -> schematic instance name, for instances that one side lacks by name.
InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                       const Placements& schematic_placements,
                                       const InstancePositions& layout_positions);

// Renames the mapped layout instances everywhere in the extraction: instances (keeping their
// order), nets, port positions, open ports, instance positions and the top-level port targets, so
// that a mapped instance's ports compare under its schematic name.
void remap_extraction(ExtractionResult& extraction, const InstanceMapping& mapping);

}  // namespace kavro
