#pragma once
// What the port-matching extractor produces: placed ports, their locations, and the extraction of a
// whole layout (netlist, open ports, the loaded layout and the positions the LVS run reads).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/gds/layout.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// One instance port after placement, in micrometres.
struct Port {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double orientation = 0.0;  // degrees; a floating remainder by 360, so it may be negative
  std::optional<double> width;
  std::optional<std::string> port_type;
  // Off the 90-degree grid (read from 'dcplx_trans', or turned by an instance to an angle that is
  // no multiple of 90): facing is then judged to 0.01 degree instead of 1 degree.
  bool all_angle = false;

  bool operator==(const Port&) const = default;
};

// Where one instance port sits, in micrometres.
struct PortLocation {
  double x = 0.0;
  double y = 0.0;
  std::optional<double> width;

  bool operator==(const PortLocation&) const = default;
};

using PortPositions = std::unordered_map<pm::InstancePort, PortLocation, pm::InstancePortHash>;
// Per instance of the netlist, in its order: the placement origin (x, y) in micrometres, or
// nothing. Indexed like the instance map, so recording a position costs no second hash of the name.
using InstancePosition = std::optional<std::pair<double, double>>;
using InstancePositions = std::vector<InstancePosition>;
// Layout instance name -> schematic instance name, for instances the layout leaves unnamed.
using InstanceMapping = std::unordered_map<std::string, std::string>;

struct ExtractionResult {
  ExtractedNetlist netlist;
  std::vector<pm::InstancePort> open_ports;  // on no net and not exposed, in port-list order
  GdsData gds;
  PortPositions port_positions;
  InstancePositions instance_positions;  // empty when not recorded
};

// Where the instance `name` of the extraction's netlist sits, when recorded.
InstancePosition instance_position(const ExtractionResult& extraction, std::string_view name);

}  // namespace kavro
