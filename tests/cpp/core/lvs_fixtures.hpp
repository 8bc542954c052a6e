/*
 * Builds small LVS inputs and expected results by hand. P and N make ports and two-port nets.
 * netlist and extraction put these into an ExtractedNetlist and an ExtractionResult. net_error,
 * its two wrappers and G build the error records a test expects. The describe overloads turn error
 * lists into one string per error, so an EXPECT_EQ on the vectors prints the whole list when it
 * fails.
 */
#pragma once
// Small hand-made netlists and error records for the LVS comparison, refinement and report tests.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/lvs/lvs_result.hpp"
#include "core/extract/types.hpp"
#include "netlist/extracted_netlist.hpp"
#include "netlist/instance_port_ref.hpp"
#include "schematic/netlist.hpp"

namespace kavro::lvs_test {

inline pm::InstancePort P(std::string instance, std::string port) { return {std::move(instance), std::move(port)}; }

inline pm::Net N(pm::InstancePort a, pm::InstancePort b) { return {std::move(a), std::move(b)}; }

// A top-level port: name becomes the key in the netlist's ports map, and target is the instance
// port it reaches.
struct TopPort {
  std::string name;
  pm::InstancePort target;
};

// instances: (name, component) in order; nets in order; top-level ports in order.
inline ExtractedNetlist netlist(std::initializer_list<std::pair<std::string, std::string>> instances,
                                std::vector<pm::Net> nets = {}, std::initializer_list<TopPort> ports = {}) {
  ExtractedNetlist out;
  // insert_or_assign keeps the last component given for a repeated name, so
  // {("a","wg"),("a","mmi")} leaves "a" as "mmi"; ports below behave the same way.
  for (const auto& [name, component] : instances) out.instances.insert_or_assign(name, component);
  out.nets = std::move(nets);
  for (const auto& port : ports) out.ports.insert_or_assign(port.name, port.target);
  return out;
}

inline ExtractionResult extraction(ExtractedNetlist layout, std::vector<pm::InstancePort> open_ports = {}) {
  ExtractionResult result;
  result.netlist = std::move(layout);
  result.open_ports = std::move(open_ports);
  return result;
}

inline NetError net_error(NetErrorKind kind, std::vector<InstancePortRef> ports) { return NetError{kind, std::move(ports)}; }
// Each of the two ports becomes a single-port InstancePortRef in the error.
inline NetError missing_in_layout(pm::InstancePort a, pm::InstancePort b) {
  return net_error(NetErrorKind::MissingInLayout, {std::move(a), std::move(b)});
}
inline NetError missing_in_schematic(pm::InstancePort a, pm::InstancePort b) {
  return net_error(NetErrorKind::MissingInSchematic, {std::move(a), std::move(b)});
}
// Names several ports of one instance as one reference, for errors that list an instance's ports
// together.
inline InstancePortRef G(std::string instance, std::vector<std::string> ports) {
  return InstancePorts{std::move(instance), std::move(ports)};
}

// Net errors as "missing_in_layout a,o1 b,o2" lines, so a failure shows the whole list readably.
inline std::vector<std::string> describe(const std::vector<NetError>& errors) {
  std::vector<std::string> out;
  for (const auto& error : errors) {
    // Any kind other than MissingInLayout prints as missing_in_schematic.
    std::string line = error.kind == NetErrorKind::MissingInLayout ? "missing_in_layout" : "missing_in_schematic";
    for (const auto& ref : error.ports) line += " " + to_string(ref);
    out.push_back(std::move(line));
  }
  return out;
}

inline std::vector<std::string> describe(const std::vector<OpenError>& errors) {
  std::vector<std::string> out;
  for (const auto& error : errors) {
    std::string line;
    // Ports are separated by single spaces, with none leading or trailing; an error without ports
    // gives an empty line.
    for (const auto& port : error.instance_ports) line += (line.empty() ? "" : " ") + pm::to_string(port);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace kavro::lvs_test
