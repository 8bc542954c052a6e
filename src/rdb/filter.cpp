/*
 * Filters a lyrdb-style XML text item by item without parsing it. kept_spans finds "<items>" and
 * the "</items>" after it, then walks each "<item>…</item>" block in between. For each block it
 * reads the "<category>" text and asks a callback to keep, drop or stop. Kept ranges are recorded
 * as offset/length spans into the source, and filter_items joins them into a new string.
 */
#include "rdb/filter.hpp"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavro::rdb {

// Takes the first "<tag>" and the first "</tag>" after it, with no nesting or attributes: in
// "<a><b>x</b></a>" with tag "b" the result is "x". A missing open or close tag gives nullopt.
std::optional<std::string_view> extract_inner_text(std::string_view text, std::string_view tag) {
  std::string open = "<";
  open += tag;
  open += '>';
  std::string close = "</";
  close += tag;
  close += '>';
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t inner = start + open.size();
  const std::size_t end = text.find(close, inner);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(inner, end - inner);
}

// Path "LVS.net.x" with query "LVS.net" passes because path[7] is '.', while "LVS.network" fails
// on 'w'. A query longer than the path never matches.
bool path_matches(std::string_view path, std::string_view query) {
  if (path.size() == query.size()) return path == query;
  return query.size() < path.size() && path.starts_with(query) && path[query.size()] == '.';
}

namespace {

// The first `needle` (two bytes or more) in `haystack` at or after `from`. Markup has a '<' every
// few bytes, so a search that stops at each first byte (string_view::find) crawls; this one tests
// 16 positions at a time for the needle's first and last bytes together (SSE2, always present on
// x86-64) and compares whole needles only where both match.
std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
  const std::size_t n = needle.size();
  // Needles shorter than two bytes go to the library search, because the vector path tests a first
  // and a last byte and compares the n-2 bytes between them.
  if (n < 2) return haystack.find(needle, from);
  if (from > haystack.size() || haystack.size() - from < n) return std::string_view::npos;
  const char* data = haystack.data();
  const std::size_t last_start = haystack.size() - n;  // the last position a match can start at
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  // Keeps both loads in bounds: the second reads up to byte i+n+14. With 40 bytes and a 7-byte
  // needle, last_start is 33 and the last vector step starts at 18.
  for (; i + 16 <= last_start + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
    // Bit k is set when byte i+k equals the needle's first byte and byte i+k+n-1 equals its last.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      // The lowest set bit is tried first, so the earliest match wins; only the middle bytes still
      // need comparing.
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + at + 1, needle.data() + 1, n - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  // Covers the positions left after the 16-wide steps, or the whole search without SSE2.
  for (; i <= last_start; ++i)
    if (data[i] == needle.front() && std::memcmp(data + i + 1, needle.data() + 1, n - 1) == 0) return i;
  return std::string_view::npos;
}

constexpr std::string_view items_open = "<items>";
constexpr std::string_view items_close = "</items>";
constexpr std::string_view item_open = "<item>";
constexpr std::string_view item_close = "</item>";
constexpr std::string_view category_open = "<category>";
constexpr std::string_view category_close = "</category>";

// extract_inner_text(block, "category") without building the tag texts for every block.
std::string_view category_path(std::string_view block) {
  const std::size_t start = find(block, category_open);
  if (start == std::string_view::npos) return {};
  const std::size_t inner = start + category_open.size();
  const std::size_t end = find(block, category_close, inner);
  if (end == std::string_view::npos) return {};
  return block.substr(inner, end - inner);
}

bool matches_any(std::string_view path, std::span<const std::string> paths) {
  for (const std::string& query : paths)
    if (path_matches(path, query)) return true;
  return false;
}

}  // namespace

std::optional<std::vector<Span>> kept_spans(std::string_view text,
                                            const std::function<Decision(std::string_view)>& decide) {
  std::vector<Span> spans;
  // Without a full "<items>…</items>" pair, the whole text is one span and the callback is never
  // called.
  const std::size_t open = find(text, items_open);
  if (open == std::string_view::npos) return std::vector<Span>{{0, text.size()}};
  const std::size_t list_begin = open + items_open.size();
  const std::size_t close = find(text, items_close, list_begin);
  if (close == std::string_view::npos) return std::vector<Span>{{0, text.size()}};
  // Searches stay inside the list, so a block never reaches past "</items>".
  const std::string_view list = text.substr(list_begin, close - list_begin);

  // Pieces are offsets into `text`; a piece that starts where the last one ends extends it.
  const auto copy = [&spans](std::size_t offset, std::size_t length) {
    if (length == 0) return;
    // Adjacent kept blocks merge: keeping 10–20 and then 20–35 gives one 25-byte span.
    if (!spans.empty() && spans.back().offset + spans.back().length == offset) {
      spans.back().length += length;
    } else {
      spans.push_back(Span{offset, length});
    }
  };
  copy(0, list_begin);
  std::size_t cursor = 0;
  while (true) {
    // Each kept piece starts where the previous block ended, so the whitespace before a block goes
    // with it and is dropped along with a dropped block.
    const std::size_t start = find(list, item_open, cursor);
    if (start == std::string_view::npos) break;
    const std::size_t end = find(list, item_close, start + item_open.size());
    // An item without its closing tag ends the scan, and it is copied unchanged with the tail.
    if (end == std::string_view::npos) break;
    const std::size_t block_end = end + item_close.size();
    const Decision decision = decide(category_path(list.substr(start, block_end - start)));
    if (decision == Decision::stop) return std::nullopt;
    if (decision == Decision::keep) copy(list_begin + cursor, block_end - cursor);
    cursor = block_end;
  }
  // The tail after the last block, including "</items>" and the rest of the document, is always
  // kept.
  copy(list_begin + cursor, text.size() - list_begin - cursor);
  return spans;
}

std::optional<std::string> filter_items(std::string_view text,
                                        const std::function<Decision(std::string_view)>& decide) {
  const auto spans = kept_spans(text, decide);
  if (!spans) return std::nullopt;
  std::size_t size = 0;
  for (const Span& span : *spans) size += span.length;
  std::string out;
  out.reserve(size);
  for (const Span& span : *spans) out.append(text.substr(span.offset, span.length));
  return out;
}

std::string include_from_rdb(std::string_view text, std::span<const std::string> paths) {
  // The dereference holds because this callback returns only keep or drop, never stop.
  return *filter_items(text, [paths](std::string_view path) {
    return matches_any(path, paths) ? Decision::keep : Decision::drop;
  });
}

std::string exclude_from_rdb(std::string_view text, std::span<const std::string> paths) {
  return *filter_items(text, [paths](std::string_view path) {
    return matches_any(path, paths) ? Decision::drop : Decision::keep;
  });
}

}  // namespace kavro::rdb
