#pragma once
// Writing an extracted netlist as text, with writer failures as SerializationError.
// Call these qualified (output::to_json): the plain writers of ExtractedNetlist share the names.
#include <string>

#include "base/error.hpp"
#include "serde/output_format.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro::output {

// Pretty JSON, two spaces, no final newline.
Result<std::string> to_json(const ExtractedNetlist& netlist);
// Block YAML with a final newline.
Result<std::string> to_yaml(const ExtractedNetlist& netlist);
Result<std::string> write(const ExtractedNetlist& netlist, OutputFormat format);

}  // namespace kavro::output
