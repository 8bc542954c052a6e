#pragma once
// Building blocks of the record readers: type errors worded like the netlist framework's readers
// ("invalid type: string \"x\", expected struct Net"), and readers of the shared small records.
// The extracted netlist reader (netlist/) uses them too.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pm_netlist/netlist.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {

template <class T>
using ReadResult = std::expected<T, serde::ReadError>;

// What the node holds, as type errors name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const serde::Node& node);
// "invalid type: {describe_unexpected(node)}, expected {expectation}" at the node's position.
serde::ReadError type_error(const serde::Node& node, std::string_view expectation);
// "duplicate field `{key}`" at the key's position.
serde::ReadError duplicate_field(const serde::Member& member);

ReadResult<std::string> string_from_node(serde::Node&& node);
// An InstancePort from its text form; the text error is placed at the node.
ReadResult<InstancePort> instance_port_from_node(serde::Node&& node);
// A map key "instance,port"; the text error is placed at the key.
ReadResult<InstancePort> instance_port_from_key(serde::Member& member);
ReadResult<Net> net_from_node(serde::Node&& node);
ReadResult<std::vector<Net>> nets_from_node(serde::Node&& node);
ReadResult<PortMap> port_map_from_node(serde::Node&& node);
// Name -> "instance,port" (the ports section).
ReadResult<StringMap<InstancePort>> named_ports_from_node(serde::Node&& node);
ReadResult<StringMap<std::string>> string_map_from_node(serde::Node&& node);

serde::Node to_node(const InstancePort& port);
serde::Node to_node(const Net& net);
serde::Node to_node(const PortMap& map);
serde::Node to_node(const StringMap<InstancePort>& map);
serde::Node nets_to_node(const std::vector<Net>& nets);

}  // namespace kavro::pm
