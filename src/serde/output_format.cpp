/*
 * Maps a front end's format name to OutputFormat and writes a document tree in it, sending every
 * format other than Json to the YAML writer.
 */
#include "serde/output_format.hpp"

#include "serde/serde.hpp"

namespace kavro {

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  if (name == "yaml") return OutputFormat::Yaml;
  if (name == "json") return OutputFormat::Json;
  return std::nullopt;
}

Result<std::string> write_document(const serde::Node& document, OutputFormat format) {
  if (format == OutputFormat::Json) return serde::write_json_pretty(document);
  return serde::write_yaml(document);
}

}  // namespace kavro
