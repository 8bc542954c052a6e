#pragma once
// An LVS result as a report database: the fixed LVS category tree, one cell (the top cell) and one
// item per error with its message and, where positions are known, markers in micrometres.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/lvs/lvs_result.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "core/extract/types.hpp"
#include "rdb/report_database.hpp"

namespace kavro {

// "LVS" with instance, net, port (each with its leaves), open and short; always written whole.
rdb::Category lvs_category_tree();

// Items in the order instance, net, port, open, short, setting, connection errors, each list in its
// order, then the open ports the schematic leaves free ("LVS.unconnected_in_schematic", a category
// added to the tree only when the result has such ports). "LVS.setting" and "LVS.connection" (with
// one leaf per error type) are declared only when their check ran. Port positions (the layout
// extraction's), placements (the schematic's) and the extraction (whose instance positions mark
// setting errors) may be null: markers are then omitted. A configuration file the settings came from is named in the description
// ("LVS Results (settings from /path/kavro.toml)").
rdb::ReportDatabase to_rdb_with_positions(const LvsResult& result, std::string_view top_cell,
                                          const PortPositions* port_positions, const Placements* placements,
                                          const std::optional<std::filesystem::path>& settings_file = std::nullopt,
                                          const ExtractionResult* extraction = nullptr);

// The top-cell name a report is filed under: the layout file's name without its last extension when
// that is valid UTF-8, else "top".
std::string top_cell_from_layout_path(const std::filesystem::path& layout_path);

}  // namespace kavro
