#pragma once
// A schematic read from YAML text straight into records, without the document tree of the whole
// text. The tree of a large schematic takes many times the text in memory and most of the reading
// time; the records alone are what the checker needs.
#include <optional>
#include <string_view>

#include "schematic/netlist.hpp"

namespace kavro::pm {

// The netlist of `text` exactly as read_netlist_yaml_through_tree reads it, or nullopt when the
// text holds anything this reader leaves to that path: any text that read_yaml_subset declines
// (libyaml's business), and any error of a record. The tree path then reads the text again and
// words the error.
std::optional<Netlist> read_netlist_yaml_direct(std::string_view text);
// The same for read_recursive_netlist_yaml_through_tree.
std::optional<RecursiveNetlist> read_recursive_netlist_yaml_direct(std::string_view text);

}  // namespace kavro::pm
