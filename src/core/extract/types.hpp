#pragma once
// What the port-matching extractor produces: placed ports, their locations, and the extraction of a
// whole layout (netlist, open ports, the loaded layout and the positions the LVS run reads).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/extract/port_positions.hpp"
#include "core/gds/layout.hpp"
#include "core/vocabulary/port_facts.hpp"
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

// Per instance of the netlist, in its order: the placement origin (x, y) in micrometres, or
// nothing. Indexed like the instance map, so recording a position costs no second hash of the name.
using InstancePosition = std::optional<std::pair<double, double>>;
using InstancePositions = std::vector<InstancePosition>;
// Layout instance name -> schematic instance name, for instances the layout leaves unnamed.
using InstanceMapping = std::unordered_map<std::string, std::string>;

// Facts an extraction gathers only when a check asks for them.
struct ExtractionDetails {
  bool instance_cells = false;      // the layout cell behind each placed instance
  bool net_port_facts = false;      // what the layout records about the two ports of each net
  bool join_any_port_type = false;  // join facing ports whose types differ (a check reports them)
  bool open_ports = true;           // list the ports on no net (a netlist alone does not need them)
};

struct ExtractionResult {
  ExtractedNetlist netlist;
  std::vector<pm::InstancePort> open_ports;  // on no net and not exposed, in port-list order
  GdsData gds;
  PortPositions port_positions;
  InstancePositions instance_positions;  // empty when not recorded
  // With ExtractionDetails::instance_cells: (flat instance name, its cell exactly as in the file, a
  // view into `gds`), in placement order.
  std::vector<std::pair<std::string, std::string_view>> instance_cells;
  // With ExtractionDetails::net_port_facts: the metadata ports behind net i's p1 and p2 (views into
  // `gds`), for each net of `netlist.nets` in order; their facts are read when they are compared.
  std::vector<std::array<const RawPort*, 2>> net_raw_ports;
  // When the extraction knows them (instance names distinct, nothing flattened): the slots in
  // netlist.instances of the instances of net i's p1 and p2, for each net in order; else empty.
  std::vector<std::array<std::uint32_t, 2>> net_instances;
};

// What the layout records about a port placed from `raw`: its width in micrometres, cross-section
// and type.
PortFacts port_facts(const RawPort& raw, double dbu_um);

// Where the instance `name` of the extraction's netlist sits, when recorded.
InstancePosition instance_position(const ExtractionResult& extraction, std::string_view name);

}  // namespace kavro
