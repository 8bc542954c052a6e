#pragma once
// The LVS report: the YAML or JSON document a user reads after a check. Key names, their order,
// the keys left out when empty and the "error_type" values are read by scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/lvs/lvs_result.hpp"
#include "schematic/json_value.hpp"
#include "serde/document.hpp"

namespace kavro {

struct InstanceErrorReport {
  std::string error_type;  // "missing_in_layout", "missing_in_schematic", "component_mismatch"
  std::string name;
  std::optional<std::string> component;
  std::optional<std::string> schematic_component;
  std::optional<std::string> layout_component;
  bool operator==(const InstanceErrorReport&) const = default;
};

struct NetErrorReport {
  std::string error_type;          // "missing_in_layout", "missing_in_schematic"
  std::vector<std::string> ports;  // "inst,port" or "inst,{p1,p2}"
  bool operator==(const NetErrorReport&) const = default;
};

struct PortErrorReport {
  std::string error_type;  // "missing_in_layout", "missing_in_schematic", "mismatch"
  std::string name;
  std::optional<std::string> instance_port;
  std::optional<std::string> schematic_port;
  std::optional<std::string> layout_port;
  bool operator==(const PortErrorReport&) const = default;
};

struct OpenErrorReport {
  std::vector<std::string> instance_ports;
  bool operator==(const OpenErrorReport&) const = default;
};

// The chains' ports are not reported.
struct ShortErrorReport {
  std::string chain1;
  std::string chain2;
  std::vector<Polygon> overlap_polygons;  // micrometres
  std::vector<std::string> through_chains;
  bool operator==(const ShortErrorReport&) const = default;
};

// The schematic's value and the layout cell's, as values (numbers stay numbers).
struct SettingErrorReport {
  std::string instance;
  std::string setting;
  pm::JsonValue schematic_value;
  pm::JsonValue layout_value;
  bool operator==(const SettingErrorReport&) const = default;
};

// The two joined ports and what the layout records of each; a pair of values is written only when
// both ports record it.
struct ConnectionErrorReport {
  std::string error_type;          // "port_type_mismatch", "cross_section_mismatch", "width_mismatch"
  std::vector<std::string> ports;  // "inst,port", twice
  std::optional<std::pair<std::string, std::string>> port_types;
  std::optional<std::pair<std::string, std::string>> cross_sections;
  std::optional<std::pair<double, double>> widths;  // micrometres
  bool operator==(const ConnectionErrorReport&) const = default;
};

struct LvsReport {
  bool ok = true;
  std::uint64_t error_count = 0;  // errors, not ports
  std::vector<InstanceErrorReport> instance_errors;
  std::vector<NetErrorReport> net_errors;
  std::vector<PortErrorReport> port_errors;
  std::vector<OpenErrorReport> open_errors;
  std::vector<ShortErrorReport> short_errors;
  std::vector<SettingErrorReport> setting_errors;
  std::vector<ConnectionErrorReport> connection_errors;
  std::vector<OpenErrorReport> unconnected_in_schematic;  // open ports the schematic leaves free: no errors
  bool operator==(const LvsReport&) const = default;
};

InstanceErrorReport to_report(const InstanceError& error);
NetErrorReport to_report(const NetError& error);
PortErrorReport to_report(const PortError& error);
OpenErrorReport to_report(const OpenError& error);
ShortErrorReport to_report(const ShortError& error);
SettingErrorReport to_report(const SettingError& error);
ConnectionErrorReport to_report(const ConnectionError& error);
// "port_type_mismatch", "cross_section_mismatch", "width_mismatch"
std::string error_type_name(ConnectionErrorKind kind);
LvsReport to_report(const LvsResult& result);

// The document: "ok", "error_count", then each error list that is not empty, then
// "unconnected_in_schematic" when not empty.
serde::Node to_node(const LvsReport& report);

// Block YAML with a final newline; SerializationError with the writer's message.
Result<std::string> report_to_yaml(const LvsReport& report);
// Pretty JSON, two-space indentation, no final newline.
Result<std::string> report_to_json(const LvsReport& report);

}  // namespace kavro
