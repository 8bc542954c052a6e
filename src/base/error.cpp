/*
 * Builds the text of each error kind: a prefix picked by the variant's index, then the message,
 * with its position when the kind has a mark. Both tables are indexed by KavroError::index(), so
 * each must list the seven kinds in variant order; the static_asserts catch a wrong count but not
 * a reordering.
 */
#include "base/error.hpp"

#include <cstring>
#include <iterator>
#include <string>

namespace kavro {

IoError io_error_from_errno(int errnum) {
  return IoError{errnum, std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")"};
}

namespace {
// In the order of the variant; the last two kinds carry their whole message.
const char* prefix(const KavroError& error) {
  static constexpr const char* table[] = {
      "GDS file error: ", "IO error: ", "Cell not found: ", "Serialization error: ", "Parse error: ", "", "",
  };
  static_assert(std::size(table) == std::variant_size_v<KavroError>);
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
        // ParseError and SchematicError have a mark and get the position; the other kinds return
        // their message as is.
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

std::string display(const KavroError& error) { return prefix(error) + payload(error); }

ErrorKind kind_of(const KavroError& error) {
  static constexpr ErrorKind table[] = {ErrorKind::Gds,       ErrorKind::Schematic, ErrorKind::Gds,
                                        ErrorKind::Report,    ErrorKind::Schematic, ErrorKind::Schematic,
                                        ErrorKind::Argument};
  static_assert(std::size(table) == std::variant_size_v<KavroError>);
  return table[error.index()];
}

}  // namespace kavro
