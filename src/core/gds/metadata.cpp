#include "core/gds/metadata.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <unordered_map>

#include "serde/utf8.hpp"

namespace kavro {
namespace {

enum Pattern {
  PORT_HEADER, PIN_HEADER, CROSS_SECTION_HEADER, NAME_PATTERN, TRANS_PATTERN, WIDTH_PATTERN,
  PORT_TYPE_PATTERN, CROSS_SECTION_PATTERN, PIN_TYPE_PATTERN, PIN_PORTS_PATTERN, PIN_PORT_INDEX,
  PATTERN_COUNT,
};

constexpr const char* kPatternText[PATTERN_COUNT] = {
    R"(vantile:ports:(\d+)'\)=\{)",
    R"(vantile:pins:(\d+)'\)=\{)",
    R"(vantile:cross_section:([^']+)'\)=\{)",
    R"('name'=>'([^']+)')",
    R"('trans'=>\[trans:r(\d+) (-?\d+),(-?\d+)\])",
    R"('width'=>#l(\d+))",
    R"('port_type'=>'([^']+)')",
    R"('cross_section'=>'([^']+)')",
    R"('pin_type'=>'([^']+)')",
    R"('ports'=>\(([^)]+)\))",
    R"(#l(\d+))",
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

// Runs one pattern over a subject; the match data of the last successful search stays readable.
struct Matcher {
  pcre2_match_data* data = pcre2_match_data_create(4, nullptr);
  std::string_view subject;

  Matcher() = default;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher() { pcre2_match_data_free(data); }

  // First match at or after `start`. A matching failure (not just "no match") counts as no match.
  bool find(Pattern pattern, std::string_view text, std::size_t start = 0) {
    const CompiledPatterns& compiled = patterns();
    if (!data || !compiled.code[pattern]) return false;
    subject = text;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text.data());
    const int rc = compiled.jit[pattern]
                       ? pcre2_jit_match(compiled.code[pattern], bytes, text.size(), start, 0, data, nullptr)
                       : pcre2_match(compiled.code[pattern], bytes, text.size(), start, PCRE2_NO_UTF_CHECK, data,
                                     nullptr);
    return rc > 0;
  }
  std::size_t begin(int group = 0) const { return pcre2_get_ovector_pointer(data)[2 * group]; }
  std::size_t end(int group = 0) const { return pcre2_get_ovector_pointer(data)[2 * group + 1]; }
  std::string_view group(int g) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    if (ov[2 * g] == PCRE2_UNSET) return {};
    return subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  }
};

// The text as valid UTF-8: the input itself, or a repaired copy kept in `storage`.
std::string_view as_utf8(std::string_view bytes, std::string& storage) {
  if (serde::is_valid_utf8(bytes)) return bytes;
  storage = serde::utf8_lossy(bytes);
  return storage;
}

// An entry runs from its header to the next NUL, which ends every property value.
std::string_view segment(std::string_view text, std::size_t start) {
  const std::size_t nul = text.find('\0', start);
  return text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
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

}  // namespace

Result<std::vector<RawPort>> parse_ports_from_properties(std::string_view metadata) {
  std::string storage;
  const std::string_view text = as_utf8(metadata, storage);
  Matcher m;

  std::unordered_map<std::string, std::int64_t> widths;
  for (std::size_t pos = 0; m.find(CROSS_SECTION_HEADER, text, pos);) {
    const std::size_t start = m.begin();
    pos = m.end();
    const std::string_view entry = segment(text, start);
    if (!m.find(CROSS_SECTION_HEADER, entry)) continue;
    std::string name(m.group(1));
    if (!m.find(WIDTH_PATTERN, entry)) continue;
    if (const auto width = to_number<std::int64_t>(m.group(1))) widths[std::move(name)] = *width;
  }

  std::vector<RawPort> ports;
  for (std::size_t pos = 0; m.find(PORT_HEADER, text, pos);) {
    const std::size_t start = m.begin();
    pos = m.end();
    const std::string_view entry = segment(text, start);
    if (!m.find(NAME_PATTERN, entry)) continue;
    RawPort port;
    port.name = m.group(1);
    if (m.find(TRANS_PATTERN, entry)) {
      port.rotation = to_number<std::int32_t>(m.group(1)).value_or(0);
      port.x = to_number<std::int64_t>(m.group(2)).value_or(0);
      port.y = to_number<std::int64_t>(m.group(3)).value_or(0);
    }
    if (m.find(PORT_TYPE_PATTERN, entry)) port.port_type = std::string(m.group(1));
    if (m.find(CROSS_SECTION_PATTERN, entry)) {
      port.cross_section = std::string(m.group(1));
      if (const auto it = widths.find(*port.cross_section); it != widths.end()) port.width = it->second;
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<RawPin> parse_pins_from_properties(std::string_view metadata) {
  std::string storage;
  const std::string_view text = as_utf8(metadata, storage);
  Matcher m;
  std::vector<RawPin> pins;
  for (std::size_t pos = 0; m.find(PIN_HEADER, text, pos);) {
    const std::size_t start = m.begin();
    pos = m.end();
    const std::string_view entry = segment(text, start);
    if (!m.find(NAME_PATTERN, entry)) continue;
    RawPin pin;
    pin.name = m.group(1);
    if (m.find(PIN_TYPE_PATTERN, entry)) pin.pin_type = std::string(m.group(1));
    if (m.find(PIN_PORTS_PATTERN, entry)) {
      const std::string_view list = m.group(1);
      for (std::size_t at = 0; m.find(PIN_PORT_INDEX, list, at);) {
        at = m.end();
        if (const auto index = to_number<std::uint64_t>(m.group(1))) pin.port_indices.push_back(*index);
      }
    }
    pins.push_back(std::move(pin));
  }
  return pins;
}

}  // namespace kavro
