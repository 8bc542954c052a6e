/*
 * Reads schematic YAML files into one map of named circuits and reduces that map to the single
 * netlist the comparison uses. load_schematics reads each entry as UTF-8 text and refuses
 * unrendered Jinja templates. It then uses the first meaningful line to decide whether the file is
 * one flat netlist or a map of named circuits. A flat netlist is filed under a name taken from the
 * entry. A later file or circuit with an already used name replaces the earlier one.
 * process_schematic then converts a lone circuit directly, or flattens the hierarchy from the
 * chosen top circuit, and takes the placements of that circuit only.
 */
#include "core/lvs/schematic_loading.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netlist/flatten.hpp"
#include "pm_netlist/io.hpp"
#include "serde/serde.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

// When one of these keys starts the first non-blank, non-comment line, the file is read as one
// flat netlist rather than as a map of circuit names to netlists.
constexpr std::array<std::string_view, 6> kSectionPrefixes = {"instances:", "connections:", "routes:",
                                                              "nets:",      "ports:",       "placements:"};

// Schematic files are nearly all ASCII: skip that part eight bytes at a time and validate only from
// the first other byte (a character boundary, so the rest is valid exactly when the whole is).
bool is_utf8_text(std::string_view text) {
  // Each 64-bit word is tested against the high bit of all eight bytes, so one set bit means the
  // word holds a non-ASCII byte. The word loop stops there.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return serde::is_valid_utf8(text.substr(i));
}

// The name is chosen in this order: the explicit name, then the double-suffix stem, then the plain
// stem if it is non-empty, not a dot entry and valid UTF-8, else "top". For "amp.pic.yml" the
// result is "amp", where stem() alone would give "amp.pic".
std::string circuit_name(const SchematicEntry& entry) {
  if (entry.name) return *entry.name;
  if (auto stem = pic_yml_stem(entry.path)) return *stem;
  const std::string stem = entry.path.stem().native();
  if (!stem.empty() && stem != "." && stem != ".." && serde::is_valid_utf8(stem)) return stem;
  return "top";
}

// Turns a reader error into a ParseError that carries the reader's message text.
template <class T>
Result<T> parse_result(pm::ReadResult<T>&& result) {
  if (!result) return std::unexpected(ParseError{serde::to_string(result.error())});
  return std::move(*result);
}

}  // namespace

// Reads the whole file through a POSIX descriptor in 64 KiB chunks until read returns 0. The size
// from fstat only reserves memory, so a pipe or a file that grows still reads fully. EINTR retries
// the read. errno is saved before close so the reported error is the read's own. An empty file
// gives an empty string, which passes the UTF-8 check.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(io_error_from_errno(error));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (!is_utf8_text(text)) return std::unexpected(IoError{EILSEQ, "stream did not contain valid UTF-8"});
  return text;
}

Result<void> refuse_template(std::string_view text) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        break;  // a comment runs to the end of the line
      } else if (c == '{' && i + 1 < line.size() && (line[i + 1] == '%' || line[i + 1] == '{')) {
        const std::string_view close = line[i + 1] == '%' ? "%}" : "}}";
        if (line.find(close, i + 2) == std::string_view::npos) continue;
        return std::unexpected(ParseError{"the text is a Jinja template ('" + std::string(line.substr(i, 2)) +
                                          "' at line " + std::to_string(line_number) + ", column " +
                                          std::to_string(i + 1) + "), not YAML: render the template first"});
      }
    }
  }
  return {};
}

// "amp:cells/amp.yml" gives the name "amp" and the path "cells/amp.yml". When the colon is the
// first character, nothing follows it, or the rest starts with a slash or backslash (as in
// "C:\dir\x.yml"), the whole text is taken as the path with no name.
SchematicEntry parse_named_path(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view path = text.substr(colon + 1);
    if (!path.empty() && path.front() != '\\' && path.front() != '/')
      return SchematicEntry{std::string(text.substr(0, colon)), std::filesystem::path(path)};
  }
  return SchematicEntry{std::nullopt, std::filesystem::path(text)};
}

// "amp.pic.yaml" gives "amp". A file name that is not valid UTF-8, or that lacks either ending,
// gives no stem.
std::optional<std::string> pic_yml_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (!serde::is_valid_utf8(name)) return std::nullopt;
  for (std::string_view ending : {std::string_view(".pic.yml"), std::string_view(".pic.yaml")})
    if (name.ends_with(ending)) return name.substr(0, name.size() - ending.size());
  return std::nullopt;
}

// Only the first line that is neither blank nor a comment (after trimming) decides. "instances:"
// gives true and "amp:" gives false. A file of only blanks and comments is not flat.
bool is_flat_netlist(std::string_view text) {
  // A byte-order mark is not part of the first line: the YAML reader drops it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = serde::trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    for (std::string_view prefix : kSectionPrefixes)
      if (line.starts_with(prefix)) return true;
    return false;
  }
  return false;
}

// Entries are processed in order, and the first failure to read, the template refusal or a parse
// failure ends the whole load. An empty entry list gives an empty map.
Result<pm::RecursiveNetlist> load_schematics(const std::vector<SchematicEntry>& entries) {
  pm::RecursiveNetlist merged;
  for (const SchematicEntry& entry : entries) {
    auto text = read_text_file(entry.path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto plain = refuse_template(*text); !plain) return std::unexpected(std::move(plain.error()));
    if (is_flat_netlist(*text)) {
      auto netlist = parse_result(pm::read_netlist_yaml(*text));
      if (!netlist) return std::unexpected(std::move(netlist.error()));
      merged.insert_or_assign(circuit_name(entry), std::move(*netlist));
    } else {
      auto netlists = parse_result(pm::read_recursive_netlist_yaml(*text));
      if (!netlists) return std::unexpected(std::move(netlists.error()));
      for (auto it = netlists->begin(); it != netlists->end(); ++it)
        merged.insert_or_assign(it->first, std::move(it.value()));
    }
  }
  return merged;
}

// A missing x or y, or one that is not a number, reads as 0.0. Integers become doubles. A repeated
// name keeps the last value.
Placements extract_placements(const pm::StringMap<pm::JsonMap>& placements) {
  const auto coordinate = [](const pm::JsonMap& entry, std::string_view key) -> double {
    auto it = entry.find(key);
    if (it == entry.end()) return 0.0;
    const auto& value = it->second.value;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return 0.0;
  };
  Placements out;
  out.reserve(placements.size());
  for (const auto& [name, entry] : placements) out.insert_or_assign(name, std::pair{coordinate(entry, "x"), coordinate(entry, "y")});
  return out;
}

// Turns the size check's message into a ParseError, so it fails like the other schematic errors.
Result<void> check_schematic_size(const pm::Netlist& circuit, std::string_view name) {
  if (auto error = check_conversion_size(circuit, name)) return std::unexpected(ParseError{std::move(*error)});
  return {};
}

// Flattens the hierarchy below top. A flattening failure becomes a ParseError.
Result<ExtractedNetlist> flatten_schematic(const pm::RecursiveNetlist& netlists, std::string_view top) {
  auto flat = flatten_recursive(netlists, top);
  if (!flat) return std::unexpected(ParseError{std::move(flat.error())});
  return std::move(*flat);
}

// An empty map gives a default result. A single circuit is size-checked and converted as it is,
// with circuit_names left empty. With several circuits, the requested top is used if present, else
// the first circuit in map order. circuit_names lists every circuit, and the placements come from
// the chosen top only.
Result<ProcessedSchematic> process_schematic(const pm::RecursiveNetlist& netlists,
                                             std::optional<std::string_view> top) {
  ProcessedSchematic out;
  if (netlists.empty()) return out;
  if (netlists.size() == 1) {
    const pm::Netlist& circuit = netlists.begin()->second;
    if (auto checked = check_schematic_size(circuit, netlists.begin()->first); !checked)
      return std::unexpected(std::move(checked.error()));
    out.netlist = to_extracted_netlist(circuit);
    out.top_circuit = netlists.begin()->first;
    out.placements = extract_placements(circuit.placements);
    return out;
  }
  auto top_circuit = top ? netlists.find(*top) : netlists.end();
  if (top_circuit == netlists.end()) top_circuit = netlists.begin();
  out.circuit_names.reserve(netlists.size());
  for (const auto& [name, netlist] : netlists) out.circuit_names.insert(name);
  auto flat = flatten_schematic(netlists, top_circuit->first);
  if (!flat) return std::unexpected(std::move(flat.error()));
  out.netlist = std::move(*flat);
  out.top_circuit = top_circuit->first;
  out.placements = extract_placements(top_circuit->second.placements);
  return out;
}

}  // namespace kavro
