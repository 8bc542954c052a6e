#pragma once
// The schematic netlist model (plexmold netlists, flat or recursive).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schematic/json_value.hpp"
#include "schematic/ordered_map.hpp"

namespace kavro::pm {

// One port of one instance; its text form "instance,port" is used both as a map key and as a value.
struct InstancePort {
  std::string instance;
  std::string port;

  bool operator==(const InstancePort&) const = default;
  // By instance name, then port name, bytewise.
  std::strong_ordering operator<=>(const InstancePort&) const = default;
};

// Splits at the first comma and trims both pieces; fails with
// "Invalid InstancePort format: '{text}' (expected 'instance,port')" when there is no comma.
std::expected<InstancePort, std::string> instance_port_from_str(std::string_view text);
// "instance,port"
std::string to_string(const InstancePort& port);

struct InstancePortHash {
  std::size_t operator()(const InstancePort& port) const noexcept;
};

using PortMap = OrderedMap<InstancePort, InstancePort, InstancePortHash>;

// One two-pin net.
struct Net {
  InstancePort p1;
  InstancePort p2;

  bool operator==(const Net&) const = default;
};

// The grid parameters of an instance that stands for several copies.
struct Array {
  std::uint64_t columns = 1;
  std::uint64_t rows = 1;
  float column_pitch = 0.0f;
  float row_pitch = 0.0f;

  bool operator==(const Array&) const = default;
};

struct Instance {
  std::string component;
  JsonMap settings;  // sorted by key when read (settings are read as one value)
  std::optional<Array> array;
  bool is_virtual = false;  // the "virtual" key

  bool operator==(const Instance&) const = default;
};

// "route_bundle"
std::string default_routing_strategy();

// One entry of the routes section.
struct Bundle {
  PortMap links;
  std::string routing_strategy = default_routing_strategy();
  JsonMap settings;

  bool operator==(const Bundle&) const = default;
};

struct Netlist {
  StringMap<Instance> instances;
  PortMap connections;
  StringMap<Bundle> routes;
  std::vector<Net> nets;
  StringMap<InstancePort> ports;
  StringMap<JsonMap> placements;
  JsonMap extra;  // every other top-level key

  bool operator==(const Netlist&) const = default;
};

// Circuit name -> netlist; instances may use another circuit's name as their component.
using RecursiveNetlist = StringMap<Netlist>;

}  // namespace kavro::pm

template <>
struct std::hash<kavro::pm::InstancePort> : kavro::pm::InstancePortHash {};
