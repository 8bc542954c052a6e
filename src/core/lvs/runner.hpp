#pragma once
// One LVS check: read the layout, flatten the schematic, extract the layout netlist, pair up
// differently named instances, compare, refine, and hand back everything the reports need.
#include <string>

#include "base/error.hpp"
#include "core/lvs/lvs_config.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// Fails only when the layout cannot be read or extracted, or the schematic hierarchy cannot be
// flattened; every difference found is data in the result. Without `port_positions` (a caller
// that writes no report database) the output's extraction.port_positions is left empty unless
// short detection needed it.
Result<LvsOutput> run_lvs(const pm::RecursiveNetlist& schematic, const std::string& layout_path,
                          const LvsConfig& config, bool port_positions = true);

}  // namespace kavro
