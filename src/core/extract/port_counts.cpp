/*
 * Counts ports per instance of an extracted netlist. Listed components take their table entry, and
 * every other instance is counted from the distinct port names it shows on nets and as top-level
 * port targets.
 */
#include "core/extract/port_counts.hpp"

#include <string>
#include <unordered_set>

#include "netlist/two_port.hpp"

namespace kavro {

PortCounts count_instance_ports(const ExtractedNetlist& netlist, const ComponentPorts& component_ports) {
  PortCounts counts;
  // Instances without a table entry, counted by the distinct ports they use.
  StringMap<std::unordered_set<std::string>> seen;
  for (const auto& [name, component] : netlist.instances) {
    auto entry = component_ports.find(component);
    if (entry != component_ports.end()) {
      counts[name] = port_count(&entry->second, 0);
    } else {
      // Only unlisted instances get a set, so note ignores ports of listed ones.
      seen.try_emplace(name);
    }
  }
  auto note = [&](const pm::InstancePort& port) {
    auto it = seen.find(port.instance);
    if (it != seen.end()) it->second.insert(port.port);
  };
  for (const auto& net : netlist.nets) {
    note(net.p1);
    note(net.p2);
  }
  for (const auto& [name, target] : netlist.ports) note(target);
  // An unlisted instance that no net or top port mentions keeps an empty set and gets no count.
  for (const auto& [name, ports] : seen) {
    if (!ports.empty()) counts[name] = port_count(nullptr, ports.size());
  }
  return counts;
}

}  // namespace kavro
