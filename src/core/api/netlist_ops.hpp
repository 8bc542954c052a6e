#pragma once
// The netlist pieces of the convert and simplify commands (core/api/commands.hpp): choosing the
// schema and the removal filter, reducing a schematic to one netlist, flattening before simplifying.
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

}  // namespace kavro
