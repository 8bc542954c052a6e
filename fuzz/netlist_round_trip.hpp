#pragma once
// Shared body of the netlist fuzz targets and their replay test: read a document, feed it to every
// netlist reader, and check that whatever reads also writes and reads back to the same value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "netlist/extracted_netlist.hpp"
#include "netlist/flatten.hpp"
#include "schematic/io.hpp"
#include "serde/serde.hpp"

namespace kavro::fuzz {

enum class Format { yaml, json };

// Called with a description of each broken expectation (the fuzzers abort, the tests record a failure).
using Report = void (*)(const char* what);

// JSON has no text for NaN or infinity: such documents do not come back the same.
inline bool has_non_finite(const serde::Node& node) {
  if (auto* d = std::get_if<double>(&node.value)) return !std::isfinite(*d);
  if (auto* s = std::get_if<serde::Sequence>(&node.value)) {
    for (const auto& item : *s)
      if (has_non_finite(item)) return true;
  }
  if (auto* m = std::get_if<serde::Mapping>(&node.value)) {
    for (const auto& member : *m)
      if (has_non_finite(member.value)) return true;
  }
  return false;
}

inline std::expected<serde::Node, ParseError> read(Format format, std::string_view text) {
  return format == Format::yaml ? serde::read_yaml(text) : serde::read_json(text);
}

// Writes `written` (a tree produced by a netlist writer), reads it back through `reader` and
// compares the rewritten tree.
template <class Reader>
void check_round_trip(Format format, const serde::Node& written, Reader reader, Report report) {
  if (format == Format::json && has_non_finite(written)) return;
  std::string text;
  if (format == Format::json) {
    text = serde::write_json_pretty(written);
  } else {
    auto yaml = serde::write_yaml(written);
    if (!yaml) return report("a netlist that was read cannot be written as YAML");
    text = std::move(*yaml);
  }
  auto node = read(format, text);
  if (!node) return report("written text does not read");
  auto again = reader(std::move(*node));
  if (!again) return report("written netlist does not read back");
  if (!serde::same_value(to_node(*again), written)) report("netlist differs after a write and a read");
}

// A small instance limit, so that arrays and hierarchies past it are refused cheaply and those
// within it are expanded and flattened for real.
inline constexpr std::uint64_t kFuzzMaxInstances = 4096;

// Array counts and the instance limit: a circuit that passes the size check expands to at most the
// limit, so does a flattened hierarchy; no count wraps to a small number.
inline void check_expansion(const pm::RecursiveNetlist& netlists, Report report) {
  for (const auto& [name, circuit] : netlists) {
    for (const auto& [instance_name, instance] : circuit.instances) {
      const auto* array = instance.array ? &*instance.array : nullptr;
      if (array && array->columns > 0 && array->rows > 0 &&
          expanded_count(instance) < std::max(array->columns, array->rows))
        report("array count wrapped");
    }
    if (!check_conversion_size(circuit, name, kFuzzMaxInstances)) continue;  // too large to convert
    if (to_extracted_netlist(circuit).instances.size() > kFuzzMaxInstances) report("conversion past the limit");
  }
  if (netlists.empty()) return;
  auto flat = flatten_recursive(netlists, netlists.begin()->first, kFuzzMaxInstances);
  if (flat && flat->instances.size() > kFuzzMaxInstances) report("flattening past the limit");
}

inline void run(Format format, std::string_view text, Report report) {
  auto node = read(format, text);
  if (!node) return;

  if (auto recursive = pm::recursive_netlist_from_node(serde::Node(*node))) {
    check_round_trip(format, pm::to_node(*recursive), pm::recursive_netlist_from_node, report);
    check_expansion(*recursive, report);
  }
  if (auto flat = pm::netlist_from_node(serde::Node(*node))) {
    pm::RecursiveNetlist one;
    one.insert_or_assign("top", std::move(*flat));
    check_expansion(one, report);
  }
  if (auto netlist = pm::netlist_from_node(serde::Node(*node))) {
    check_round_trip(format, pm::to_node(*netlist), pm::netlist_from_node, report);
  }
  if (auto extracted = extracted_netlist_from_node(serde::Node(*node))) {
    check_round_trip(format, to_node(*extracted), extracted_netlist_from_node, report);
    if (to_extracted_netlist(to_pm_netlist(*extracted)) != *extracted) report("extracted -> schematic -> extracted");
  }
  if (format == Format::json) (void)pm::read_schematic_json(text);
}

}  // namespace kavro::fuzz
