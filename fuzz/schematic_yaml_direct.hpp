#pragma once
// Shared body of the direct schematic YAML fuzz target and its tests: the reader that goes from YAML
// text straight into records either declines a text or reads exactly the records the tree path
// reads, flat and recursive; and read_netlist_yaml / read_recursive_netlist_yaml give the tree
// path's result, value or error, either way.
#include <string>
#include <string_view>

#include "schematic/io.hpp"
#include "schematic/yaml_records.hpp"
#include "serde/serde.hpp"

namespace kavro::fuzz {

// Equal records: compared as written trees, where NaN equals NaN and 0.0 differs from -0.0.
template <class Records>
bool same_records(const Records& a, const Records& b) {
  return serde::same_value(pm::to_node(a), pm::to_node(b));
}

// One shape (flat or recursive): `combined` against `tree` (value or error), then `direct` against
// `tree`. Returns whether the direct reader took the text.
template <class Records, class Direct, class Report>
bool check_direct_yaml_shape(const pm::ReadResult<Records>& tree, const pm::ReadResult<Records>& combined,
                             const Direct& direct, Report& report) {
  if (combined.has_value() != tree.has_value()) {
    report("the combined reader and the tree path disagree on whether the text reads");
  } else if (!tree) {
    if (to_string(combined.error()) != to_string(tree.error()))
      report("the combined reader words the error otherwise than the tree path");
  } else if (!same_records(*combined, *tree)) {
    report("the combined reader and the tree path read different records");
  }
  if (!direct) return false;
  if (!tree) report("the direct reader read a text that the tree path refuses");
  else if (!same_records(*direct, *tree)) report("the direct reader and the tree path read different records");
  return true;
}

// Which shapes the direct reader took a text in.
struct DirectTaken {
  bool flat = false;
  bool recursive = false;
};

// Calls `report` with a description of each broken expectation.
template <class Report>
DirectTaken check_direct_schematic_yaml(std::string_view text, Report&& report) {
  DirectTaken taken;
  taken.flat = check_direct_yaml_shape(pm::read_netlist_yaml_through_tree(text), pm::read_netlist_yaml(text),
                                       pm::read_netlist_yaml_direct(text), report);
  taken.recursive = check_direct_yaml_shape(pm::read_recursive_netlist_yaml_through_tree(text),
                                            pm::read_recursive_netlist_yaml(text),
                                            pm::read_recursive_netlist_yaml_direct(text), report);
  return taken;
}

}  // namespace kavro::fuzz
