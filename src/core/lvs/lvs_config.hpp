#pragma once
// The settings of one LVS run and what the run hands back to the reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/component_ports.hpp"
#include "base/layers.hpp"
#include "base/tolerance.hpp"
#include "core/lvs/lvs_result.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "core/extract/types.hpp"
#include "netlist/extracted_netlist.hpp"
#include "base/instance_limit.hpp"

namespace kavro {

struct EquivalentPortsAuto {
  bool operator==(const EquivalentPortsAuto&) const = default;
};
struct EquivalentPortsExplicit {
  EquivalentPortGroups groups;
  bool operator==(const EquivalentPortsExplicit&) const = default;
};
// Where equivalent-port groups come from: derived from layout geometry, or given.
using EquivalentPorts = std::variant<EquivalentPortsAuto, EquivalentPortsExplicit>;

// Numbers in settings agree when they differ by at most this fraction of the larger magnitude.
inline constexpr double kDefaultSettingsTolerance = 1e-6;

// Every field is filled by the configuration merge; there are no defaults here.
struct LvsConfig {
  std::int64_t tolerance_nm = kDefaultToleranceNm;
  std::vector<LayerId> short_layers;
  std::vector<LayerPair> connected_layers;
  EquivalentPorts equivalent_ports = EquivalentPortsExplicit{};
  bool use_pins = true;
  std::optional<std::string> top_cell;
  bool strict_opens = false;  // every open port is an error, also where the schematic leaves it free
  // Most instances the layout may place (loaded and flattened) and the schematic may expand to.
  std::uint64_t max_instances = kDefaultMaxInstances;
  // Optional checks beyond connectivity, off unless asked for.
  bool check_settings = false;     // each matched instance's settings against its layout cell's
  bool check_connections = false;  // each pair of joined ports: type, cross-section and width agree
  double settings_tolerance = kDefaultSettingsTolerance;  // relative, for numbers
  std::optional<std::filesystem::path> settings_file;  // the configuration file read, if any
};


struct LvsOutput {
  LvsResult result;
  ExtractionResult extraction;  // after renaming
  ExtractedNetlist schematic;   // flattened
  Placements schematic_placements;
  InstanceMapping instance_mapping;   // layout name -> schematic name, for instances paired by position
  std::vector<std::string> warnings;  // "Warning: ..." lines for the user, in the order they arose
};

}  // namespace kavro
