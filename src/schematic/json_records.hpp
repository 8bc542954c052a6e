#pragma once
// A schematic read from JSON text straight into records, without building the document tree first.
// A large schematic's tree takes several times the text in memory and most of the reading time; the
// records alone are what the checker needs.
#include <optional>
#include <string_view>

#include "schematic/netlist.hpp"

namespace kavro::pm {

// The schematic of `text` exactly as read_schematic_json_through_tree reads it, or nullopt when the
// text holds anything this reader leaves to that path: any error (of the JSON or of a record) and a
// key repeated within one instance (where the last occurrence wins). The tree path then reads the
// text again and words the error. An instance's array, rare and read by lenient rules of its own,
// is read by the tree path's array reader from the array's own text. Without `keep_settings`, every
// instance's settings are checked as ever and left empty (for a reader that never looks at them).
std::optional<RecursiveNetlist> read_schematic_json_direct(std::string_view text, bool keep_settings = true);

}  // namespace kavro::pm
