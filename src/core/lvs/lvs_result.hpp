#pragma once
// The outcome of one LVS run: the lists of error records, the verdict, and the open ports that
// agree with the schematic.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/vocabulary/port_facts.hpp"
#include "core/vocabulary/short_error.hpp"
#include "netlist/instance_port_ref.hpp"
#include "schematic/json_value.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

struct InstanceMissingInLayout {
  std::string name;
  std::string component;  // the schematic's
  bool operator==(const InstanceMissingInLayout&) const = default;
};
struct InstanceMissingInSchematic {
  std::string name;
  std::string component;  // the layout's
  bool operator==(const InstanceMissingInSchematic&) const = default;
};
struct ComponentMismatch {
  std::string name;
  std::string schematic_component;
  std::string layout_component;
  bool operator==(const ComponentMismatch&) const = default;
};
using InstanceError = std::variant<InstanceMissingInLayout, InstanceMissingInSchematic, ComponentMismatch>;

enum class NetErrorKind { MissingInLayout, MissingInSchematic };

// One connectivity difference: the comparison makes two single-port references; refinement merges
// them into group references and larger nets.
struct NetError {
  NetErrorKind kind = NetErrorKind::MissingInLayout;
  std::vector<InstancePortRef> ports;
  bool operator==(const NetError&) const = default;
};

struct PortMissingInLayout {
  std::string name;
  pm::InstancePort instance_port;  // the schematic's target
  bool operator==(const PortMissingInLayout&) const = default;
};
struct PortMissingInSchematic {
  std::string name;
  pm::InstancePort instance_port;  // the layout's target
  bool operator==(const PortMissingInSchematic&) const = default;
};
struct PortMismatch {
  std::string name;
  pm::InstancePort schematic_port;
  pm::InstancePort layout_port;
  bool operator==(const PortMismatch&) const = default;
};
using PortError = std::variant<PortMissingInLayout, PortMissingInSchematic, PortMismatch>;

// Open layout ports that belong together (one port each until equivalent ports merge them).
struct OpenError {
  std::vector<pm::InstancePort> instance_ports;
  bool operator==(const OpenError&) const = default;
};

// One setting of a matched instance whose schematic value differs from the value its layout cell
// records.
struct SettingError {
  std::string instance;
  std::string setting;
  pm::JsonValue schematic_value;
  pm::JsonValue layout_value;  // the cell's variant value in the same terms (nil is null)
  bool operator==(const SettingError&) const = default;
};

// The most basic way in which two joined ports disagree: a type mismatch is reported as such even
// when the widths differ too, a width mismatch even when the cross-section names differ too (a
// cross-section's name fixes its width, so a narrower port always has another cross-section).
enum class ConnectionErrorKind { PortTypeMismatch, WidthMismatch, CrossSectionMismatch };

// Two ports the layout joins that do not fit each other.
struct ConnectionError {
  ConnectionErrorKind kind = ConnectionErrorKind::WidthMismatch;
  pm::InstancePort port1;
  pm::InstancePort port2;
  PortFacts facts1;
  PortFacts facts2;
  bool operator==(const ConnectionError&) const = default;
};

struct LvsResult {
  std::vector<InstanceError> instance_errors;
  std::vector<NetError> net_errors;
  std::vector<PortError> port_errors;
  std::vector<OpenError> open_errors;
  std::vector<ShortError> short_errors;
  std::vector<SettingError> setting_errors;        // only when settings_checked
  std::vector<ConnectionError> connection_errors;  // only when connections_checked
  // Which of the optional checks ran: their report categories are declared only then.
  bool settings_checked = false;
  bool connections_checked = false;
  // Open layout ports whose schematic counterparts are unconnected too: not errors, not in `ok`.
  std::vector<OpenError> unconnected_in_schematic;
  bool ok = true;  // every error list empty: set by update_ok, which each pass that changes the lists ends with

  bool operator==(const LvsResult&) const = default;
};

// True exactly when every error list is empty.
inline bool all_lists_empty(const LvsResult& result) {
  return result.instance_errors.empty() && result.net_errors.empty() && result.port_errors.empty() &&
         result.open_errors.empty() && result.short_errors.empty() && result.setting_errors.empty() &&
         result.connection_errors.empty();
}

// How many errors the result holds (an error with many ports counts once).
inline std::size_t error_count(const LvsResult& result) {
  return result.instance_errors.size() + result.net_errors.size() + result.port_errors.size() +
         result.open_errors.size() + result.short_errors.size() + result.setting_errors.size() +
         result.connection_errors.size();
}

// The one place the verdict is derived: `ok` from the error lists.
inline void update_ok(LvsResult& result) { result.ok = all_lists_empty(result); }

}  // namespace kavro
