#pragma once
// Readers and writers between text and the document tree.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "serde/document.hpp"

namespace kavro::serde {

// Readers refuse documents nested deeper than this ("recursion limit exceeded"), which keeps the
// tree shallow enough for recursive code (destructors, record readers) to walk safely.
inline constexpr std::size_t max_depth = 128;

// A read failure is a ParseError (base/error.hpp): the message and where it happened.
// Strict JSON (a leading BOM is skipped). Integers beyond 64 bits become floats; floats beyond the
// double range, NaN, Infinity, NUL bytes and invalid UTF-8 are errors.
std::expected<Node, ParseError> read_json(std::string_view text);
// One YAML document (an empty text is null; a second document is an error). Plain scalars resolve
// with the YAML 1.2 core schema; quoted scalars and those tagged !!str or ! are strings; other tags
// are ignored. Aliases are expanded as copies within a budget; mapping keys must be scalars and
// are kept as their text. The copies of a text of n bytes may take at most yaml_alias_byte_budget(n)
// bytes (strings and nodes together): past it, the alias that would exceed it is an error.
std::expected<Node, ParseError> read_yaml(std::string_view text);
// 64 bytes per byte of text plus 4 MiB: room for any real use of anchors, while a megabyte string
// aliased thousands of times is refused before it takes gigabytes.
std::size_t yaml_alias_byte_budget(std::size_t text_size);

// Block-style YAML with a final newline; strings quoted exactly when their plain form would read
// back as something else. Fails (a SerializationError with the emitter's message) only on what
// YAML cannot hold.
Result<std::string> write_yaml(const Node& document);
// The same through libyaml's emitter for every document (write_yaml writes documents of plain
// words itself, byte for byte alike).
Result<std::string> write_yaml_with_emitter(const Node& document);
// Two-space indentation, no final newline.
std::string write_json_pretty(const Node& document);
// No whitespace at all.
std::string write_json_compact(const Node& document);
// Pieces of the JSON writers, for writers that go from records to text without a tree: a string in
// quotes with JSON escapes (invalid UTF-8 replaced by U+FFFD), and a float (null when not finite).
void append_json_string(std::string& out, std::string_view text);
void append_json_float(std::string& out, double value);
// Pieces of the block YAML writer, likewise: whether a key or string is a word the writer puts down
// without escapes (an ASCII word: letters, digits, _ . , / < > + -, not starting with punctuation
// other than _), and that word as written (in single quotes when its plain form reads back as
// another type). Longer keys are written as explicit keys, which these pieces do not do.
inline constexpr std::size_t max_plain_yaml_key = 128;
bool is_plain_yaml_word(std::string_view text);
void append_yaml_word(std::string& out, std::string_view text);

// Shortest text that reads back to the same double (as JSON and YAML writers print floats), always
// spelled as a float: "1.0", "0.1", "1.0e+300", "5.0e-324". NaN and infinities give the YAML
// spellings ".nan", ".inf", "-.inf" (the JSON writers write null instead).
std::string format_float(double value);

}  // namespace kavro::serde
