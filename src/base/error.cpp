#include "base/error.hpp"

#include <cstring>
#include <string>
#include <optional>

namespace kavro {

IoError io_error_from_errno(int errnum) {
  return IoError{errnum, std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")"};
}

namespace {
struct Describe {
  const char* variant;
  const char* prefix;
};
Describe describe(const KavroError& error) {
  static constexpr Describe table[] = {
      {"GdsError", "GDS file error: "},        {"IoError", "IO error: "},
      {"MetadataParseError", "Failed to parse metadata: "}, {"CellNotFound", "Cell not found: "},
      {"SerializationError", "Serialization error: "},      {"ParseError", "Parse error: "},
  };
  return table[error.index()];
}
const std::string& payload(const KavroError& error) {
  return std::visit([](const auto& e) -> const std::string& { return e.message; }, error);
}
}  // namespace

std::string display(const KavroError& error) { return describe(error).prefix + payload(error); }

std::string debug(const KavroError& error) {
  std::string out = describe(error).variant;
  out += "(\"";
  for (char c : payload(error)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

std::optional<std::error_code> io_cause(const KavroError& error) {
  if (const auto* io = std::get_if<IoError>(&error)) return std::error_code(io->os_error, std::generic_category());
  return std::nullopt;
}

}  // namespace kavro
