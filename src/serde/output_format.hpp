#pragma once
// The text formats the front ends write, and writing a document tree in one of them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "serde/document.hpp"

namespace kavro {

enum class OutputFormat { Yaml, Json };

// Exactly "yaml" or "json" (case-sensitive).
std::optional<OutputFormat> parse_output_format(std::string_view name);

// YAML: block style with a final newline. JSON: pretty, two spaces, no final newline.
// A SerializationError with the writer's message.
Result<std::string> write_document(const serde::Node& document, OutputFormat format);

}  // namespace kavro
