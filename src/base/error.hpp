#pragma once
// The one error type of the core: a tagged union whose display text is a fixed prefix and the payload.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace kavro {

// Where in a text a reader stopped: 1-based line and column (line 0: no position known).
struct TextPosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// Each kind is shown as "<prefix><message>"; the Python module raises one exception class per kind
// (see display_kind), all of them ValueError.
struct GdsError { std::string message; };
// An operating-system I/O error: the errno value and its text.
struct IoError { int os_error = 0; std::string message; };
struct CellNotFound { std::string message; };
// A report or netlist writer refused the document.
struct SerializationError { std::string message; };
// Text that does not read as what it should be: the reader's message and where it stopped.
struct ParseError {
  std::string message;
  TextPosition mark{};
};
// A schematic handed over as text that is not one: the whole message, and where the reader stopped.
struct SchematicError {
  std::string message;
  TextPosition mark{};
};
// An argument outside what a function takes (an unknown format name): the whole message.
struct InvalidArgument { std::string message; };

using KavroError =
    std::variant<GdsError, IoError, CellNotFound, SerializationError, ParseError, SchematicError, InvalidArgument>;

template <class T>
using Result = std::expected<T, KavroError>;

// IoError from an errno value, worded like the operating system ("No such file or directory (os error 2)").
IoError io_error_from_errno(int errnum);

// "message at line L column C", or the message alone when there is no position.
std::string to_string(const ParseError& error);
// "GDS file error: ...", "IO error: ...", and so on; a position as " at line L column C".
std::string display(const KavroError& error);
// What the failure is about, as the front ends group kinds: the layout (GdsError, CellNotFound), a
// schematic (ParseError, SchematicError, and IoError: only schematic files are read as text, a
// layout that cannot be read is a GdsError), a writer (SerializationError), or an argument.
enum class ErrorKind { Gds, Schematic, Report, Argument };
ErrorKind kind_of(const KavroError& error);

}  // namespace kavro
