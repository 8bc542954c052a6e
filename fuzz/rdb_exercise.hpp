#pragma once
// What the lyrdb filter fuzz target does with one input, shared with the replay test so a kept
// input is checked exactly as the fuzzer checked it. `fail(what)` reports a broken promise.
//
// Input: a first line of "|"-separated category queries, then arbitrary text. The text is filtered
// as it is; the same bytes also fill a report database (one item per line, the line as its category
// and text) whose written document the filter must read back item for item.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rdb/filter.hpp"
#include "rdb/report_database.hpp"

namespace kavro::fuzz {

inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

template <class Fail>
void exercise_filter_on_text(std::string_view text, const std::vector<std::string>& queries, Fail fail) {
  std::vector<std::string> seen;
  const auto kept_all = rdb::filter_items(text, [&](std::string_view path) {
    seen.emplace_back(path);
    return rdb::Decision::keep;
  });
  if (kept_all != std::string(text)) fail("keeping every block changed the text");
  if (rdb::exclude_from_rdb(text, {}) != text) fail("excluding nothing changed the text");
  if (rdb::include_from_rdb(text, seen) != text) fail("including every path changed the text");

  const std::string none = rdb::include_from_rdb(text, {});
  if (rdb::exclude_from_rdb(text, seen) != none) fail("excluding every path differs from including none");
  if (none.size() > text.size()) fail("dropping blocks made the text longer");

  // Include and exclude split the blocks between them: the kept lengths add up to the text plus
  // what both drop (everything but the blocks: prefix, gaps and tail appear in both or in none).
  const std::string included = rdb::include_from_rdb(text, queries);
  const std::string excluded = rdb::exclude_from_rdb(text, queries);
  if (included.size() > text.size() || excluded.size() > text.size()) fail("filtering made the text longer");
  if (included.size() + excluded.size() != text.size() + none.size()) fail("include and exclude overlap");

  // Stopping at some block gives nothing, and no block after it is asked for.
  if (!seen.empty()) {
    const std::size_t stop_at = seen.size() / 2;
    std::size_t asked = 0;
    const auto stopped = rdb::filter_items(text, [&](std::string_view) {
      return asked++ == stop_at ? rdb::Decision::stop : rdb::Decision::drop;
    });
    if (stopped || asked != stop_at + 1) fail("stop did not end the scan");
  }
}

template <class Fail>
void exercise_written_document(const std::vector<std::string>& lines, Fail fail) {
  rdb::ReportDatabase db = rdb::with_top_cell(rdb::make_database(lines.front()), lines.back());
  db = rdb::add_category(std::move(db), rdb::make_category(lines.front()));
  db = rdb::add_cell(std::move(db), lines.back());
  const std::string empty = rdb::to_lyrdb(db);
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    rdb::Item item = rdb::with_comment(rdb::with_text(rdb::make_item(line, line), line), line);
    item = rdb::with_box(std::move(item), static_cast<double>(line.size()), -0.5, 1e-9, 1e300);
    db = rdb::add_item(std::move(db), std::move(item));
    paths.push_back(rdb::escape_xml(line));
  }
  const std::string text = rdb::to_lyrdb(db);
  std::vector<std::string> seen;
  rdb::filter_items(text, [&](std::string_view path) {
    seen.emplace_back(path);
    return rdb::Decision::keep;
  });
  if (seen != paths) fail("the filter does not see the written items' escaped categories");
  if (rdb::exclude_from_rdb(text, paths) != empty) fail("excluding every written item left items");
  // Keeping one category keeps exactly the items whose escaped path equals it or extends it by a dot.
  const std::vector<std::string> query{paths.front()};
  std::size_t expected = 0;
  for (const std::string& path : paths) expected += rdb::path_matches(path, query.front()) ? 1 : 0;
  std::size_t kept = 0;
  rdb::filter_items(rdb::include_from_rdb(text, query), [&](std::string_view) {
    ++kept;
    return rdb::Decision::keep;
  });
  if (kept != expected) fail("including one written category kept the wrong items");
}

template <class Fail>
void exercise_rdb_filter(std::string_view bytes, Fail fail) {
  const std::size_t newline = bytes.find('\n');
  const std::string_view first = bytes.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);
  exercise_filter_on_text(text, split(first, '|'), fail);
  exercise_filter_on_text(bytes, split(first, '|'), fail);
  exercise_written_document(split(bytes.substr(0, 4096), '\n'), fail);
}

}  // namespace kavro::fuzz
