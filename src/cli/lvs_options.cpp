/*
 * Turns the LVS command-line entries into settings. Each entry is split on commas or colons, and
 * each layer piece is trimmed and read as a 32-bit integer. Each *_from_args function returns
 * nothing when no entries were given; otherwise it returns a result that may be empty once bad
 * entries are dropped. Warnings are appended to the caller's vector and never cleared here, and
 * only equivalent_ports_from_args can fail.
 */
#include "cli/lvs_options.hpp"

#include <limits>
#include <utility>

#include "serde/utf8.hpp"

namespace kavro::cli {

namespace {

// Every piece between separators; an empty text is one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  // Each pass takes the text up to the next separator; once none is left, substr with npos takes
  // the rest, so "1,2" gives "1" and "2", and "a," gives "a" and an empty last piece.
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Optional sign, then at least one ASCII digit, nothing else, within 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign, or nothing at all, is rejected; spaces are not skipped, so callers trim first.
  if (text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after every digit, so the 64-bit magnitude never grows past 2147483648, the one
    // magnitude that only a minus sign makes valid.
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Rejects "2147483648" and "+2147483648", while "-2147483648" passes as the smallest int32.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<LayerId> parse_layer(std::string_view text) {
  const auto pieces = split(text, ',');
  // "1,2,3" and "7" are both rejected here.
  if (pieces.size() != 2) return std::nullopt;
  const auto layer = parse_i32(serde::trim_white_space(pieces[0]));
  const auto datatype = parse_i32(serde::trim_white_space(pieces[1]));
  if (!layer || !datatype) return std::nullopt;
  return LayerId{*layer, *datatype};
}

Result<std::optional<EquivalentPorts>> equivalent_ports_from_args(
    const std::vector<std::string>& entries, std::vector<std::string>& warnings) {
  // No entries means the option was not given, which is distinct from an explicit list with no
  // groups.
  if (entries.empty()) return std::optional<EquivalentPorts>{};
  for (const auto& entry : entries) {
    if (serde::trim_white_space(entry) != "auto") continue;
    // An "auto" entry alongside any other entry, even a second "auto", is the error.
    if (entries.size() != 1)
      return std::unexpected(InvalidArgument{"--equivalent-ports auto cannot be combined with explicit groups"});
    return std::optional<EquivalentPorts>{EquivalentPortsAuto{}};
  }
  EquivalentPortsExplicit explicit_groups;
  for (const auto& entry : entries) {
    const std::string_view text = entry;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;  // not a group at all: dropped quietly
    std::vector<std::string> ports;
    for (const auto piece : split(text.substr(colon + 1), ',')) ports.emplace_back(serde::trim_white_space(piece));
    // Counts the comma pieces after the colon, so "nmos:d" warns while "nmos:d,s" makes group nmos
    // with ports d and s.
    if (ports.size() < 2) {
      warnings.push_back("Warning: Equivalent port group '" + entry + "' needs at least 2 ports");
      continue;
    }
    explicit_groups.groups.emplace_back(std::string(serde::trim_white_space(text.substr(0, colon))), std::move(ports));
  }
  // If every entry was dropped, the result is still Explicit, with no groups.
  return std::optional<EquivalentPorts>{std::move(explicit_groups)};
}

std::optional<std::vector<LayerId>> short_layers_from_args(const std::vector<std::string>& entries,
                                                           std::vector<std::string>& warnings) {
  if (entries.empty()) return std::nullopt;
  std::vector<LayerId> layers;
  for (const auto& entry : entries) {
    // Only a wrong piece count warns; "a,1" passes this test, then fails parse_layer and is
    // dropped without a warning.
    if (split(entry, ',').size() != 2) {
      warnings.push_back("Warning: Invalid layer format '" + entry + "', expected 'layer,datatype'");
      continue;
    }
    if (auto layer = parse_layer(entry)) layers.push_back(*layer);
  }
  return layers;
}

std::optional<std::vector<LayerPair>> connected_layers_from_args(const std::vector<std::string>& entries,
                                                                 std::vector<std::string>& warnings) {
  if (entries.empty()) return std::nullopt;
  std::vector<LayerPair> pairs;
  for (const auto& entry : entries) {
    // "1,0:2,0" gives sides "1,0" and "2,0" and the pair (1,0)-(2,0); a side that does not parse
    // drops the entry without a warning.
    const auto sides = split(entry, ':');
    if (sides.size() != 2) {
      warnings.push_back("Warning: Invalid connected-layers format '" + entry + "', expected 'l1,d1:l2,d2'");
      continue;
    }
    const auto first = parse_layer(sides[0]);
    const auto second = parse_layer(sides[1]);
    if (first && second) pairs.emplace_back(*first, *second);
  }
  return pairs;
}

}  // namespace kavro::cli
