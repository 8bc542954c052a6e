#pragma once
// Removing 2-port routing instances (straights, bends, ...) and joining the nets on either side, on
// the flat extracted netlist and on schematic netlists (keeping their settings and placements).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

using ComponentSet = std::unordered_set<std::string, pm::StringHash, std::equal_to<>>;
// Which 2-port instances may go: nullopt means every one; a set means only instances of those
// components (exact match); an empty set removes nothing.
using TwoPortFilter = std::optional<ComponentSet>;

// Instance name -> the distinct port names (sorted) under which the instance occurs as a net end or
// as the target of a top-level port.
using PortSets = std::unordered_map<std::string, std::vector<std::string>>;
PortSets count_ports_from_nets(const ExtractedNetlist& netlist);

// Removes every instance of `netlist.instances` that occurs with exactly two distinct port names and
// that the filter allows, replacing each chain of removed instances by one net between the kept
// ports at its ends (kept once, in the orientation of the first net reaching it). Nets inside a
// chain, and nets or ports whose chain leads nowhere (a dead end or a ring), are dropped; top-level
// ports into a chain are retargeted to where the chain leads.
ExtractedNetlist remove_twoports(const ExtractedNetlist& netlist, const TwoPortFilter& filter);
// The front ends' name for remove_twoports.
ExtractedNetlist simplify_netlist(const ExtractedNetlist& netlist, const TwoPortFilter& filter);

// remove_twoports on the schematic's connectivity. Kept instances keep all their fields and their
// placements; connections, routes and nets become the simplified "nets"; extra keys stay. An array
// instance stays when any of its elements stays.
pm::Netlist simplify_pm_netlist(const pm::Netlist& netlist, const TwoPortFilter& filter);
// simplify_pm_netlist of every circuit, same names, same order.
pm::RecursiveNetlist simplify_recursive_netlist(const pm::RecursiveNetlist& netlists, const TwoPortFilter& filter);

// Restores the settings and virtual flags that flattening dropped: an instance named
// "m1~mzi~dc1" takes them from instance dc1 of the circuit reached from `top` through m1 and mzi.
// Names that lead nowhere (array elements among them) stay unchanged.
void patch_settings(pm::StringMap<pm::Instance>& instances, const pm::RecursiveNetlist& netlists,
                    std::string_view top);

}  // namespace kavro
