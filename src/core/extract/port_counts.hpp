#pragma once
// How many ports each instance of an extracted netlist has: what decides whether an instance is a
// routing two-port (the comparison and the short detection look through those).
#include <cstddef>

#include "core/gds/layout.hpp"
#include "core/gds/port_table.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro {

// Instance name -> port count.
using PortCounts = StringMap<std::size_t>;

// An instance whose component the table lists gets the length of that list; any other instance
// gets the number of distinct port names it shows on nets and as top-level port targets. An
// instance that is neither listed nor mentioned gets no entry.
PortCounts count_instance_ports(const ExtractedNetlist& netlist, const ComponentPorts& component_ports);

}  // namespace kavro
