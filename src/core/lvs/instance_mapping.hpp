#pragma once
// Pairing layout instances with differently named schematic instances before the comparison: single
// instances by placement position, instance arrays by structure, then renaming the layout side.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lvs/lvs_config.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "core/extract/types.hpp"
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

// One instance offered for pairing: its name, component and placement (micrometres) when known.
struct MappingCandidate {
  std::string_view name;
  std::string_view component;
  std::optional<std::pair<double, double>> position;
};

// "pads<1.0>" -> ("pads", "1.0"). The index is two decimal numbers (each an optional "+" and
// digits fitting 64 bits unsigned) joined by one "."; the last "<" starts it and ">" ends the name.
std::optional<std::pair<std::string_view, std::string_view>> parse_array_base(std::string_view name);

// Layout name -> schematic name for the candidates of one level, each side listing only the names
// the other lacks, in their own order: single instances by the nearest position within
// kMappingDistanceUm per component, greedy in schematic order (the earlier layout candidate on a
// tie); then what is left of arrays "base<c.r>" by component and equal index sets, the nearest
// origin first (a schematic array's origin is its base name's entry in `schematic_placements`, a
// layout array's the position of its member "0.0").
InstanceMapping match_candidates(std::span<const MappingCandidate> schematic, std::span<const MappingCandidate> layout,
                                 const Placements& schematic_placements);

// Which instance names each side shares with the other, looked up once (on both cores): the
// mapping needs them, and when it renames nothing the graph and the comparison take them as well.
struct InstanceMembership {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> schematic_slots;  // per schematic instance: its slot in the layout's, or kNone
  std::vector<char> layout_in_schematic;       // per layout instance: whether the schematic names it
};
InstanceMembership instance_membership(const ExtractedNetlist& schematic, const ExtractedNetlist& layout);

// Layout instance name -> schematic instance name, for instances that one side lacks by name.
InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                       const Placements& schematic_placements,
                                       const InstancePositions& layout_positions);
// The same with the membership of the two sides already found.
InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                       const Placements& schematic_placements,
                                       const InstancePositions& layout_positions, const InstanceMembership& membership);

// Renames the mapped layout instances everywhere in the extraction: instances (keeping their
// order), nets, port positions, open ports, instance positions and the top-level port targets, so
// that a mapped instance's ports compare under its schematic name.
void remap_extraction(ExtractionResult& extraction, const InstanceMapping& mapping);

}  // namespace kavro
