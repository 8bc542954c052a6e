#pragma once
// Filtering lyrdb text by item category path. Works on the text, not a parsed model: whole item
// blocks ("<item>" up to the first "</item>" after it) are cut out of the item list and everything
// else is copied byte for byte. Text that is not a report database comes back unchanged.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::rdb {

// What to do with one item block; stop abandons the whole output (the decision's caller keeps the
// reason, for example a pending Python exception).
enum class Decision { keep, drop, stop };

// The text between the first "<tag>" and the first "</tag>" after it; nothing when either is missing.
std::optional<std::string_view> extract_inner_text(std::string_view text, std::string_view tag);

// Dot-boundary prefix: `query` matches `path` when they are equal or path is query followed by ".".
bool path_matches(std::string_view path, std::string_view query);

// A piece of the input text, by byte offset and length.
struct Span {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const Span&) const = default;
};

// The pieces of `text` that the filtered text is made of, in order (consecutive kept blocks make
// one piece), so a caller can assemble the output straight into its own buffer. Nothing when
// `decide` answers stop. filter_items is these pieces joined.
std::optional<std::vector<Span>> kept_spans(std::string_view text,
                                            const std::function<Decision(std::string_view)>& decide);

// One forward pass over the item list, asking `decide` for each complete item block in order with
// its category path (raw text, entities not decoded; empty when the block has none). A dropped block
// goes together with the white space before it. Returns nothing when `decide` answers stop.
std::optional<std::string> filter_items(std::string_view text,
                                        const std::function<Decision(std::string_view)>& decide);

// Keeps the item blocks whose path matches one of `paths` (an empty list drops every block).
std::string include_from_rdb(std::string_view text, std::span<const std::string> paths);
// Drops the item blocks whose path matches one of `paths` (an empty list keeps every block).
std::string exclude_from_rdb(std::string_view text, std::span<const std::string> paths);

}  // namespace kavro::rdb
