#include "base/error.hpp"

#include <cstring>
#include <iterator>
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
      {"GdsError", "GDS file error: "},
      {"IoError", "IO error: "},
      {"CellNotFound", "Cell not found: "},
      {"SerializationError", "Serialization error: "},
      {"ParseError", "Parse error: "},
      {"SchematicError", ""},
      {"InvalidArgument", ""},
  };
  return table[error.index()];
}
std::string with_position(const std::string& message, TextPosition mark) {
  if (mark.line == 0) return message;
  return message + " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}
// The message with its position, when the kind carries one.
std::string payload(const KavroError& error) {
  return std::visit(
      [](const auto& e) {
        if constexpr (requires { e.mark; }) {
          return with_position(e.message, e.mark);
        } else {
          return e.message;
        }
      },
      error);
}
}  // namespace

std::string to_string(const ParseError& error) { return with_position(error.message, error.mark); }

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

ErrorKind kind_of(const KavroError& error) {
  static constexpr ErrorKind table[] = {ErrorKind::Gds,       ErrorKind::Schematic, ErrorKind::Gds,
                                        ErrorKind::Report,    ErrorKind::Schematic, ErrorKind::Schematic,
                                        ErrorKind::Argument};
  static_assert(std::size(table) == std::variant_size_v<KavroError>);
  return table[error.index()];
}

std::optional<std::error_code> io_cause(const KavroError& error) {
  if (const auto* io = std::get_if<IoError>(&error)) return std::error_code(io->os_error, std::generic_category());
  return std::nullopt;
}

}  // namespace kavro
