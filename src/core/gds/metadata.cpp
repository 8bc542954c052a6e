#include "core/gds/metadata.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "serde/utf8.hpp"

namespace kavro {
namespace {

enum Pattern {
  PORT_HEADER, PIN_HEADER, CROSS_SECTION_HEADER, NAME_PATTERN, TRANS_PATTERN, DCPLX_TRANS_PATTERN, WIDTH_PATTERN,
  PORT_TYPE_PATTERN, CROSS_SECTION_PATTERN, PIN_TYPE_PATTERN, PIN_PORTS_PATTERN, PIN_PORT_INDEX,
  PATTERN_COUNT,
};

constexpr const char* kPatternText[PATTERN_COUNT] = {
    R"(vantile:ports:(\d+)'\)=\{)",
    R"(vantile:pins:(\d+)'\)=\{)",
    R"(vantile:cross_section:([^']+)'\)=\{)",
    R"('name'=>'([^']+)')",
    R"('trans'=>\[trans:r(\d+) (-?\d+),(-?\d+)\])",
    // Rotation letter and angle, magnification (klayout always prints it; 1 when missing),
    // displacement in micrometres; the numbers are checked when converted.
    R"('dcplx_trans'=>\[dcplxtrans:([rm])([^ ,\]]+)(?: \*([^ ,\]]+))? ([^ ,\]]+),([^ ,\]]+)\])",
    // #l is a 64-bit integer and # another integer type; ## is a float and no width.
    R"('width'=>#l?(\d+))",
    R"('port_type'=>'([^']+)')",
    R"('cross_section'=>'([^']+)')",
    R"('pin_type'=>'([^']+)')",
    R"('ports'=>\(([^)]+)\))",
    // Integers (#l0) or, as the library writes them, quoted numbers ('0').
    R"((?|#l(\d+)|'(\d+)'))",
};

// Compiled once per process on first use, read-only afterwards. Texts are matched as UTF-8 with
// Unicode character properties, so \d is any decimal digit (a non-ASCII digit then fails to convert).
struct CompiledPatterns {
  pcre2_code* code[PATTERN_COUNT] = {};
  bool jit[PATTERN_COUNT] = {};

  CompiledPatterns() {
    for (int i = 0; i < PATTERN_COUNT; ++i) {
      int error_code = 0;
      PCRE2_SIZE error_offset = 0;
      code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatternText[i]), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
      if (code[i]) jit[i] = pcre2_jit_compile(code[i], PCRE2_JIT_COMPLETE) == 0;
    }
  }
  ~CompiledPatterns() {
    for (pcre2_code* c : code) pcre2_code_free(c);
  }
  CompiledPatterns(const CompiledPatterns&) = delete;
  CompiledPatterns& operator=(const CompiledPatterns&) = delete;
};

const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled;
  return compiled;
}

// Runs the patterns over one metadata text and remembers, per pattern, the last search.
//
// Entry segments that lie in the same property value all end at the same NUL, so the searches of
// one pattern run over suffixes of one span. None of the patterns looks behind its start, so the
// first match at or after `from` is the same whatever lies before `from`: a cached search from an
// earlier start answers a later start as long as its match (or the absence of one) lies beyond it.
// This keeps a value packed with entry headers linear instead of quadratic.
struct Matcher {
  static constexpr int kGroups = 6;  // the match and groups 1 to 5

  struct Search {
    bool valid = false;
    bool found = false;
    std::size_t from = 0;
    std::size_t to = 0;
    PCRE2_SIZE ov[2 * kGroups] = {};  // the match and its groups
  };

  pcre2_match_data* data = pcre2_match_data_create(kGroups, nullptr);
  std::string_view text;
  Search cache[PATTERN_COUNT];
  Search scan;  // the last uncached search
  const Search* current = &scan;

  explicit Matcher(std::string_view subject) : text(subject) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher() { pcre2_match_data_free(data); }

  // First match in text[from, to) into `out`. A matching failure (resource limits rather than
  // "no match") counts as no match.
  bool run(Pattern pattern, std::size_t from, std::size_t to, Search& out) {
    out.valid = true;
    out.from = from;
    out.to = to;
    out.found = false;
    const CompiledPatterns& compiled = patterns();
    if (!data || !compiled.code[pattern]) return false;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text.data());
    const int rc = compiled.jit[pattern]
                       ? pcre2_jit_match(compiled.code[pattern], bytes, to, from, 0, data, nullptr)
                       : pcre2_match(compiled.code[pattern], bytes, to, from, PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc <= 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    for (int i = 0; i < 2 * kGroups; ++i) out.ov[i] = i < 2 * rc ? ov[i] : PCRE2_UNSET;
    out.found = true;
    return true;
  }

  // Next match in text[from, to), for walking all matches left to right.
  bool next(Pattern pattern, std::size_t from, std::size_t to) {
    current = &scan;
    return run(pattern, from, to, scan);
  }

  // First match in text[from, to) (one field of one entry), answered from the cache when it can.
  bool first(Pattern pattern, std::size_t from, std::size_t to) {
    Search& c = cache[pattern];
    current = &c;
    if (c.valid && c.to == to && c.from <= from && (!c.found || c.ov[0] >= from)) return c.found;
    return run(pattern, from, to, c);
  }

  std::size_t begin() const { return current->ov[0]; }
  std::size_t end() const { return current->ov[1]; }
  std::string_view group(int g) const {
    const PCRE2_SIZE* ov = current->ov;
    if (ov[2 * g] == PCRE2_UNSET) return {};
    return text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  }
};

// The text as valid UTF-8: the input itself, or a repaired copy kept in `storage`.
std::string_view as_utf8(std::string_view bytes, std::string& storage) {
  if (serde::is_valid_utf8(bytes)) return bytes;
  storage = serde::utf8_lossy(bytes);
  return storage;
}

// An entry runs from its header to the next NUL (which ends every property value): its end.
std::size_t segment_end(std::string_view text, std::size_t start) {
  const std::size_t nul = text.find('\0', start);
  return nul == std::string_view::npos ? text.size() : nul;
}

// Optional sign and decimal digits only, within the range of T; anything else does not convert.
template <class T>
std::optional<T> to_number(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return value;
}

// A real number as klayout prints one ("30", "-90", "1.33974596216", "1e-05"), finite; the whole
// text must convert.
std::optional<double> to_real(std::string_view text) {
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Degrees in [0, 360).
double wrap_degrees(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0.0) d += 360.0;
  return d >= 360.0 ? 0.0 : d;  // a tiny negative remainder rounds up to 360
}

// The placement of the current DCPLX_TRANS_PATTERN match, when every number in it reads. A
// mirrored "mA" reflects about an axis at A degrees: a mirror about x, then a rotation by 2A.
std::optional<AllAnglePlacement> all_angle_placement(const Matcher& m) {
  const auto angle = to_real(m.group(2));
  const auto x = to_real(m.group(4));
  const auto y = to_real(m.group(5));
  const std::string_view magnification_text = m.group(3);
  const auto magnification = magnification_text.empty() ? std::optional<double>(1.0) : to_real(magnification_text);
  if (!angle || !x || !y || !magnification || *magnification <= 0.0) return std::nullopt;
  const bool mirrored = m.group(1) == "m";
  return AllAnglePlacement{*x, *y, mirrored ? wrap_degrees(2.0 * wrap_degrees(*angle)) : wrap_degrees(*angle)};
}

void collect_widths(Matcher& m, std::string_view text, CrossSectionWidths& widths) {
  for (std::size_t pos = 0; m.next(CROSS_SECTION_HEADER, pos, text.size());) {
    const std::size_t start = m.begin();
    pos = m.end();
    const std::size_t stop = segment_end(text, start);
    if (!m.first(CROSS_SECTION_HEADER, start, stop)) continue;
    std::string name(m.group(1));
    if (!m.first(WIDTH_PATTERN, start, stop)) continue;
    if (const auto width = to_number<std::int64_t>(m.group(1))) widths.insert_or_assign(std::move(name), *width);
  }
}

}  // namespace

void read_cross_section_widths(std::string_view metadata, CrossSectionWidths& widths) {
  std::string storage;
  const std::string_view text = as_utf8(metadata, storage);
  Matcher m(text);
  collect_widths(m, text, widths);
}

Result<std::vector<RawPort>> parse_ports_from_properties(std::string_view metadata, const CrossSectionWidths& shared) {
  std::string storage;
  const std::string_view text = as_utf8(metadata, storage);
  Matcher m(text);

  CrossSectionWidths widths;
  collect_widths(m, text, widths);

  std::vector<RawPort> ports;
  for (std::size_t pos = 0; m.next(PORT_HEADER, pos, text.size());) {
    const std::size_t start = m.begin();
    pos = m.end();
    const std::size_t stop = segment_end(text, start);
    RawPort port;
    port.key = to_number<std::uint64_t>(m.group(1));
    if (!m.first(NAME_PATTERN, start, stop)) continue;
    port.name = m.group(1);
    if (m.first(TRANS_PATTERN, start, stop)) {
      port.rotation = to_number<std::int32_t>(m.group(1)).value_or(0);
      port.x = to_number<std::int64_t>(m.group(2)).value_or(0);
      port.y = to_number<std::int64_t>(m.group(3)).value_or(0);
    } else if (m.first(DCPLX_TRANS_PATTERN, start, stop)) {
      port.all_angle = all_angle_placement(m);
    }
    if (m.first(PORT_TYPE_PATTERN, start, stop)) port.port_type = std::string(m.group(1));
    if (m.first(CROSS_SECTION_PATTERN, start, stop)) {
      port.cross_section = std::string(m.group(1));
      if (const auto it = widths.find(*port.cross_section); it != widths.end()) {
        port.width = it->second;
      } else if (const auto shared_it = shared.find(*port.cross_section); shared_it != shared.end()) {
        port.width = shared_it->second;
      }
    }
    ports.push_back(std::move(port));
  }
  // The library's order is that of the key numbers, whatever order the entries are written in.
  std::ranges::stable_sort(ports, [](const RawPort& a, const RawPort& b) { return a.key && (!b.key || *a.key < *b.key); });
  return ports;
}

std::vector<RawPin> parse_pins_from_properties(std::string_view metadata) {
  std::string storage;
  const std::string_view text = as_utf8(metadata, storage);
  Matcher m(text);
  std::vector<RawPin> pins;
  for (std::size_t pos = 0; m.next(PIN_HEADER, pos, text.size());) {
    const std::size_t start = m.begin();
    pos = m.end();
    const std::size_t stop = segment_end(text, start);
    if (!m.first(NAME_PATTERN, start, stop)) continue;
    RawPin pin;
    pin.name = m.group(1);
    if (m.first(PIN_TYPE_PATTERN, start, stop)) pin.pin_type = std::string(m.group(1));
    if (m.first(PIN_PORTS_PATTERN, start, stop)) {
      const std::size_t list_begin = m.current->ov[2], list_end = m.current->ov[3];
      for (std::size_t at = list_begin; m.next(PIN_PORT_INDEX, at, list_end);) {
        at = m.end();
        if (const auto index = to_number<std::uint64_t>(m.group(1))) pin.port_indices.push_back(*index);
      }
    }
    pins.push_back(std::move(pin));
  }
  return pins;
}

}  // namespace kavro
