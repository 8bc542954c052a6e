#pragma once
// Ports by component: the port table a layout's metadata gives, and the groups of ports that count
// as one terminal.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavro {

// Component name -> its port names, in the library's port order.
using ComponentPorts = std::unordered_map<std::string, std::vector<std::string>>;

// (component name, port names): ports of one group on one instance count as one electrical port.
using EquivalentPortGroup = std::pair<std::string, std::vector<std::string>>;
using EquivalentPortGroups = std::vector<EquivalentPortGroup>;

}  // namespace kavro
