#include "core/lvs/level_mapping.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cell_name.hpp"
#include "core/lvs/instance_mapping.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "netlist/flatten.hpp"

namespace kavro {
namespace {

// Simplified cell names, worked out once per distinct name; the strings stay where they are.
struct Components {
  std::unordered_map<std::string_view, std::string> known;

  const std::string& operator()(std::string_view cell_name) {
    auto [it, added] = known.try_emplace(cell_name);
    if (added) it->second = simplify_cell_name(cell_name);
    return it->second;
  }
};

// What one circuit offers, shared by every layout cell that stands for it.
struct CircuitSide {
  pm::StringMap<std::string> instances;  // as its flat form names them
  Placements placements;
};

InstanceRenaming rename_cell(const GdsCellData& cell, const CircuitSide& circuit, double dbu_um,
                             const CellNameSet* only, Components& components) {
  std::unordered_map<std::string_view, std::size_t> uses;
  for (const GdsInstanceRef& inst : cell.instances) ++uses[inst.name];

  std::vector<MappingCandidate> schematic_side;
  for (const auto& [name, component] : circuit.instances) {
    if (uses.contains(name) || (only && !only->contains(component))) continue;
    std::optional<std::pair<double, double>> position;
    if (const auto placed = circuit.placements.find(name); placed != circuit.placements.end())
      position = placed->second;
    schematic_side.push_back({name, component, position});
  }
  if (schematic_side.empty()) return {};

  std::vector<MappingCandidate> layout_side;
  for (const GdsInstanceRef& inst : cell.instances) {
    const std::string& component = components(inst.cell_name);
    if (uses[inst.name] > 1 || circuit.instances.contains(inst.name) || (only && !only->contains(component)))
      continue;
    layout_side.push_back(
        {inst.name, component, std::pair{static_cast<double>(inst.x) * dbu_um, static_cast<double>(inst.y) * dbu_um}});
  }
  const InstanceMapping mapping = match_candidates(schematic_side, layout_side, circuit.placements);
  return InstanceRenaming(mapping.begin(), mapping.end());
}

}  // namespace

CellRenamings build_cell_renamings(const GdsData& layout, const pm::RecursiveNetlist& schematic,
                                   std::string_view top_circuit, const CellNameSet& hierarchical_cells,
                                   std::uint64_t max_instances) {
  CellRenamings out;
  if (hierarchical_cells.empty()) return out;
  const auto top = layout.top_cell_name();
  Components components;
  // Null for a circuit that is missing or too large to expand.
  std::unordered_map<std::string_view, std::optional<CircuitSide>> circuits;
  const auto circuit_side = [&](std::string_view name) -> const CircuitSide* {
    auto [it, added] = circuits.try_emplace(name);
    if (added) {
      const auto circuit = schematic.find(name);
      if (circuit != schematic.end() && check_conversion_size(circuit->second, circuit->first, max_instances))
        it->second = CircuitSide{own_instances(schematic, circuit->second), extract_placements(circuit->second.placements)};
    }
    return it->second ? &*it->second : nullptr;
  };

  for (const auto& [cell_name, cell] : layout.cells) {
    // The top cell is placed nowhere, so it is never flattened: it stands for the chosen top circuit.
    const bool is_top = top && cell_name == *top;
    const std::string_view circuit_name = is_top ? top_circuit : std::string_view(components(cell_name));
    if (!is_top && !hierarchical_cells.contains(circuit_name)) continue;
    const CircuitSide* circuit = circuit_side(circuit_name);
    if (!circuit) continue;
    // At the top only flattened instances take part: the others are paired after extraction.
    InstanceRenaming renaming =
        rename_cell(cell, *circuit, layout.dbu_um, is_top ? &hierarchical_cells : nullptr, components);
    if (!renaming.empty()) out.insert_or_assign(cell_name, std::move(renaming));
  }
  return out;
}

}  // namespace kavro
