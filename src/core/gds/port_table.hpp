#pragma once
// The port table of a layout (component name -> port names) as a document to write.
#include "base/component_ports.hpp"
#include "serde/document.hpp"

namespace kavro {

// Components in byte order of their names, so the output is the same from run to run.
serde::Node port_table_document(const ComponentPorts& table);

}  // namespace kavro
