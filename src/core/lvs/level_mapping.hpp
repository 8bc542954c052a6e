#pragma once
// Pairing instances level by level before extraction: each layout cell that the extraction
// flattens, and the top cell, against the schematic circuit it stands for, in that cell's own
// coordinates, so that unnamed instances inside sub-circuits get the schematic's names.
#include <cstdint>
#include <string_view>

#include "core/gds/layout.hpp"
#include "core/extract/extractor.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// For every layout cell whose simplified name is one of `hierarchical_cells`, its instances against
// the circuit of that name; for the top cell, its flattened instances against `top_circuit`. Both
// sides offer only the names the other lacks, positions are the placements' x and y (layout
// database units times dbu_um), and the pairing rules are match_candidates'. A name that a cell
// uses twice is left alone (it cannot be renamed for one placement only), and so is a circuit too
// large to expand (more than `max_instances` instances). Nothing when `hierarchical_cells` is empty.
CellRenamings build_cell_renamings(const GdsData& layout, const pm::RecursiveNetlist& schematic,
                                   std::string_view top_circuit, const CellNameSet& hierarchical_cells,
                                   std::uint64_t max_instances = kDefaultMaxInstances);

}  // namespace kavro
