#pragma once
// The one error type of the core: a tagged union whose display text is a fixed prefix and the payload.
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace kavro {

struct GdsError { std::string message; };
// An operating-system I/O error: the errno value and its text.
struct IoError { int os_error = 0; std::string message; };
struct MetadataParseError { std::string message; };
struct CellNotFound { std::string message; };
struct SerializationError { std::string message; };
struct ParseError { std::string message; };

using KavroError = std::variant<GdsError, IoError, MetadataParseError, CellNotFound, SerializationError, ParseError>;

template <class T>
using Result = std::expected<T, KavroError>;

// IoError from an errno value, worded like the operating system ("No such file or directory (os error 2)").
IoError io_error_from_errno(int errnum);

// "GDS file error: ...", "IO error: ...", and so on.
std::string display(const KavroError& error);
// Variant name and payload, e.g. GdsError("truncated record at byte 12").
std::string debug(const KavroError& error);
// The underlying cause: only IoError has one.
std::optional<std::error_code> io_cause(const KavroError& error);

}  // namespace kavro
