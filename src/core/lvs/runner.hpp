#pragma once
// One LVS check: read the layout, flatten the schematic, extract the layout netlist, pair up
// differently named instances, compare, refine, and hand back everything the reports need.
#include <string>

#include "base/background.hpp"
#include "base/error.hpp"
#include "core/extract/extractor.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "core/lvs/lvs_config.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// The schematic of a run, perhaps still being read on another thread while the layout is read.
using SchematicReading = Background<Result<LvsSchematic>>;

// Fails only when the schematic cannot be read (that error first), the layout cannot be read or
// extracted, or the schematic hierarchy cannot be flattened; every difference found is data in
// the result. Instance positions are always recorded (they pair up differently named instances);
// port positions with InstancesAndPorts (a caller that writes a report database) and whenever
// short detection needs them, else extraction.port_positions is left empty.
Result<LvsOutput> run_lvs(SchematicReading& schematic, const std::string& layout_path, const LvsConfig& config,
                          PositionRecording recording = PositionRecording::InstancesAndPorts);

}  // namespace kavro
