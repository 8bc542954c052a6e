#pragma once
// Reading schematic netlists from JSON or YAML text (or from a document tree) and writing them back.
// Read errors carry a position; serde::to_string renders "message at line L column C".
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "schematic/netlist.hpp"
#include "schematic/record.hpp"
#include "serde/serde.hpp"

namespace kavro::pm {

// Node-level readers; strings are moved out of the node. An instance's array is read leniently
// (a malformed one is dropped) except for its counts: columns and rows that are not whole numbers
// of 0 or more, or whose product does not fit in 64 bits, are an error naming the instance
// (`name`, when given).
ReadResult<Instance> instance_from_node(serde::Node&& node, std::string_view name = {});
// An instance's array by the same rules: nullopt for a malformed one, an error for bad counts.
ReadResult<std::optional<Array>> array_from_node(const serde::Node& node, std::string_view instance_name = {});
// An instance's settings from their mapping: sorted by key, a repeated key keeps its last value.
JsonMap sorted_settings(serde::Mapping&& mapping);
ReadResult<Bundle> bundle_from_node(serde::Node&& node);
// Anything but a map fails with "invalid type: ..., expected Could not deserialize netlist".
ReadResult<Netlist> netlist_from_node(serde::Node&& node);
ReadResult<RecursiveNetlist> recursive_netlist_from_node(serde::Node&& node);
// One member of a netlist's mapping into `netlist`, as netlist_from_node reads each: a section
// given twice is the later one, "_extra" is left out, any other key goes to `extra`.
std::optional<ParseError> read_netlist_member(Netlist& netlist, serde::Member&& member);

ReadResult<Netlist> read_netlist_json(std::string_view text);
ReadResult<RecursiveNetlist> read_recursive_netlist_json(std::string_view text);
// YAML is read straight into records (yaml_records.hpp); a text that reader leaves alone (an error
// among them) is read through the document tree, which words every error.
ReadResult<Netlist> read_netlist_yaml(std::string_view text);
ReadResult<RecursiveNetlist> read_recursive_netlist_yaml(std::string_view text);
// The same, always through the document tree.
ReadResult<Netlist> read_netlist_yaml_through_tree(std::string_view text);
ReadResult<RecursiveNetlist> read_recursive_netlist_yaml_through_tree(std::string_view text);

// Name under which read_schematic_json returns a flat netlist.
inline constexpr std::string_view kFlatNetlistName = "top";

// A schematic given as JSON text, flat or recursive: an object whose first key is one of
// "instances", "connections", "routes", "nets", "ports", "placements" is one flat netlist, returned
// as the only circuit, named kFlatNetlistName; any other object (the empty one included) is a
// recursive netlist. Read straight into records (json_records.hpp); a text that reader leaves alone
// (an error among them) is read through the document tree, which words every error.
ReadResult<RecursiveNetlist> read_schematic_json(std::string_view text);
// The same, always through the document tree.
ReadResult<RecursiveNetlist> read_schematic_json_through_tree(std::string_view text);
// The same, saying whether the instances' settings were read: without `keep_settings` (for a reader
// that never looks at them) they are left empty where the text is read straight into records
// (`settings_read` false), and read as ever where the document tree reads it. Every error is
// read_schematic_json's.
struct SchematicRecords {
  RecursiveNetlist netlists;
  bool settings_read = true;
};
ReadResult<SchematicRecords> read_schematic_json_records(std::string_view text, bool keep_settings);
// The same from a document already read.
ReadResult<RecursiveNetlist> schematic_from_node(serde::Node&& node);
// True when a document mapping's first key names a netlist section (the flat shape).
bool is_flat_netlist_node(const serde::Node& node);

// Writers: fixed key order; instance ports in their text form.
serde::Node to_node(const Array& array);
serde::Node to_node(const Instance& instance);
serde::Node to_node(const Bundle& bundle);
serde::Node to_node(const Netlist& netlist);
serde::Node to_node(const RecursiveNetlist& netlist);

// The double whose shortest text is the float's shortest text, so that 0.1f is written as 0.1.
double widen_float(float value);

// Block YAML (fails only on what YAML cannot hold), pretty JSON (two spaces), compact JSON. The
// compact JSON is written straight from the records (records_json.cpp), byte for byte what the
// tree writer makes of to_node.
Result<std::string> to_yaml(const Netlist& netlist);
Result<std::string> to_yaml(const RecursiveNetlist& netlist);
std::string to_json_pretty(const Netlist& netlist);
std::string to_json_pretty(const RecursiveNetlist& netlist);
std::string to_json_compact(const Netlist& netlist);
std::string to_json_compact(const RecursiveNetlist& netlist);

}  // namespace kavro::pm
