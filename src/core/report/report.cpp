/*
 * Converts an LVS result into flat report records and then into a serde tree that is written as
 * YAML or JSON. Each to_report overload turns one kind of error record into its report struct,
 * with a string error_type and ports rendered as strings. to_report on the whole result applies
 * these list by list through convert_all. to_node builds one mapping whose key order is the order
 * of the add calls, leaving out empty lists and absent optionals, and the two writers serialize
 * that mapping.
 */
#include "core/report/report.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "netlist/instance_port_ref.hpp"
#include "serde/serde.hpp"

namespace kavro {

namespace {

// Merges several lambdas into one visitor for std::visit, so each variant alternative is routed to
// the lambda whose parameter type matches it.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Wraps a string as a scalar node whose second member is default-constructed; every node built in
// this file is built this way.
serde::Node text(std::string value) { return serde::Node{std::move(value), {}}; }

// Builds a sequence of string scalars in input order; an empty vector gives an empty sequence, not
// an absent key.
serde::Node text_list(const std::vector<std::string>& values) {
  serde::Sequence items;
  items.reserve(values.size());
  for (const auto& value : values) items.push_back(text(value));
  return serde::Node{std::move(items), {}};
}

// Appends without checking for an existing key, so the output key order is exactly the call order,
// and a repeated key would appear twice.
void add(serde::Mapping& map, std::string key, serde::Node value) {
  map.push_back(serde::Member{std::move(key), std::move(value), {}});
}

// An absent optional leaves the key out entirely rather than writing a null.
void add_optional(serde::Mapping& map, std::string key, const std::optional<std::string>& value) {
  if (value) add(map, std::move(key), text(*value));
}

serde::Node node_of(const InstanceErrorReport& report) {
  serde::Mapping map;
  add(map, "error_type", text(report.error_type));
  add(map, "name", text(report.name));
  add_optional(map, "component", report.component);
  add_optional(map, "schematic_component", report.schematic_component);
  add_optional(map, "layout_component", report.layout_component);
  return serde::Node{std::move(map), {}};
}

serde::Node node_of(const NetErrorReport& report) {
  serde::Mapping map;
  add(map, "error_type", text(report.error_type));
  add(map, "ports", text_list(report.ports));
  return serde::Node{std::move(map), {}};
}

serde::Node node_of(const PortErrorReport& report) {
  serde::Mapping map;
  add(map, "error_type", text(report.error_type));
  add(map, "name", text(report.name));
  add_optional(map, "instance_port", report.instance_port);
  add_optional(map, "schematic_port", report.schematic_port);
  add_optional(map, "layout_port", report.layout_port);
  return serde::Node{std::move(map), {}};
}

serde::Node node_of(const OpenErrorReport& report) {
  serde::Mapping map;
  add(map, "instance_ports", text_list(report.instance_ports));
  return serde::Node{std::move(map), {}};
}

serde::Node node_of(const ShortErrorReport& report) {
  serde::Mapping map;
  add(map, "chain1", text(report.chain1));
  add(map, "chain2", text(report.chain2));
  // overlap_polygons is always written, even when empty; through_chains is written only when it
  // has entries.
  serde::Sequence polygons;
  polygons.reserve(report.overlap_polygons.size());
  for (const auto& polygon : report.overlap_polygons) {
    serde::Sequence points;
    points.reserve(polygon.size());
    // Each point becomes a two-element sequence [x, y], and each polygon becomes a sequence of
    // such points.
    for (const auto& [x, y] : polygon) {
      points.push_back(serde::Node{serde::Sequence{serde::Node{x, {}}, serde::Node{y, {}}}, {}});
    }
    polygons.push_back(serde::Node{std::move(points), {}});
  }
  add(map, "overlap_polygons", serde::Node{std::move(polygons), {}});
  if (!report.through_chains.empty()) add(map, "through_chains", text_list(report.through_chains));
  return serde::Node{std::move(map), {}};
}

serde::Node node_of(const SettingErrorReport& report) {
  serde::Mapping map;
  add(map, "instance", text(report.instance));
  add(map, "setting", text(report.setting));
  // pm::to_node converts the JSON values into tree nodes rather than strings, as the header's
  // comment on SettingErrorReport describes.
  add(map, "schematic_value", pm::to_node(report.schematic_value));
  add(map, "layout_value", pm::to_node(report.layout_value));
  return serde::Node{std::move(map), {}};
}

// Writes a pair as the two-element sequence [first, second]; it is used here with strings and
// doubles.
template <class T>
serde::Node pair_node(const std::pair<T, T>& values) {
  return serde::Node{serde::Sequence{serde::Node{values.first, {}}, serde::Node{values.second, {}}}, {}};
}

serde::Node node_of(const ConnectionErrorReport& report) {
  serde::Mapping map;
  add(map, "error_type", text(report.error_type));
  add(map, "ports", text_list(report.ports));
  if (report.port_types) add(map, "port_types", pair_node(*report.port_types));
  if (report.cross_sections) add(map, "cross_sections", pair_node(*report.cross_sections));
  if (report.widths) add(map, "widths", pair_node(*report.widths));
  return serde::Node{std::move(map), {}};
}

// Gives a pair only when both sides are present. For example, width 0.5 on one port and no width
// on the other yields nullopt, so node_of leaves out the "widths" key.
template <class T>
std::optional<std::pair<T, T>> both(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return std::nullopt;
  return std::pair<T, T>{*a, *b};
}

template <class Report>
void add_list(serde::Mapping& map, std::string key, const std::vector<Report>& reports) {
  // An empty list writes no key at all.
  if (reports.empty()) return;
  serde::Sequence items;
  items.reserve(reports.size());
  for (const auto& report : reports) items.push_back(node_of(report));
  add(map, std::move(key), serde::Node{std::move(items), {}});
}

// The element type is deduced from the to_report overload for Record. decltype does not evaluate
// records.front(), so an empty input is safe and returns an empty vector.
template <class Record>
auto convert_all(const std::vector<Record>& records) {
  std::vector<decltype(to_report(records.front()))> reports;
  reports.reserve(records.size());
  for (const auto& record : records) reports.push_back(to_report(record));
  return reports;
}

}  // namespace

// missing_in_layout and missing_in_schematic fill only component; component_mismatch leaves
// component empty and fills schematic_component and layout_component.
InstanceErrorReport to_report(const InstanceError& error) {
  return std::visit(Overloaded{
                        [](const InstanceMissingInLayout& e) {
                          return InstanceErrorReport{"missing_in_layout", e.name, e.component, {}, {}};
                        },
                        [](const InstanceMissingInSchematic& e) {
                          return InstanceErrorReport{"missing_in_schematic", e.name, e.component, {}, {}};
                        },
                        [](const ComponentMismatch& e) {
                          return InstanceErrorReport{"component_mismatch", e.name, {}, e.schematic_component,
                                                     e.layout_component};
                        },
                    },
                    error);
}

NetErrorReport to_report(const NetError& error) {
  NetErrorReport report;
  // Every kind other than MissingInLayout is written as "missing_in_schematic".
  report.error_type = error.kind == NetErrorKind::MissingInLayout ? "missing_in_layout" : "missing_in_schematic";
  report.ports.reserve(error.ports.size());
  // Each port reference is rendered with to_string, in the error's order.
  for (const auto& ref : error.ports) report.ports.push_back(to_string(ref));
  return report;
}

// The two missing cases carry instance_port; a mismatch leaves it empty and carries schematic_port
// and layout_port instead.
PortErrorReport to_report(const PortError& error) {
  return std::visit(Overloaded{
                        [](const PortMissingInLayout& e) {
                          return PortErrorReport{"missing_in_layout", e.name, pm::to_string(e.instance_port), {}, {}};
                        },
                        [](const PortMissingInSchematic& e) {
                          return PortErrorReport{"missing_in_schematic", e.name, pm::to_string(e.instance_port), {},
                                                 {}};
                        },
                        [](const PortMismatch& e) {
                          return PortErrorReport{"mismatch", e.name, {}, pm::to_string(e.schematic_port),
                                                 pm::to_string(e.layout_port)};
                        },
                    },
                    error);
}

OpenErrorReport to_report(const OpenError& error) {
  OpenErrorReport report;
  report.instance_ports.reserve(error.instance_ports.size());
  for (const auto& port : error.instance_ports) report.instance_ports.push_back(pm::to_string(port));
  return report;
}

// The fields are copied as they are; overlap_polygons keeps the error's coordinates unchanged.
ShortErrorReport to_report(const ShortError& error) {
  return ShortErrorReport{error.chain1, error.chain2, error.overlap_polygons, error.through_chains};
}

SettingErrorReport to_report(const SettingError& error) {
  return SettingErrorReport{error.instance, error.setting, error.schematic_value, error.layout_value};
}

// CrossSectionMismatch breaks out to the final return. Any value outside the listed enumerators
// also reaches that return, so the function always returns a string.
std::string error_type_name(ConnectionErrorKind kind) {
  switch (kind) {
    case ConnectionErrorKind::PortTypeMismatch:
      return "port_type_mismatch";
    case ConnectionErrorKind::WidthMismatch:
      return "width_mismatch";
    case ConnectionErrorKind::CrossSectionMismatch:
      break;
  }
  return "cross_section_mismatch";
}

ConnectionErrorReport to_report(const ConnectionError& error) {
  // ports always holds exactly two entries, port1 then port2. Each of the optional pairs is filled
  // only when both ports' facts record that field.
  return ConnectionErrorReport{error_type_name(error.kind),
                               {pm::to_string(error.port1), pm::to_string(error.port2)},
                               both(error.facts1.port_type, error.facts2.port_type),
                               both(error.facts1.cross_section, error.facts2.cross_section),
                               both(error.facts1.width, error.facts2.width)};
}

LvsReport to_report(const LvsResult& result) {
  LvsReport report;
  report.ok = result.ok;
  // The count comes from error_count(result), not from summing the list sizes.
  report.error_count = error_count(result);
  report.instance_errors = convert_all(result.instance_errors);
  report.net_errors = convert_all(result.net_errors);
  report.port_errors = convert_all(result.port_errors);
  report.open_errors = convert_all(result.open_errors);
  report.short_errors = convert_all(result.short_errors);
  report.setting_errors = convert_all(result.setting_errors);
  report.connection_errors = convert_all(result.connection_errors);
  // Open ports that the schematic leaves free use the same conversion as open errors and become
  // OpenErrorReport records.
  report.unconnected_in_schematic = convert_all(result.unconnected_in_schematic);
  return report;
}

serde::Node to_node(const LvsReport& report) {
  serde::Mapping map;
  add(map, "ok", serde::Node{report.ok, {}});
  // The tree keeps unsigned integers only above the signed range.
  serde::Node count;
  // For example, a count of 5 is stored as int64 5, while 2^63 exceeds the int64 maximum of 2^63−1
  // and so is stored as uint64.
  if (report.error_count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    count.value = report.error_count;
  } else {
    count.value = static_cast<std::int64_t>(report.error_count);
  }
  add(map, "error_count", std::move(count));
  add_list(map, "instance_errors", report.instance_errors);
  add_list(map, "net_errors", report.net_errors);
  add_list(map, "port_errors", report.port_errors);
  add_list(map, "open_errors", report.open_errors);
  add_list(map, "short_errors", report.short_errors);
  add_list(map, "setting_errors", report.setting_errors);
  add_list(map, "connection_errors", report.connection_errors);
  add_list(map, "unconnected_in_schematic", report.unconnected_in_schematic);
  return serde::Node{std::move(map), {}};
}

// A failure from the writer is returned as the Result's error, not thrown.
Result<std::string> report_to_yaml(const LvsReport& report) { return serde::write_yaml(to_node(report)); }

// Uses the same tree as the YAML writer, so both formats carry the same keys in the same order.
Result<std::string> report_to_json(const LvsReport& report) { return serde::write_json_pretty(to_node(report)); }

}  // namespace kavro
