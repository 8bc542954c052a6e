/*
 * Parses variant text with one cursor over the string: read() picks a routine by the next
 * character or prefix, and lists and maps call read() again one level deeper. Each routine returns
 * the value or a ParseError at the cursor's column, the first error ends the parse, and whole()
 * then allows only white space after the value.
 */
#include "core/gds/variant_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace kavro {

// Equality follows std::variant: different alternatives are unequal, so #5 and #u5 differ, and a
// parsed ##nan never equals itself.
bool VariantValue::operator==(const VariantValue& other) const { return value == other.value; }
bool VariantEntry::operator==(const VariantEntry& other) const { return key == other.key && value == other.value; }

namespace {

// Depth starts at 0 for the outer value, so 101 nested levels are read and the next is refused
// before recursing.
constexpr std::size_t kMaxDepth = 100;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<VariantValue> whole() {
    auto value = read(0);
    if (!value) return value;
    skip_space();
    if (at_ != text_.size()) return fail("unexpected text after the value");
    return value;
  }

 private:
  std::unexpected<KavroError> fail(std::string message) const {
    // Text counts as one line: the line is always 1, and the column is the cursor's offset plus
    // one.
    return std::unexpected(KavroError{ParseError{std::move(message), TextPosition{1, at_ + 1}}});
  }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(std::string_view token) {
    if (!text_.substr(at_).starts_with(token)) return false;
    at_ += token.size();
    return true;
  }
  // A number's characters: up to the next delimiter of the grammar.
  std::string_view number_text() {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view(",)}]=> \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
    return text_.substr(start, at_ - start);
  }

  Result<VariantValue> read(std::size_t depth) {
    if (depth > kMaxDepth) return fail("values nested more than " + std::to_string(kMaxDepth) + " levels deep");
    skip_space();
    if (at_ == text_.size()) return fail("a value is missing");
    const char c = text_[at_];
    if (c == '\'' || c == '"') return quoted(c);
    if (c == '(') return list(depth);
    if (c == '{') return map(depth);
    if (c == '[') return object();
    // '##' is tried before '#'; otherwise ##0.25 would reach integer() and fail on its second '#'.
    if (take("##")) return real();
    if (take("#")) return integer();
    if (take("nil")) return VariantValue{VariantNil{}};
    if (take("true")) return VariantValue{true};
    if (take("false")) return VariantValue{false};
    return fail("not a value");
  }

  Result<VariantValue> quoted(char quote) {
    ++at_;
    std::string out;
    while (at_ < text_.size() && text_[at_] != quote) {
      char c = text_[at_++];
      if (c == '\\') {
        // A backslash at the very end leaves the loop, and the check below then reports
        // unterminated text.
        if (at_ == text_.size()) break;
        c = text_[at_++];
        // Other escaped characters, such as a backslash or the quote itself, stand for themselves.
        if (c == 'n') {
          c = '\n';
        } else if (c == 'r') {
          c = '\r';
        } else if (c == 't') {
          c = '\t';
        } else if (c >= '0' && c <= '7') {
          // Up to three octal digits: a byte.
          unsigned code = static_cast<unsigned>(c - '0');
          for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i)
            code = code * 8 + static_cast<unsigned>(text_[at_++] - '0');
          // Three digits can exceed a byte: \101 gives 65, while \777 gives 511, which is masked
          // to 255.
          c = static_cast<char>(code & 0xFF);
        }
      }
      out += c;
    }
    if (at_ == text_.size()) return fail("unterminated quoted text");
    ++at_;
    return VariantValue{std::move(out)};
  }

  Result<VariantValue> real() {
    const std::size_t start = at_;
    const std::string_view digits = number_text();
    if (digits == "nan") return VariantValue{std::numeric_limits<double>::quiet_NaN()};
    if (digits == "inf" || digits == "+inf") return VariantValue{std::numeric_limits<double>::infinity()};
    if (digits == "-inf") return VariantValue{-std::numeric_limits<double>::infinity()};
    std::string_view body = digits;
    // from_chars does not take a leading '+', so it is dropped here; the whole text up to the
    // delimiter must convert.
    if (body.starts_with('+')) body.remove_prefix(1);
    double number = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), number);
    if (body.empty() || error != std::errc{} || end != body.data() + body.size()) {
      // The cursor goes back to the number's start, so the error column points at the number, not
      // past it.
      at_ = start;
      return fail("not a real number");
    }
    return VariantValue{number};
  }

  Result<VariantValue> integer() {
    // Size and sign letters: #l, #u, #ll, #lu, #llu ...; unsigned ones may exceed the signed range.
    bool is_unsigned = false;
    while (at_ < text_.size() && (text_[at_] == 'l' || text_[at_] == 'u')) is_unsigned |= text_[at_++] == 'u';
    const std::size_t start = at_;
    std::string_view body = number_text();
    if (body.starts_with('+')) body.remove_prefix(1);
    const char* first = body.data();
    const char* last = body.data() + body.size();
    // Any 'u' among the letters reads the number as unsigned, where a minus sign fails; otherwise
    // values beyond the int64 range, such as #9223372036854775808, fail as out of range.
    if (is_unsigned) {
      std::uint64_t number = 0;
      const auto [end, error] = std::from_chars(first, last, number);
      if (!body.empty() && error == std::errc{} && end == last) return VariantValue{number};
    } else {
      std::int64_t number = 0;
      const auto [end, error] = std::from_chars(first, last, number);
      if (!body.empty() && error == std::errc{} && end == last) return VariantValue{number};
    }
    at_ = start;
    return fail("not an integer that fits 64 bits");
  }

  Result<VariantValue> list(std::size_t depth) {
    ++at_;
    VariantList items;
    skip_space();
    // An empty list is handled first; after a comma a value must follow, so (1,) fails with 'not a
    // value'.
    if (take(")")) return VariantValue{std::move(items)};
    for (;;) {
      auto item = read(depth + 1);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_space();
      if (take(")")) return VariantValue{std::move(items)};
      if (!take(",")) return fail("expected ',' or ')' in a list");
    }
  }

  Result<VariantValue> map(std::size_t depth) {
    ++at_;
    VariantMap entries;
    skip_space();
    if (take("}")) return VariantValue{std::move(entries)};
    for (;;) {
      auto key = read(depth + 1);
      if (!key) return key;
      skip_space();
      if (!take("=>")) return fail("expected '=>' after a key");
      auto value = read(depth + 1);
      if (!value) return value;
      // Entries are appended in text order without checking for repeated keys, and any value, even
      // a list, may be a key.
      entries.push_back(VariantEntry{std::move(*key), std::move(*value)});
      skip_space();
      if (take("}")) return VariantValue{std::move(entries)};
      if (!take(",")) return fail("expected ',' or '}' in a map");
    }
  }

  Result<VariantValue> object() {
    ++at_;
    // Objects do not nest: the type ends at the first ':' and the text at the first ']', so the
    // text can hold colons but not ']'.
    const std::size_t colon = text_.find(':', at_);
    const std::size_t close = text_.find(']', at_);
    if (close == std::string_view::npos) return fail("unterminated object");
    // A colon that comes only after the bracket, as in [abc]:x, means the object has no type.
    if (colon == std::string_view::npos || colon > close) return fail("expected 'type:' in an object");
    VariantObject object{std::string(text_.substr(at_, colon - at_)), std::string(text_.substr(colon + 1, close - colon - 1))};
    at_ = close + 1;
    return VariantValue{std::move(object)};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Result<VariantValue> parse_variant_text(std::string_view text) { return Reader(text).whole(); }

}  // namespace kavro
