#pragma once
// Building blocks of the record readers: type errors worded like the netlist framework's readers
// ("invalid type: string \"x\", expected struct Net"), and readers of the shared small records.
// The extracted netlist reader (netlist/) uses them too.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schematic/netlist.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {

template <class T>
using ReadResult = std::expected<T, ParseError>;

// What the node holds, as type errors name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
// A string in double quotes with backslash escapes, as a debug rendering shows it.
std::string quote(std::string_view text);
std::string describe_unexpected(const serde::Node& node);
// "invalid type: {describe_unexpected(node)}, expected {expectation}" at the node's position.
ParseError type_error(const serde::Node& node, std::string_view expectation);
// "duplicate field `{key}`" at the key's position.
ParseError duplicate_field(const serde::Member& member);

ReadResult<std::string> string_from_node(serde::Node&& node);
// An InstancePort from its text form; the text error is placed at the node.
ReadResult<InstancePort> instance_port_from_node(serde::Node&& node);
// A map key "instance,port"; the text error is placed at the key.
ReadResult<InstancePort> instance_port_from_key(serde::Member& member);

// "invalid length {n}, expected fewer elements in array" at the node's position.
ParseError too_many_elements(const serde::Node& node, std::size_t size);

// A record read by the usual rules: from a map (unknown keys ignored, a repeated key is
// "duplicate field `{}`"), or positionally from a sequence of at most N values (missing trailing
// fields keep their defaults); anything else is a type error expecting `expectation`.
// `read_field(index, value)` stores field `index` and returns its error, if any.
template <std::size_t N, class ReadField>
std::optional<ParseError> read_record(serde::Node&& node, const std::array<std::string_view, N>& fields,
                                            std::string_view expectation, ReadField&& read_field) {
  if (auto* mapping = std::get_if<serde::Mapping>(&node.value)) {
    std::array<bool, N> seen{};
    for (auto& member : *mapping) {
      std::size_t field = 0;
      while (field < N && fields[field] != member.key) ++field;
      if (field == N) continue;
      if (seen[field]) return duplicate_field(member);
      seen[field] = true;
      if (auto error = read_field(field, std::move(member.value))) return error;
    }
    return std::nullopt;
  }
  if (auto* sequence = std::get_if<serde::Sequence>(&node.value)) {
    if (sequence->size() > N) return too_many_elements(node, sequence->size());
    for (std::size_t i = 0; i < sequence->size(); ++i)
      if (auto error = read_field(i, std::move((*sequence)[i]))) return error;
    return std::nullopt;
  }
  return type_error(node, expectation);
}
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
