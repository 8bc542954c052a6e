/*
 * Decides what a plain YAML scalar means. classify_core sorts text into a Kind under the YAML 1.2
 * core schema, and resolve_plain turns that Kind into a node value, choosing int64, uint64 or
 * double for integers by size. plain_is_ambiguous reuses classify_core and then tries the YAML 1.1
 * recognisers, which only decide quoting and never build values. The helpers keep no state and
 * walk string_views by index.
 */
#include "serde/scalar.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "serde/number.hpp"

namespace kavro::serde {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  for (const char c : s)
    if (!pred(c)) return false;
  return true;
}

// Skips a run of characters matching `pred`; returns how many.
template <class Pred>
std::size_t span(std::string_view s, std::size_t i, Pred pred) {
  std::size_t j = i;
  while (j < s.size() && pred(s[j])) ++j;
  return j - i;
}

enum class Kind { String, Null, Bool, Int, Float };

bool is_inf_word(std::string_view s) { return s == ".inf" || s == ".Inf" || s == ".INF"; }
bool is_nan_word(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

// [-+]? ( \.[0-9]+ | [0-9]+ (\.[0-9]*)? ) ([eE][-+]?[0-9]+)?   (the sign is already skipped)
bool is_core_float(std::string_view r) {
  std::size_t i = 0;
  // A leading dot needs at least one digit after it: ".5" passes, while "." and ".e1" fail.
  if (i < r.size() && r[i] == '.') {
    const std::size_t d = span(r, i + 1, is_digit);
    if (d == 0) return false;
    i += 1 + d;
  } else {
    const std::size_t d = span(r, i, is_digit);
    if (d == 0) return false;
    i += d;
    // The fraction may be empty, so "1." and "1.e5" are floats.
    if (i < r.size() && r[i] == '.') i += 1 + span(r, i + 1, is_digit);
  }
  if (i < r.size() && (r[i] == 'e' || r[i] == 'E')) {
    ++i;
    if (i < r.size() && (r[i] == '+' || r[i] == '-')) ++i;
    const std::size_t d = span(r, i, is_digit);
    if (d == 0) return false;
    i += d;
  }
  return i == r.size();
}

Kind classify_core(std::string_view s) {
  // Empty text is null, so every later branch may read s[0].
  if (s.empty()) return Kind::Null;
  switch (s[0]) {
    case '~':
      return s.size() == 1 ? Kind::Null : Kind::String;
    case 'n':
    case 'N':
      return s == "null" || s == "Null" || s == "NULL" ? Kind::Null : Kind::String;
    case 't':
    case 'T':
      return s == "true" || s == "True" || s == "TRUE" ? Kind::Bool : Kind::String;
    case 'f':
    case 'F':
      return s == "false" || s == "False" || s == "FALSE" ? Kind::Bool : Kind::String;
    case '.':
    case '+':
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      break;
    default:
      return Kind::String;
  }
  const bool signed_ = s[0] == '+' || s[0] == '-';
  const std::string_view r = s.substr(signed_ ? 1 : 0);
  if (r.empty()) return Kind::String;
  if (is_inf_word(r)) return Kind::Float;
  // Infinity may carry a sign but NaN may not: "-.inf" is a Float, while "+.nan" falls through to
  // is_core_float and ends as a String.
  if (!signed_ && is_nan_word(r)) return Kind::Float;
  // Only lowercase 0x and 0o prefixes followed by at least one digit count; "0x" alone and signed
  // hex such as "-0x1" fail is_core_float and stay strings.
  if (!signed_ && r.size() > 2 && r[0] == '0' && r[1] == 'x')
    return all_of(r.substr(2), is_hex) ? Kind::Int : Kind::String;
  if (!signed_ && r.size() > 2 && r[0] == '0' && r[1] == 'o')
    return all_of(r.substr(2), [](char c) { return c >= '0' && c <= '7'; }) ? Kind::Int : Kind::String;
  // Leading zeros do not mean octal here: "007" is a decimal Int with value 7.
  if (all_of(r, is_digit)) return Kind::Int;
  return is_core_float(r) ? Kind::Float : Kind::String;
}

// Hex or octal digits too large for 64 bits, as a double (rounded step by step).
double big_to_double(std::string_view digits, int base) {
  double v = 0;
  for (const char c : digits) {
    // OR-ing with 0x20 lowercases a hex letter, so 'A' and 'a' both give 10; octal text only ever
    // takes the digit branch.
    const int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
  }
  return v;
}

decltype(Node::value) unsigned_value(std::string_view digits, int base) {
  std::uint64_t u = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  // Too large for uint64: "18446744073709551616" (2^64) becomes the double 1.8446744073709552e19,
  // through parse_decimal for decimal text and big_to_double for hex or octal digits.
  if (ec == std::errc::result_out_of_range) return base == 10 ? parse_decimal(digits) : big_to_double(digits, base);
  // Values up to INT64_MAX stay signed; only 9223372036854775808 through 18446744073709551615 are
  // stored as uint64.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(u);
  return u;
}

// --- YAML 1.1 spellings (what PyYAML and other 1.1 readers resolve) ---

bool yaml11_bool_or_null(std::string_view s) {
  // An exact match with any of these words means a 1.1 reader would not read the text back as a
  // string.
  static constexpr std::string_view words[] = {
      "y",    "Y",    "yes",  "Yes",   "YES",   "n",     "N",   "no",  "No",  "NO",  "true",
      "True", "TRUE", "false", "False", "FALSE", "on",    "On",  "ON",  "off", "Off", "OFF",
      "~",    "null", "Null", "NULL",  "=",     "<<"};
  for (const auto w : words)
    if (s == w) return true;
  return false;
}

bool is_digit_or_underscore(char c) { return is_digit(c) || c == '_'; }

// (:[0-5]?[0-9])+ from position i to the end.
bool sexagesimal_tail(std::string_view r, std::size_t i, std::size_t end) {
  if (i >= end) return false;
  while (i < end) {
    if (r[i] != ':') return false;
    ++i;
    // Digits are counted only up to end, so in "1:30.5" the last group stops at the dot.
    const std::size_t d = span(r.substr(0, end), i, is_digit);
    if (d == 1) {
      i += 1;
    } else if (d == 2 && r[i] <= '5') {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool yaml11_int(std::string_view s) {
  const bool signed_ = !s.empty() && (s[0] == '+' || s[0] == '-');
  const std::string_view r = s.substr(signed_ ? 1 : 0);
  if (r.empty() || !is_digit(r[0])) return false;
  // Unlike the core check, a sign is allowed here, and underscores are accepted: "-0x1f" and
  // "0b1_0" match.
  if (r.size() > 2 && r[0] == '0' && r[1] == 'b')
    return all_of(r.substr(2), [](char c) { return c == '0' || c == '1' || c == '_'; });
  if (r.size() > 2 && r[0] == '0' && r[1] == 'x')
    return all_of(r.substr(2), [](char c) { return is_hex(c) || c == '_'; });
  // A leading 0 means octal in 1.1, so "0_7" matches and "08" fails here; classify_core has
  // already made "08" an Int.
  if (r[0] == '0') return r.size() == 1 || all_of(r.substr(1), [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  // head ends after the first run of digits and underscores: "1_000" ends there, while "1:30" goes
  // on as base 60.
  const std::size_t head = 1 + span(r, 1, is_digit_or_underscore);
  return head == r.size() || sexagesimal_tail(r, head, r.size());
}

bool exponent_with_sign(std::string_view r, std::size_t i) {
  // ([eE][-+][0-9]+)? from i to the end
  if (i == r.size()) return true;
  if (r[i] != 'e' && r[i] != 'E') return false;
  // The 1.1 exponent needs an explicit sign: "1.0e+5" passes and "1.0e5" fails here, though
  // classify_core already calls "1.0e5" a Float.
  if (i + 1 >= r.size() || (r[i + 1] != '+' && r[i + 1] != '-')) return false;
  const std::size_t d = span(r, i + 2, is_digit);
  return d > 0 && i + 2 + d == r.size();
}

bool yaml11_float(std::string_view s) {
  if (is_nan_word(s)) return true;
  const bool signed_ = !s.empty() && (s[0] == '+' || s[0] == '-');
  const std::string_view r = s.substr(signed_ ? 1 : 0);
  if (r.empty()) return false;
  if (is_inf_word(r)) return true;
  // ".5" and ".5_0e-1" pass; "-.5" fails here, but classify_core already makes it a Float.
  if (r[0] == '.') {
    // \.[0-9][0-9_]*([eE][-+][0-9]+)?  (no sign in this form)
    if (signed_ || r.size() < 2 || !is_digit(r[1])) return false;
    return exponent_with_sign(r, 2 + span(r, 2, is_digit_or_underscore));
  }
  if (!is_digit(r[0])) return false;
  const std::size_t head = 1 + span(r, 1, is_digit_or_underscore);
  // After a decimal head, a dot makes a float with an optional underscored fraction: "1_000.5" and
  // "1." pass.
  if (head < r.size() && r[head] == '.')
    return exponent_with_sign(r, head + 1 + span(r, head + 1, is_digit_or_underscore));
  // [0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
  const std::size_t dot = r.find('.', head);
  // With no dot right after the head, only a base-60 float such as "190:20:30.15" remains, and it
  // must contain a dot.
  if (dot == std::string_view::npos || !sexagesimal_tail(r, head, dot)) return false;
  return all_of(r.substr(dot + 1), is_digit_or_underscore);
}

// 2001-12-14 and longer timestamps; quoting every "dddd-d..." is simpler than the full pattern and
// costs nothing for strings that are not dates.
bool yaml11_timestamp_like(std::string_view s) {
  // "2001-12-14" counts as date-like, and so does "1999-1".
  return s.size() >= 6 && span(s, 0, is_digit) == 4 && s[4] == '-' && is_digit(s[5]);
}

}  // namespace

decltype(Node::value) resolve_plain(std::string&& text) {
  switch (classify_core(text)) {
    case Kind::String:
      return std::move(text);
    case Kind::Null:
      return Null{};
    case Kind::Bool:
      return text[0] == 't' || text[0] == 'T';
    case Kind::Int: {
      const std::string_view s = text;
      if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return unsigned_value(s.substr(2), 16);
      if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return unsigned_value(s.substr(2), 8);
      if (s[0] == '-') {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // Below INT64_MIN, the magnitude is parsed as a decimal and negated:
        // "-9223372036854775809" gives -9.223372036854776e18.
        if (ec == std::errc::result_out_of_range) return -parse_decimal(s.substr(1));
        return v;
      }
      // A leading '+' is dropped because from_chars rejects it.
      return unsigned_value(s.substr(s[0] == '+' ? 1 : 0), 10);
    }
    case Kind::Float:
      break;
  }
  const std::string_view s = text;
  // The sign is applied after parsing the magnitude, so "-0.0" keeps its negative zero and "-.inf"
  // gives negative infinity.
  const bool negative = s[0] == '-';
  const std::string_view r = s.substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
  if (is_inf_word(r)) return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (is_nan_word(r)) return std::numeric_limits<double>::quiet_NaN();
  const double magnitude = parse_decimal(r);
  return negative ? -magnitude : magnitude;
}

bool plain_is_ambiguous(std::string_view text) {
  // Null, bool, number and empty text already need quoting; past this line the text is non-empty,
  // so text[0] is in bounds.
  if (classify_core(text) != Kind::String) return true;
  // Cheap exit: all the 1.1 spellings start with one of these characters.
  const char c = text[0];
  const bool candidate = is_digit(c) || c == '+' || c == '-' || c == '.' || c == '~' || c == '=' || c == '<' ||
                         c == 'y' || c == 'Y' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 't' ||
                         c == 'T' || c == 'f' || c == 'F';
  if (!candidate) return false;
  // Any match from the four 1.1 checks means a 1.1 reader would not read the plain form back as
  // this string.
  return yaml11_bool_or_null(text) || yaml11_int(text) || yaml11_float(text) || yaml11_timestamp_like(text);
}

}  // namespace kavro::serde
