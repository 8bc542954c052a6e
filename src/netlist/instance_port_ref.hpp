#pragma once
// A reference to one port of an instance, or to a group of its ports (the LVS error records).
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "schematic/netlist.hpp"

namespace kavro {

// One instance with a group of its ports, in the order given.
struct InstancePorts {
  std::string instance;
  std::vector<std::string> ports;

  bool operator==(const InstancePorts&) const = default;
  std::strong_ordering operator<=>(const InstancePorts&) const = default;
};

// Single (an InstancePort) or Group (an InstancePorts); equal only when the same alternative
// holds equal contents, the group's port order included.
using InstancePortRef = std::variant<pm::InstancePort, InstancePorts>;

// One port name gives Single, two or more give Group with the list in its order.
// (An empty list gives a Group with no ports; callers always pass whole groups.)
InstancePortRef instance_port_ref_from_group(std::string instance, std::vector<std::string> ports);

// The one port of a single reference, or every port of a group reference in its order.
std::vector<pm::InstancePort> expand_port_ref(const InstancePortRef& reference);

// "pad1,{e1,e2,e3}"
std::string to_string(const InstancePorts& ports);
// "instance,port" for Single, the group text for Group.
std::string to_string(const InstancePortRef& ref);

struct InstancePortsHash {
  std::size_t operator()(const InstancePorts& ports) const noexcept;
};

}  // namespace kavro

template <>
struct std::hash<kavro::InstancePorts> : kavro::InstancePortsHash {};
