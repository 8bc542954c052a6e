#pragma once
// The token scanners of strict JSON, shared by the document reader (json_reader.cpp) and the
// readers that go from JSON text straight into records. They only recognise well-formed tokens:
// on anything else they report failure and leave the naming of the problem to the document reader.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "serde/number.hpp"

namespace kavro::serde::json_scan {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// High bit set in every byte of `word` that is zero; only the lowest flag is exact (a borrow can
// flag bytes above it), which is all the scanners use.
inline std::uint64_t zero_bytes(std::uint64_t word) { return (word - ones) & ~word & highs; }

// First byte in [p, end) that is a quote, a backslash, a control character or not ASCII: the bytes
// that end the plain run of a string.
[[gnu::always_inline]] inline const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // a signed comparison: bytes from 0x80 up are negative, so below a space as well
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found))) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    const std::uint64_t w = load8(p);
    const std::uint64_t found =
        zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\')) | (((w - ones * 0x20) | w) & highs);
    if (found) return p + (std::countr_zero(found) >> 3);
    p += 8;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return end;
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// `word` ("true", "null", ...) at p: consumed when there.
inline bool scan_literal(const char*& p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  p += word.size();
  return true;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-8 sequence at p, whose lead byte is not ASCII: its length when well formed, else 0 with
// `bad` the offset of the byte that breaks it (end - p when the text ends first).
inline std::size_t utf8_sequence(const char* p, const char* end, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 == 0xE0) need = 2, lo = 0xA0;
  else if (b0 == 0xED) need = 2, hi = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF) need = 2;
  else if (b0 == 0xF0) need = 3, lo = 0x90;
  else if (b0 == 0xF4) need = 3, hi = 0x8F;
  else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
  else return bad = 0, 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (end - p <= static_cast<std::ptrdiff_t>(k)) return bad = k, 0;
    const auto b = static_cast<unsigned char>(p[k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return bad = k, 0;
  }
  return need + 1;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Four hex digits after "\u" at q.
inline bool hex4(const char* q, const char* end, std::uint32_t& cp) {
  if (end - q < 6) return false;
  cp = 0;
  for (int k = 2; k < 6; ++k) {
    const int h = hex_value(q[k]);
    if (h < 0) return false;
    cp = cp << 4 | static_cast<std::uint32_t>(h);
  }
  return true;
}

// The escape at q (a backslash), appended to `unescaped`; q moves past it.
inline bool unescape(const char*& q, const char* end, std::string& unescaped) {
  if (end - q < 2) return false;
  char e = q[1];
  switch (e) {
    case '"': case '\\': case '/': break;
    case 'b': e = '\b'; break;
    case 'f': e = '\f'; break;
    case 'n': e = '\n'; break;
    case 'r': e = '\r'; break;
    case 't': e = '\t'; break;
    case 'u': {
      std::uint32_t cp;
      if (!hex4(q, end, cp)) return false;
      q += 6;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low;
        if (end - q < 2 || q[0] != '\\' || q[1] != 'u' || !hex4(q, end, low) || low < 0xDC00 || low > 0xDFFF)
          return false;
        q += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(unescaped, cp);
      return true;
    }
    default: return false;
  }
  unescaped += e;
  q += 2;
  return true;
}

// A string read up to its closing quote.
struct ScannedString {
  const char* next;              // past the closing quote
  std::string_view bytes;        // in the input, or in the caller's string when there were escapes
  std::uint64_t continuations;   // UTF-8 continuation bytes passed in the input (for columns)
};

// The rest of a string from its first special byte at q (see scan_string).
template <class Decoded>
bool scan_special_string(const char* p, const char* q, const char* end, Decoded&& decoded, ScannedString& out) {
  const char* const start = p + 1;
  std::string* unescaped = nullptr;  // the decoded string, once there is an escape
  std::uint64_t continuations = 0;
  for (;;) {
    if (q == end) return false;
    const auto c = static_cast<unsigned char>(*q);
    const char* s;
    if (c == '"') {
      out.bytes = unescaped ? std::string_view(*unescaped) : std::string_view(start, static_cast<std::size_t>(q - start));
      out.next = q + 1;
      out.continuations = continuations;
      return true;
    }
    if (c == '\\') {
      if (!unescaped) {
        unescaped = &decoded();
        unescaped->assign(start, q);
      }
      if (!unescape(q, end, *unescaped)) return false;
      s = q;
    } else if (c >= 0x80) {
      std::size_t bad;
      const std::size_t n = utf8_sequence(q, end, bad);
      if (n == 0) return false;
      continuations += n - 1;
      if (unescaped) unescaped->append(q, n);
      s = q + n;
    } else {
      return false;  // a control character
    }
    q = find_special(s, end);
    if (unescaped) unescaped->append(s, q);
  }
}

// The string whose opening quote is at p. A string with escapes is decoded into the std::string&
// that `decoded()` returns (called once, at the first escape). False for anything but a well-formed
// string (an unescaped control character, a bad escape, invalid UTF-8, no closing quote).
template <class Decoded>
[[gnu::always_inline]] inline bool scan_string(const char* p, const char* end, Decoded&& decoded, ScannedString& out) {
  const char* const start = p + 1;
  const char* const q = find_special(start, end);
  if (q != end && *q == '"') {  // the common case: plain ASCII
    out.bytes = std::string_view(start, static_cast<std::size_t>(q - start));
    out.next = q + 1;
    out.continuations = 0;
    return true;
  }
  return scan_special_string(p, q, end, decoded, out);
}

// A number read: the index of its type in the document's value (2 signed integer, 3 unsigned
// integer, 4 float) and its value.
struct ScannedNumber {
  enum Kind : std::uint8_t { integer = 2, unsigned_integer = 3, real = 4 } kind;
  union {
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double real;
  } as;
};

enum class NumberScan {
  ok,            // p is past the number
  malformed,     // p has not moved
  out_of_range,  // a float beyond the double range; p is past it
};

inline constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number at p (a minus or a digit). Integers that fit 64 bits are integers (unsigned only above
// INT64_MAX); other integers and everything with a fraction or an exponent are floats.
inline NumberScan scan_number(const char*& p, const char* end, ScannedNumber& out) {
  const char* s = p;
  const bool negative = *s == '-';
  if (negative) ++s;
  const char* const digits = s;
  std::uint64_t mantissa = 0;
  if (s == end || !is_digit(*s)) return NumberScan::malformed;
  if (*s == '0') {
    ++s;
  } else {
    while (s != end && is_digit(*s)) mantissa = mantissa * 10 + static_cast<unsigned>(*s++ - '0');
  }
  const std::size_t integer_digits = static_cast<std::size_t>(s - digits);
  std::size_t fraction_digits = 0;
  bool is_float = false;
  if (s != end && *s == '.') {
    const char* const fraction = ++s;
    while (s != end && is_digit(*s)) mantissa = mantissa * 10 + static_cast<unsigned>(*s++ - '0');
    fraction_digits = static_cast<std::size_t>(s - fraction);
    if (fraction_digits == 0) return NumberScan::malformed;
    is_float = true;
  }
  std::int64_t exponent = 0;
  if (s != end && (*s == 'e' || *s == 'E')) {
    ++s;
    bool negative_exponent = false;
    if (s != end && (*s == '+' || *s == '-')) negative_exponent = *s++ == '-';
    if (s == end || !is_digit(*s)) return NumberScan::malformed;
    while (s != end && is_digit(*s)) {
      if (exponent < 100000) exponent = exponent * 10 + (*s - '0');  // enough to rule out the fast path
      ++s;
    }
    if (negative_exponent) exponent = -exponent;
    is_float = true;
  }
  const std::string_view magnitude(digits, static_cast<std::size_t>(s - digits));
  p = s;
  if (!is_float) {
    // up to 19 digits the mantissa is exact; 20 may still fit
    bool fits = integer_digits <= 19;
    if (integer_digits == 20) fits = std::from_chars(digits, s, mantissa).ec == std::errc();
    constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (fits && !negative) {
      if (mantissa <= int64_max) {
        out.kind = ScannedNumber::integer;
        out.as.integer = static_cast<std::int64_t>(mantissa);
      } else {
        out.kind = ScannedNumber::unsigned_integer;
        out.as.unsigned_integer = mantissa;
      }
      return NumberScan::ok;
    }
    if (fits && mantissa <= int64_max + 1) {
      out.kind = ScannedNumber::integer;
      out.as.integer = mantissa == int64_max + 1 ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(mantissa);
      return NumberScan::ok;
    }
    // beyond 64 bits: a float
  }
  double value;
  const std::int64_t scale = exponent - static_cast<std::int64_t>(fraction_digits);
  if (integer_digits + fraction_digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 &&
      scale <= 22) {
    // both operands exact, so the one rounding of the division or product is the correct one
    const auto m = static_cast<double>(mantissa);
    value = scale < 0 ? m / powers_of_ten[-scale] : m * powers_of_ten[scale];
  } else {
    value = parse_decimal(magnitude);  // correctly rounded; beyond the range: infinity or zero
  }
  if (!std::isfinite(value)) return NumberScan::out_of_range;
  out.kind = ScannedNumber::real;
  out.as.real = negative ? -value : value;
  return NumberScan::ok;
}

}  // namespace kavro::serde::json_scan
