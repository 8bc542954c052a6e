// JSON text to the document tree through nlohmann/json's SAX parser (iterative, so deep input
// cannot exhaust the stack). The parser reports no positions for values, so we follow along in the
// text: every token except ',' and ':' produces a callback, in order, which lets us find where each
// one starts.
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "serde/serde.hpp"
#include "serde/text_position.hpp"
#include "serde/utf8.hpp"

namespace kavro::serde {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

struct Builder {
  using json = nlohmann::json;

  std::string_view text;
  std::size_t cursor = 0;  // end of the last token that produced a callback
  Locator locator;
  Node root;
  std::vector<Node*> stack;  // open containers; parents stay put while a child is open
  std::optional<ReadError> error;

  explicit Builder(std::string_view t) : text(t), locator(locator_for(t)) {
    if (t.starts_with("\xEF\xBB\xBF")) cursor = 3;  // the parser skips a BOM
  }

  // Start of the next token: ',' and ':' produce no callback, so they are skipped with blanks.
  std::size_t next_token() {
    std::size_t i = cursor;
    while (i < text.size() && (is_json_space(text[i]) || text[i] == ',' || text[i] == ':')) ++i;
    return i;
  }

  Mark token(std::size_t length) {
    const std::size_t start = next_token();
    cursor = start + length;
    return locator.at(start);
  }

  Mark number_token() {
    const std::size_t start = next_token();
    std::size_t end = start;
    while (end < text.size() && is_number_char(text[end])) ++end;
    cursor = end;
    return locator.at(start);
  }

  Mark string_token() {
    const std::size_t start = next_token();
    // The parser accepted the string, so an unescaped closing quote follows.
    std::size_t i = start + 1;
    while (i < text.size()) {
      const void* q = std::memchr(text.data() + i, '"', text.size() - i);
      if (!q) {
        i = text.size();
        break;
      }
      const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(q) - text.data());
      std::size_t backslashes = 0;
      while (quote - backslashes > start + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
      i = quote + 1;
      if (backslashes % 2 == 0) break;
    }
    cursor = i;
    return locator.at(start);
  }

  bool fail(std::string message, Mark mark) {
    error = ReadError{std::move(message), mark};
    return false;
  }

  Node& add(Mark mark) {
    if (stack.empty()) {
      root.mark = mark;
      return root;
    }
    Node& top = *stack.back();
    if (auto* seq = std::get_if<Sequence>(&top.value)) {
      Node& node = seq->emplace_back();
      node.mark = mark;
      return node;
    }
    Node& node = std::get<Mapping>(top.value).back().value;
    node.mark = mark;
    return node;
  }

  // --- the SAX interface ---
  bool null() {
    add(token(4));
    return true;
  }
  bool boolean(bool v) {
    add(token(v ? 4 : 5)).value = v;
    return true;
  }
  bool number_integer(std::int64_t v) {
    add(number_token()).value = v;
    return true;
  }
  bool number_unsigned(std::uint64_t v) {
    Node& node = add(number_token());
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      node.value = static_cast<std::int64_t>(v);
    } else {
      node.value = v;
    }
    return true;
  }
  bool number_float(double v, const std::string&) {
    add(number_token()).value = v;  // integers beyond 64 bits arrive here too
    return true;
  }
  bool string(std::string& v) {
    add(string_token()).value = std::move(v);
    return true;
  }
  bool binary(json::binary_t&) { return true; }  // not produced by the JSON parser
  bool open(decltype(Node::value)&& empty) {
    const Mark mark = token(1);
    if (stack.size() >= max_depth) return fail("recursion limit exceeded", mark);
    Node& node = add(mark);
    node.value = std::move(empty);
    stack.push_back(&node);
    return true;
  }
  bool close() {
    token(1);
    stack.pop_back();
    return true;
  }
  bool start_object(std::size_t) { return open(Mapping{}); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Sequence{}); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    const Mark mark = string_token();
    std::get<Mapping>(stack.back()->value).push_back(Member{std::move(k), Node{}, mark});
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // `position` counts the bytes the lexer read, the offending one (or the end) included.
    const std::size_t last = position == 0 ? 0 : std::min(position - 1, text.size());
    if (ex.id == 406) return fail("number out of range", locator.at(next_token()));
    const std::string_view full = ex.what();
    const std::size_t expected_at = full.rfind("; expected ");
    const std::string_view expected = expected_at == std::string_view::npos ? "" : full.substr(expected_at);
    const std::string_view what = full.substr(0, full.find("; last read:"));  // the token text could hold anything
    const bool at_end = last >= text.size() || what.find("unexpected end of input") != std::string_view::npos;
    if (what.find("missing closing quote") != std::string_view::npos)
      return fail("EOF while parsing a string", locator.at(text.size()));
    if (at_end) {
      const char* inside = "EOF while parsing a value";
      if (!stack.empty())
        inside = std::holds_alternative<Mapping>(stack.back()->value) ? "EOF while parsing an object"
                                                                        : "EOF while parsing an array";
      return fail(inside, locator.at(text.size()));
    }
    // Errors inside a string point at the offending byte.
    const auto byte = static_cast<unsigned char>(text[last]);
    if (what.find("control character") != std::string_view::npos) {
      static constexpr char hex[] = "0123456789ABCDEF";
      std::string message = "control character U+00";
      message += hex[byte >> 4];
      message += hex[byte & 15];
      return fail(message + " must be escaped in a string", locator.at(last));
    }
    if (what.find("ill-formed UTF-8") != std::string_view::npos) return fail("invalid UTF-8 in string", locator.at(last));
    if (what.find("forbidden character after backslash") != std::string_view::npos)
      return fail("invalid escape", locator.at(last));
    if (what.find("\\u") != std::string_view::npos || what.find("surrogate") != std::string_view::npos)
      return fail("invalid unicode escape", locator.at(last));
    // Otherwise point at the start of the offending token.
    std::size_t start = next_token();
    if (start > last) start = last;
    const auto first = static_cast<unsigned char>(text[start]);
    if (first >= 0x80) {
      std::size_t n = 1;
      while (n < 4 && start + n < text.size() && (static_cast<unsigned char>(text[start + n]) & 0xC0) == 0x80) ++n;
      if (!is_valid_utf8(text.substr(start, n))) return fail("invalid UTF-8", locator.at(start));
    }
    const std::size_t context = what.find("while parsing ");
    const std::string_view where = context == std::string_view::npos ? "" : what.substr(context + 14);
    std::string message = "expected value";
    if (where.starts_with("value") && expected == "; expected end of input") {
      message = "trailing characters";
    } else if (where.starts_with("object key")) {
      message = "key must be a string";
    } else if (where.starts_with("object separator")) {
      message = "expected `:`";
    } else if (where.starts_with("object")) {
      message = "expected `,` or `}`";
    } else if (where.starts_with("array")) {
      message = "expected `,` or `]`";
    } else if (what.find("invalid number") != std::string_view::npos) {
      message = "invalid number";
    }
    return fail(message, locator.at(start));
  }
};

}  // namespace

std::expected<Node, ReadError> read_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input, so it only ever sees the text before the
  // first one; an error before it wins, else the NUL is the error.
  const void* nul = std::memchr(text.data(), 0, text.size());
  const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
  Builder builder(text.substr(0, end));
  const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + end, &builder);
  if (nul && (ok || (builder.error && builder.error->message.starts_with("EOF while parsing")))) {
    Locator locator = locator_for(text);
    return std::unexpected(ReadError{"NUL byte in input", locator.at(end)});
  }
  if (!ok || builder.error) {
    if (builder.error) return std::unexpected(std::move(*builder.error));
    return std::unexpected(ReadError{"invalid JSON", {}});
  }
  return std::move(builder.root);
}

}  // namespace kavro::serde
