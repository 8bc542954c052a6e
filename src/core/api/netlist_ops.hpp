#pragma once
// The netlist operations of the front ends (convert, simplify, load schematics): choosing the
// schema, reducing a schematic to one netlist, and writing the result. The Python functions call
// the *_json_text operations whole; the command line builds its own sequence from the pieces.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "serde/output_format.hpp"
#include "netlist/extracted_netlist.hpp"
#include "base/instance_limit.hpp"
#include "netlist/simplify.hpp"
#include "schematic/netlist.hpp"
#include "serde/document.hpp"

namespace kavro {

// The schema a simplified netlist is written in.
enum class SchemaChoice { Keep, Kavro, Plexmold };
// Exactly "keep", "kavro", "plexmold" or "pm".
std::optional<SchemaChoice> parse_schema_choice(std::string_view name);

// The removal filter from a list of component names: the single name "all" (any ASCII case)
// selects every 2-port instance; otherwise exactly the names given (none removes nothing).
TwoPortFilter two_port_filter_from_list(const std::vector<std::string>& names);
// The same from one command-line value: "all" (any case), or comma-separated names, each trimmed
// (an empty piece stays as the empty name).
TwoPortFilter two_port_filter_from_text(std::string_view value);

// One flat netlist from a schematic: two or more circuits are flattened from the first, a single
// one is converted, none gives the empty netlist. Fails only when the hierarchy cannot be flattened
// or the flat netlist would hold more than `max_instances` instances.
Result<ExtractedNetlist> reduce_to_flat(pm::RecursiveNetlist netlists,
                                        std::uint64_t max_instances = kDefaultMaxInstances);

// Flatten `top`, go back to the schematic format with the schematic's settings restored, then
// simplify: the plexmold schema with flattening.
Result<pm::Netlist> flatten_and_simplify(const pm::RecursiveNetlist& netlists, std::string_view top,
                                         const TwoPortFilter& filter,
                                         std::uint64_t max_instances = kDefaultMaxInstances);

// What simplify writes: a netlist in the kavro schema, one schematic netlist, or a whole
// recursive netlist.
using SimplifiedNetlist = std::variant<ExtractedNetlist, pm::Netlist, pm::RecursiveNetlist>;
serde::Node to_node(const SimplifiedNetlist& netlist);

// The Python front end's operations. Failures are the whole message to raise as ValueError; an
// unknown `format` is reported only after the work is done. `max_instances` bounds the instances
// that array expansion and flattening may produce.
// JSON schematic text (flat or recursive) -> the kavro-schema netlist.
std::expected<std::string, std::string> convert_json_text(std::string_view json, std::string_view format,
                                                          std::uint64_t max_instances = kDefaultMaxInstances);
// JSON schematic text (or a kavro netlist) -> the simplified netlist in the chosen schema.
std::expected<std::string, std::string> simplify_json_text(std::string_view json,
                                                           const std::vector<std::string>& remove_twoports,
                                                           std::string_view format, std::string_view output_format,
                                                           bool flatten,
                                                           std::uint64_t max_instances = kDefaultMaxInstances);
// Schematic files -> compact JSON of the merged recursive netlist.
std::expected<std::string, std::string> load_schematics_json_text(const std::vector<SchematicEntry>& entries,
                                                                  std::uint64_t max_instances = kDefaultMaxInstances);

}  // namespace kavro
