#pragma once
// The record of one geometric short: what short detection finds and the LVS result reports.
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// One geometric short between two chains of connected layout polygons.
struct ShortError {
  std::string chain1;
  std::string chain2;
  std::vector<Polygon> overlap_polygons;
  std::vector<pm::InstancePort> chain1_ports;
  std::vector<pm::InstancePort> chain2_ports;
  std::vector<std::string> through_chains;  // port-less chains the two touch through; empty when direct
  bool operator==(const ShortError&) const = default;
};

}  // namespace kavro
