#pragma once
// The checks beyond connectivity: that each matched instance is the variant the schematic asks for
// (its settings against those its layout cell records), and that every two ports the layout joins
// fit each other (port type, cross-section, width).
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/extract/types.hpp"
#include "core/gds/cell_parameters.hpp"
#include "core/lvs/lvs_result.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// The settings the schematic gives the instance of flat name `flat_name` ("mzi1~cp1", "pads<1.0>")
// below circuit `top`, found by walking the hierarchy; null when the name leads nowhere.
const pm::JsonMap* schematic_instance_settings(const pm::RecursiveNetlist& netlists, const pm::Netlist& top,
                                               std::string_view flat_name);

// For each instance of `extraction.instance_cells` (in that order) that the flat schematic has
// under the same name and component: each setting both the schematic and the instance's own cell
// record, compared by setting_values_agree; one error per setting that differs, in the schematic's
// setting order. Instances of cells that record no settings are not compared.
std::vector<SettingError> check_instance_settings(const pm::RecursiveNetlist& netlists, std::string_view top_circuit,
                                                  const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                                  const LayoutParameters& parameters, double relative_tolerance);

// The mismatch of two joined ports, if any: port types first, then widths (more than
// `tolerance_nm` apart), then cross-section names; a fact unknown on either side is not compared.
std::optional<ConnectionErrorKind> connection_mismatch(const PortFacts& a, const PortFacts& b,
                                                       std::int64_t tolerance_nm);

// One error per net of the extraction whose two ports do not fit (extraction.net_raw_ports must
// be filled), in net order.
std::vector<ConnectionError> check_joined_ports(const ExtractionResult& extraction, std::int64_t tolerance_nm);

}  // namespace kavro
