#pragma once
// The port table of a layout (component name -> port names) as a document to write.
#include <string>
#include <unordered_map>
#include <vector>

#include "serde/document.hpp"

namespace kavro {

using PortTable = std::unordered_map<std::string, std::vector<std::string>>;

// Components in byte order of their names, so the output is the same from run to run.
serde::Node port_table_document(const PortTable& table);

}  // namespace kavro
