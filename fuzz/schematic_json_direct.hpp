#pragma once
// Shared body of the direct schematic JSON fuzz target and its tests: the reader that goes from
// JSON text straight into records either declines a text or reads exactly the records the tree path
// reads; read_schematic_json gives the tree path's result, value or error, either way; and records
// read are written as compact JSON exactly as the tree writer writes them. Read without settings, a
// text gives the same records with every instance's settings empty, or (declined) the tree path's.
#include <string>
#include <string_view>

#include "schematic/io.hpp"
#include "schematic/json_records.hpp"
#include "serde/serde.hpp"

namespace kavro::fuzz {

// Equal records, and equal once written (which also tells 0.0 from -0.0).
inline bool same_schematic(const pm::RecursiveNetlist& a, const pm::RecursiveNetlist& b) {
  return a == b && pm::to_json_compact(a) == pm::to_json_compact(b);
}

// Whether `reading` fails exactly where the tree path fails, in the same words (reported as
// `what`); true when both read, their records left to the caller.
template <class Reading, class Tree, class Report>
bool reads_as_tree(const Reading& reading, const Tree& tree, const std::string& what, Report&& report) {
  if (reading.has_value() != tree.has_value()) {
    report((what + " and the tree path disagree on whether the text reads").c_str());
  } else if (!tree && to_string(reading.error()) != to_string(tree.error())) {
    report((what + " words the error otherwise than the tree path").c_str());
  }
  return reading.has_value() && tree.has_value();
}

// Calls `report` with a description of each broken expectation; returns whether the direct reader
// took the text.
template <class Report>
bool check_direct_schematic(std::string_view text, Report&& report) {
  const auto tree = pm::read_schematic_json_through_tree(text);
  const auto combined = pm::read_schematic_json(text);
  if (reads_as_tree(combined, tree, "read_schematic_json", report)) {
    if (!same_schematic(*combined, *tree))
      report("read_schematic_json and the tree path read different records");
    else if (pm::to_json_compact(*tree) != serde::write_json_compact(pm::to_node(*tree)))
      report("the records are written otherwise than the tree writer writes them");
  }
  const auto direct = pm::read_schematic_json_direct(text);
  const auto without = pm::read_schematic_json_records(text, false);
  if (reads_as_tree(without, tree, "the reading without settings", report)) {
    pm::RecursiveNetlist expected = *tree;
    if (!without->settings_read)
      for (auto circuit = expected.begin(); circuit != expected.end(); ++circuit)
        for (auto instance = circuit.value().instances.begin(); instance != circuit.value().instances.end(); ++instance)
          instance.value().settings.clear();
    if (without->settings_read != !direct)
      report("the reading without settings left them out of a text the direct reader declines, or kept them");
    else if (!same_schematic(without->netlists, expected))
      report("the reading without settings differs from the tree path's records beyond the settings");
  }
  if (!direct) return false;
  if (!tree) report("the direct reader read a text that the tree path refuses");
  else if (!same_schematic(*direct, *tree)) report("the direct reader and the tree path read different records");
  return true;
}

}  // namespace kavro::fuzz
