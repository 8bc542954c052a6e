/*
 * Thin wrappers over the netlist's own writers: only the YAML writer's error is rewrapped as a
 * SerializationError, and write chooses the writer by format.
 */
#include "core/extract/output.hpp"

namespace kavro::output {

Result<std::string> to_json(const ExtractedNetlist& netlist) { return kavro::to_json(netlist); }

Result<std::string> to_yaml(const ExtractedNetlist& netlist) {
  auto text = kavro::to_yaml(netlist);
  if (!text) return std::unexpected(SerializationError{std::move(text.error())});
  return std::move(*text);
}

Result<std::string> write(const ExtractedNetlist& netlist, OutputFormat format) {
  // Any format other than Json falls through to YAML.
  return format == OutputFormat::Json ? output::to_json(netlist) : output::to_yaml(netlist);
}

}  // namespace kavro::output
