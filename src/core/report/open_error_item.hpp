#pragma once
// The report-database item of one open-port finding (an error, or ports the schematic leaves free
// too): its text and a box per port whose position is known, as wide as the port (1 um when its
// width is unknown) and 1 um tall.
#include <string>
#include <string_view>
#include <vector>

#include "core/extract/types.hpp"
#include "schematic/netlist.hpp"
#include "rdb/report_database.hpp"

namespace kavro {

// Category "LVS.open" (or `category`) in `cell`; `positions` may be null (no boxes then).
rdb::Item open_error_item(std::string_view cell, std::string text, const std::vector<pm::InstancePort>& ports,
                          const PortPositions* positions, std::string_view category = "LVS.open");

}  // namespace kavro
