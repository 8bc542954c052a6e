/*
 * Reads schematic files as UTF-8 text, refuses Jinja templates, and merges each file's flat or
 * recursive netlist into one recursive netlist keyed by circuit name, checking every circuit
 * against an instance limit. load_schematics calls read_text_file, refuse_template and
 * merge_schematic_text for each entry in order, so a later circuit with a repeated name replaces
 * the earlier netlist. process_schematic then reduces the merged circuits to the top circuit's
 * flat netlist and placements. It converts a single circuit directly and flattens the hierarchy
 * otherwise. prepare_lvs_schematic does that reduction ahead only for one-circuit schematics, and
 * leaves processed_ahead empty when it fails.
 */
#include "core/schematic/schematic_loading.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/input_file.hpp"
#include "base/stage_profile.hpp"
#include "netlist/flatten.hpp"
#include "schematic/io.hpp"
#include "serde/serde.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

// The trailing colon makes each entry match only the exact key, so a line such as "instances_x: 1"
// is not taken as a section.
constexpr std::array<std::string_view, 6> kSectionPrefixes = {"instances:", "connections:", "routes:",
                                                              "nets:",      "ports:",       "placements:"};

// Schematic files are nearly all ASCII: skip that part eight bytes at a time and validate only from
// the first other byte (a character boundary, so the rest is valid exactly when the whole is).
bool is_utf8_text(std::string_view text) {
  std::size_t i = 0;
  // ASCII runs 32 bytes a step (four words at once), then a word at a time up to the first byte
  // that is not ASCII.
  for (; i + 32 <= text.size(); i += 32) {
    // memcpy reads the bytes without an aligned load, and the 0x80 mask in each byte finds any
    // byte with its high bit set.
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
  }
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return serde::is_valid_utf8(text.substr(i));
}

// The fallbacks run in order: the entry's name, then "chip" for "chip.pic.yml", then "chip" for
// "chip.yml", then "top" when the stem is empty, "." or "..", or not UTF-8.
std::string circuit_name(const SchematicEntry& entry) {
  if (entry.name) return *entry.name;
  if (auto stem = pic_yml_stem(entry.path)) return *stem;
  const std::string stem = entry.path.stem().native();
  if (!stem.empty() && stem != "." && stem != ".." && serde::is_valid_utf8(stem)) return stem;
  return "top";
}

template <class T>
Result<T> parse_result(pm::ReadResult<T>&& result) {
  // Moves the reader's error into this module's Result so that callers can propagate it unchanged.
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  const auto fail = [&path](int errnum, const std::string& reason) -> Result<std::string> {
    return std::unexpected(IoError{errnum, "cannot read '" + path.string() + "': " + reason});
  };
  const auto os_failure = [&fail](int errnum) { return fail(errnum, io_error_from_errno(errnum).message); };
  auto file = open_input_file(path.native());
  if (!file) {
    // The operating system's words come with its error number.
    if (!file.error().from_os) return fail(file.error().errnum, file.error().reason);
    return os_failure(file.error().errnum);
  }
  std::string text;
  // Sized for the file up to 2 GiB (memory is only taken as it is written); past that (a sparse file
  // claims any size) it grows as bytes arrive.
  text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), std::uint64_t{1} << 31)));
  char buffer[1 << 16];
  while (true) {
    // The read gives either a byte count or an errno, and a failure is reported through os_failure
    // with that errno.
    auto count = file->read(buffer, sizeof buffer);
    if (!count) return os_failure(count.error());
    if (*count == 0) break;
    try {
      text.append(buffer, *count);
    } catch (const std::bad_alloc&) {
      return os_failure(ENOMEM);
    } catch (const std::length_error&) {
      return os_failure(EFBIG);
    }
    // A read shorter than the buffer is taken as end of file, which saves one extra read call.
    if (*count < sizeof buffer) break;
  }
  if (!is_utf8_text(text)) return fail(EILSEQ, "stream did not contain valid UTF-8");
  return text;
}

Result<void> refuse_template(std::string_view text) {
  // Only a line with a '{' can hold a tag: those are found by searching the whole text for one (most
  // lines have none), and the line number is counted only for the message.
  for (std::size_t brace = text.find('{'); brace != std::string_view::npos;) {
    const std::size_t newline = text.rfind('\n', brace);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::size_t end = text.find('\n', brace);
    // When the brace is on the last line, end is npos and substr takes the rest of the text.
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // Inside a quoted scalar, everything up to the matching quote is skipped, including braces
      // and '#'.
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
        // An opener with no closer later on the same line is not a tag, and scanning goes on past
        // it. For example, "x: {{ a }}" is refused at column 4.
        if (line.find(close, i + 2) == std::string_view::npos) continue;
        // Newlines are counted only once a tag is found, so a clean file costs nothing here.
        const auto line_number = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n') + 1;
        return std::unexpected(ParseError{"the text is a Jinja template ('" + std::string(line.substr(i, 2)) +
                                          "' at line " + std::to_string(line_number) + ", column " +
                                          std::to_string(i + 1) + "), not YAML: render the template first"});
      }
    }
    if (end == std::string_view::npos) break;
    // The next search starts after this line, so a line with several braces is scanned only once.
    brace = text.find('{', end + 1);
  }
  return {};
}

SchematicEntry parse_named_path(std::string_view text) {
  // The text is split at the first colon, so "a:b:c" gives name "a" and path "b:c".
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view path = text.substr(colon + 1);
    if (!path.empty() && path.front() != '\\' && path.front() != '/')
      return SchematicEntry{std::string(text.substr(0, colon)), std::filesystem::path(path)};
  }
  return SchematicEntry{std::nullopt, std::filesystem::path(text)};
}

std::optional<std::string> pic_yml_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // A file name that is not UTF-8 gets no stem, and the caller falls back to the plain file stem.
  if (!serde::is_valid_utf8(name)) return std::nullopt;
  for (std::string_view ending : {std::string_view(".pic.yml"), std::string_view(".pic.yaml")})
    if (name.ends_with(ending)) return name.substr(0, name.size() - ending.size());
  return std::nullopt;
}

bool is_flat_netlist(std::string_view text) {
  // A byte-order mark is not part of the first line: the YAML reader drops it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = serde::trim_white_space(line);
    // Blank and comment lines are skipped, so the first meaningful line alone decides the kind of
    // file.
    if (line.empty() || line.front() == '#') continue;
    for (std::string_view prefix : kSectionPrefixes)
      if (line.starts_with(prefix)) return true;
    return false;
  }
  return false;
}

Result<void> merge_schematic_text(const SchematicEntry& entry, std::string_view text, std::uint64_t max_instances,
                                  pm::RecursiveNetlist& merged) {
  // A circuit whose own arrays expand past the limit can serve no purpose: refused here, where
  // the message can name its file.
  const auto check = [&](const pm::Netlist& circuit, std::string_view name) -> Result<void> {
    if (auto fits = check_conversion_size(circuit, name, max_instances); !fits)
      return std::unexpected(ParseError{"schematic '" + entry.path.string() + "': " + fits.error().message});
    return {};
  };
  // A flat file becomes one circuit named by circuit_name, while any other text is parsed as a map
  // of circuits.
  if (is_flat_netlist(text)) {
    auto netlist = parse_result(pm::read_netlist_yaml(text));
    if (!netlist) return std::unexpected(std::move(netlist.error()));
    std::string name = circuit_name(entry);
    if (auto fits = check(*netlist, name); !fits) return std::unexpected(std::move(fits.error()));
    // insert_or_assign replaces the netlist of an existing name in place, so that name keeps its
    // first position.
    merged.insert_or_assign(std::move(name), std::move(*netlist));
    return {};
  }
  auto netlists = parse_result(pm::read_recursive_netlist_yaml(text));
  if (!netlists) return std::unexpected(std::move(netlists.error()));
  for (auto it = netlists->begin(); it != netlists->end(); ++it) {
    // Each circuit is checked before it is inserted, so a failure stops the loop after this file's
    // earlier circuits were already merged.
    if (auto fits = check(it->second, it->first); !fits) return std::unexpected(std::move(fits.error()));
    // it.value() moves the netlist out of the parsed map, which is discarded once the loop ends.
    merged.insert_or_assign(it->first, std::move(it.value()));
  }
  return {};
}

Result<pm::RecursiveNetlist> load_schematics(const std::vector<SchematicEntry>& entries, std::uint64_t max_instances) {
  pm::RecursiveNetlist merged;
  StageProfile profile("schematic files");
  for (const SchematicEntry& entry : entries) {
    auto text = read_text_file(entry.path);
    if (!text) return std::unexpected(std::move(text.error()));
    // Templates are refused before parsing, so that they get their own message instead of a YAML
    // error.
    if (auto plain = refuse_template(*text); !plain) return std::unexpected(std::move(plain.error()));
    profile.lap("read and check text");
    if (auto added = merge_schematic_text(entry, *text, max_instances, merged); !added)
      return std::unexpected(std::move(added.error()));
    profile.lap("read netlist");
  }
  return merged;
}

Placements extract_placements(const pm::StringMap<pm::JsonMap>& placements) {
  const auto coordinate = [](const pm::JsonMap& entry, std::string_view key) -> double {
    auto it = entry.find(key);
    // A missing key and a non-numeric value both give 0, so {x: 3, y: "a"} gives (3, 0).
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

Result<ProcessedSchematic> process_schematic(const pm::RecursiveNetlist& netlists,
                                             std::optional<std::string_view> top, std::uint64_t max_instances) {
  ProcessedSchematic out;
  // An empty input gives a default result with an empty netlist and no top circuit.
  if (netlists.empty()) return out;
  // A single circuit skips flattening, ignores `top`, and leaves circuit_names empty.
  if (netlists.size() == 1) {
    const pm::Netlist& circuit = netlists.begin()->second;
    if (auto checked = check_conversion_size(circuit, netlists.begin()->first, max_instances); !checked)
      return std::unexpected(std::move(checked.error()));
    out.netlist = to_extracted_netlist(circuit);
    out.top_circuit = netlists.begin()->first;
    out.placements = extract_placements(circuit.placements);
    return out;
  }
  auto top_circuit = top ? netlists.find(*top) : netlists.end();
  // A `top` that names no circuit falls back to the first circuit in merge order.
  if (top_circuit == netlists.end()) top_circuit = netlists.begin();
  out.circuit_names.reserve(netlists.size());
  for (const auto& [name, netlist] : netlists) out.circuit_names.insert(name);
  // flatten_recursive applies the instance limit to the whole flattened hierarchy.
  auto flat = flatten_recursive(netlists, top_circuit->first, max_instances);
  if (!flat) return std::unexpected(std::move(flat.error()));
  out.netlist = std::move(*flat);
  out.top_circuit = top_circuit->first;
  out.placements = extract_placements(top_circuit->second.placements);
  return out;
}

LvsSchematic prepare_lvs_schematic(pm::RecursiveNetlist netlists, std::uint64_t max_instances) {
  StageProfile profile("schematic");
  // circuit_names starts empty here, and read_in_full stays null.
  LvsSchematic out{std::move(netlists), std::nullopt, {}};
  // A failed conversion is dropped here, so processed_ahead stays empty and the run reprocesses
  // the schematic under its own limit.
  if (out.netlists.size() == 1)
    if (auto processed = process_schematic(out.netlists, std::nullopt, max_instances))
      out.processed_ahead = std::move(*processed);
  profile.lap("flatten ahead");
  return out;
}

}  // namespace kavro
