#pragma once
// The system's own flat netlist ("kavro" format): instance names with their components, two-pin
// nets and top-level ports, plus the conversions from and to a schematic netlist.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schematic/netlist.hpp"
#include "schematic/record.hpp"
#include "serde/output_format.hpp"
#include "serde/serde.hpp"

namespace kavro {

struct ExtractedNetlist {
  pm::StringMap<std::string> instances;  // instance name -> component name
  std::vector<pm::Net> nets;
  pm::StringMap<pm::InstancePort> ports;  // top-level port name -> instance port

  bool operator==(const ExtractedNetlist&) const = default;
};

// Keys "instances", "nets", "ports", each only when not empty (the empty netlist is "{}").
serde::Node to_node(const ExtractedNetlist& netlist);
// Pretty JSON with two-space indentation; JSON can hold every extracted netlist.
std::string to_json(const ExtractedNetlist& netlist);
std::string to_json_compact(const ExtractedNetlist& netlist);
// The block YAML of to_node's document when every name in it is a plain word (nullopt otherwise,
// and for the empty netlist), written from the records on both cores.
std::optional<std::string> write_yaml_directly(const ExtractedNetlist& netlist);
// Block YAML, or the writer's SerializationError.
Result<std::string> to_yaml(const ExtractedNetlist& netlist);
// Either text format.
Result<std::string> write_netlist(const ExtractedNetlist& netlist, OutputFormat format);

// Record rules: each key optional, unknown keys ignored, a repeated key is
// "duplicate field `{}`", anything but a map is a type error expecting "struct ExtractedNetlist".
pm::ReadResult<ExtractedNetlist> extracted_netlist_from_node(serde::Node&& node);
pm::ReadResult<ExtractedNetlist> read_extracted_netlist_json(std::string_view text);
pm::ReadResult<ExtractedNetlist> read_extracted_netlist_yaml(std::string_view text);

// Instance name -> component, array instances (columns * rows >= 2) expanded into their elements
// "{name}<{column}.{row}>", columns outer, rows inner.
pm::StringMap<std::string> expand_instances(const pm::StringMap<pm::Instance>& instances);
// How many instances `instance` expands to: columns * rows when that is 2 or more (UINT64_MAX when the
// product does not fit in 64 bits, never a wrapped value), else 1.
std::uint64_t expanded_count(const pm::Instance& instance);
// Adds one instance to such a map under `name`, or its elements when it is an array.
void expand_instance(pm::StringMap<std::string>& out, const std::string& name, const pm::Instance& instance);
// "{name}<{column}.{row}>": the name of one array element, as the layout side names it.
std::string array_element_name(std::string_view name, std::uint64_t column, std::uint64_t row);

// Arrays expanded; nets from connections, then nets, then each route's links; ports copied.
// Settings, placements, routing data, virtual flags and extra keys are dropped.
ExtractedNetlist to_extracted_netlist(const pm::Netlist& netlist);
ExtractedNetlist to_extracted_netlist(pm::Netlist&& netlist);
// Each instance becomes {component, empty settings}; nets and ports carried over.
pm::Netlist to_pm_netlist(const ExtractedNetlist& netlist);
pm::Netlist to_pm_netlist(ExtractedNetlist&& netlist);

}  // namespace kavro
