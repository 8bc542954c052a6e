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

#include "core/lvs/lvs_result.hpp"
#include "core/lvs/schematic_loading.hpp"
#include "core/netlist/types.hpp"
#include "netlist/extracted_netlist.hpp"
#include "netlist/instance_limit.hpp"

namespace kavro {

// (layer number, datatype); GDSII 16-bit values sign-extended.
using LayerId = std::pair<std::int32_t, std::int32_t>;
using LayerPair = std::pair<LayerId, LayerId>;

// (component name, port names): ports of one group on one instance count as one electrical port.
using EquivalentPortGroup = std::pair<std::string, std::vector<std::string>>;
using EquivalentPortGroups = std::vector<EquivalentPortGroup>;

// Component name -> port names, as GdsData::component_ports builds it.
using ComponentPorts = std::unordered_map<std::string, std::vector<std::string>>;

struct EquivalentPortsAuto {
  bool operator==(const EquivalentPortsAuto&) const = default;
};
struct EquivalentPortsExplicit {
  EquivalentPortGroups groups;
  bool operator==(const EquivalentPortsExplicit&) const = default;
};
// Where equivalent-port groups come from: derived from layout geometry, or given.
using EquivalentPorts = std::variant<EquivalentPortsAuto, EquivalentPortsExplicit>;

// Every field is filled by the configuration merge; there are no defaults here.
struct LvsConfig {
  std::int64_t tolerance_nm = 1;
  std::vector<LayerId> short_layers;
  std::vector<LayerPair> connected_layers;
  EquivalentPorts equivalent_ports = EquivalentPortsExplicit{};
  bool use_pins = true;
  std::optional<std::string> top_cell;
  bool strict_opens = false;  // every open port is an error, also where the schematic leaves it free
  // Most instances the layout may place (loaded and flattened) and the schematic may expand to.
  std::uint64_t max_instances = kDefaultMaxInstances;
  std::optional<std::filesystem::path> settings_file;  // the configuration file read, if any
};

// Layout instance name -> schematic instance name.
using InstanceMapping = std::unordered_map<std::string, std::string>;

struct LvsOutput {
  LvsResult result;
  ExtractionResult extraction;  // after renaming
  ExtractedNetlist schematic;   // flattened
  Placements schematic_placements;
  std::vector<std::string> warnings;  // "Warning: ..." lines for the user, in the order they arose
};

}  // namespace kavro
