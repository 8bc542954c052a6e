#pragma once
// Refinement of a raw comparison into what a designer reads: errors that equivalent ports explain
// are dropped, geometric shorts are reconciled with the schematic, and two-port net errors are
// merged into equivalent-port groups and whole nets. Each pass rewrites the result in place and
// ends with update_ok when it can empty a list. The run calls them in this order: compare_with_opens,
// filter_equivalent_ports, apply_short_errors, separate_unconnected_in_schematic,
// merge_equivalent_port_net_errors, merge_into_nets.
#include <vector>

#include "core/lvs/lvs_config.hpp"
#include "core/lvs/lvs_result.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro {

struct ConnectivityGraph;

// Open ports of one equivalent-port group on one instance become one open error (ports in the
// group's order), or none when another port of the group is on a layout net; schematic nets that
// the layout makes through equivalent ports are no longer missing. Open errors built from groups
// follow the untouched ones, ordered by instance name, then group position. Called with a non-empty
// group list.
// `graph`, when given, is the connectivity graph of `layout` and answers which ports are net ends.
void filter_equivalent_ports(LvsResult& result, const EquivalentPortGroups& groups, const ExtractedNetlist& schematic,
                             const ExtractedNetlist& layout, const ConnectivityGraph* graph = nullptr);
// Its two halves: the open ports (they need the layout alone, so they can be filtered while the
// comparison runs), then the schematic nets made through equivalent ports (ends with update_ok).
std::vector<OpenError> filter_equivalent_open_ports(std::vector<OpenError> open_errors, const EquivalentPortGroups& groups,
                                                   const ExtractedNetlist& layout, const ConnectivityGraph* graph);
void filter_equivalent_net_errors(LvsResult& result, const EquivalentPortGroups& groups,
                                  const ExtractedNetlist& schematic, const ExtractedNetlist& layout);

// Reconciles the shorts with the schematic: shorts between ports that the schematic connects go,
// schematic nets that a short makes are no longer missing, a short that joins ports the schematic
// keeps apart adds a net error, and open ports inside a short are connected. New net errors follow
// the existing ones, sorted by their ports. Does nothing without shorts.
void filter_schematic_shorts(LvsResult& result, const ExtractedNetlist& schematic, const EquivalentPortGroups& groups);

// The shorts stage of a run: takes the detector's shorts, reconciles them with the schematic, and
// drops the instance errors of port-less layout-only structures that only occur in explained shorts.
void apply_short_errors(LvsResult& result, std::vector<ShortError> shorts, const ExtractedNetlist& schematic,
                        const EquivalentPortGroups& groups, const ComponentPorts& component_ports);

// Open errors that agree with the schematic move to `unconnected_in_schematic`: every port's
// instance is in the schematic, and no port of its equivalent-port groups on that instance (by the
// schematic's component) ends a schematic net or is the target of a schematic top-level port. Runs
// once groups and shorts are applied, so only ports that are really open are looked at. With
// `strict_opens` nothing moves: every open port stays an error.
void separate_unconnected_in_schematic(LvsResult& result, const ExtractedNetlist& schematic,
                                       const EquivalentPortGroups& groups, bool strict_opens);

// Net errors of two single ports that differ only by which equivalent port they name, or by
// orientation, collapse into one; an error on a group names the whole group. Called with a
// non-empty group list.
void merge_equivalent_port_net_errors(LvsResult& result, const ExtractedNetlist& schematic,
                                      const ExtractedNetlist& layout, const EquivalentPortGroups& groups);

// Two-reference net errors of one kind that share a reference join into one error per net, after
// the errors that do not have exactly two references. Always called, last.
void merge_into_nets(LvsResult& result);

}  // namespace kavro
