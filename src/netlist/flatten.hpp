#pragma once
// Flattening a recursive schematic into one flat netlist. Instances of sub-circuits are replaced by
// the sub-circuit's own instances under hierarchical names joined with "~" (mzi1~dc1), the names the
// layout extraction gives to flattened layout cells.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/instance_limit.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// Failures are ParseErrors (shown as "Parse error: ...").

// Refuses, with a message naming the circuit and its largest instance, a circuit whose conversion
// (every array element an instance) would hold more than `max_instances` instances, or more than
// kMaxNetsPerInstance times that many nets. Conversions that do not go through flatten_recursive
// check this first.
std::expected<void, ParseError> check_conversion_size(const pm::Netlist& circuit, std::string_view name,
                                                      std::uint64_t max_instances);

// Nets a flat netlist may hold per allowed instance: a generous number of ports per instance, so
// that a hierarchy made of nets alone is bounded too, while no real design comes near it.
inline constexpr std::uint64_t kMaxNetsPerInstance = 8;

// The instances circuit `circuit` itself places, named as its flat form names them below the
// circuit's prefix: an instance of a sub-circuit once under its own name, an array of anything else
// element by element. Callers bound the size first (check_conversion_size).
pm::StringMap<std::string> own_instances(const pm::RecursiveNetlist& netlists, const pm::Netlist& circuit);

// The flat form of circuit `name` of `netlists`: sub-circuits' nets first (in instance order), then
// the circuit's own; connections to a sub-circuit's external port are redirected to the instance
// port it exposes; the circuit's own ports are kept with redirected targets. A name that is not a
// circuit of the map gives the empty netlist.
//
// Fails with a message naming the circuit when a circuit reachable from `name` contains itself
// ("circuit 'a' contains itself (a -> b -> a)") or when the flat form would hold more than
// `max_instances` instances (or kMaxNetsPerInstance times as many nets); both are found before
// anything is built. Works iteratively: deep hierarchies are fine.
std::expected<ExtractedNetlist, ParseError> flatten_recursive(const pm::RecursiveNetlist& netlists,
                                                              std::string_view name,
                                                              std::uint64_t max_instances = kDefaultMaxInstances);

}  // namespace kavro
