// JSON text to the document tree: a hand-written iterative parser (an explicit stack of open
// containers, so deep input cannot exhaust the native stack).
//
// The fast path only recognises well-formed input. On anything else it stops at the start of the
// offending token and hands it to the diagnosis, which lexes that token again, byte by byte, to name
// the problem and where it is. Errors are rare, so all the care for messages lives there.
//
// Children of open containers wait as plain items on a stack; each container's vector is built,
// exactly sized, when it closes. Lines are counted while skipping blanks (a raw newline cannot occur
// anywhere else); a column is the distance from the line start in characters, so the string scanner
// counts the UTF-8 continuation bytes it passes on the current line.
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "serde/json_scan.hpp"
#include "serde/serde.hpp"
#include "serde/text_position.hpp"

namespace kavro::serde {
namespace {

using namespace json_scan;

// What the parser wanted where it stopped.
enum class Expect { value, key, colon, array_next, object_next, end };

// ---------------------------------------------------------------------------------------------
// Diagnosis of a failure: lexes the token at the offending offset the way a strict JSON lexer
// reads it, byte by byte, and names the first problem.

struct Lexed {
  enum Kind {
    ok,              // a complete token
    eof_in_string,   // the input ends inside a string
    eof,             // the input ends inside another token, or inside an escape or a UTF-8 sequence
                     // (named by the open container, like an end between tokens)
    string_error,    // `message` at `at`
    number_error,    // not a number after all
    other_error,     // an invalid literal or byte
  } kind;
  std::size_t at = 0;
  std::string message = {};
};

struct Diagnosis {
  std::string_view text;

  bool at_end(std::size_t i) const { return i >= text.size(); }
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(text[i]); }

  Lexed lex(std::size_t i) const {
    if (i == 0 && byte(0) == 0xEF) return lex_bom();  // only "\xEF\xBB\xBF" may start a text
    const char c = text[i];
    switch (c) {
      case '[': case ']': case '{': case '}': case ':': case ',': return {Lexed::ok};
      case 't': return lex_literal(i, "true");
      case 'f': return lex_literal(i, "false");
      case 'n': return lex_literal(i, "null");
      case '"': return lex_string(i);
      default: break;
    }
    if (c == '-' || is_digit(c)) return lex_number(i);
    return {Lexed::other_error};
  }

  Lexed lex_bom() const {
    for (std::size_t k = 1; k < 3; ++k) {
      if (at_end(k)) return {Lexed::eof};
      if (byte(k) != (k == 1 ? 0xBB : 0xBF)) return {Lexed::other_error};
    }
    return {Lexed::ok};
  }

  Lexed lex_literal(std::size_t i, std::string_view word) const {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at_end(i + k)) return {Lexed::eof};
      if (text[i + k] != word[k]) return {Lexed::other_error};
    }
    return {Lexed::ok};
  }

  Lexed lex_number(std::size_t i) const {
    if (text[i] == '-') ++i;
    const auto digit = [&](std::size_t k) -> Lexed::Kind {
      if (at_end(k)) return Lexed::eof;
      return is_digit(text[k]) ? Lexed::ok : Lexed::number_error;
    };
    if (const auto k = digit(i); k != Lexed::ok) return {k};
    if (text[i++] != '0')
      while (!at_end(i) && is_digit(text[i])) ++i;
    if (!at_end(i) && text[i] == '.') {
      if (const auto k = digit(++i); k != Lexed::ok) return {k};
      while (!at_end(i) && is_digit(text[i])) ++i;
    }
    if (!at_end(i) && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (!at_end(i) && (text[i] == '+' || text[i] == '-')) ++i;
      if (const auto k = digit(i); k != Lexed::ok) return {k};
    }
    return {Lexed::ok};
  }

  // Reads four hex digits after "\u" at i (the backslash); `cp` gets their value.
  Lexed lex_hex4(std::size_t i, std::uint32_t& cp) const {
    cp = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      if (at_end(k)) return {Lexed::eof};
      const int h = hex_value(text[k]);
      if (h < 0) return {Lexed::string_error, k, "invalid unicode escape"};
      cp = cp << 4 | static_cast<std::uint32_t>(h);
    }
    return {Lexed::ok};
  }

  Lexed lex_string(std::size_t i) const {
    ++i;
    for (;;) {
      if (at_end(i)) return {Lexed::eof_in_string};
      const unsigned char c = byte(i);
      if (c == '"') return {Lexed::ok};
      if (c == '\\') {
        if (at_end(i + 1)) return {Lexed::eof};
        const char e = text[i + 1];
        if (e != 'u') {
          if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
            return {Lexed::string_error, i + 1, "invalid escape"};
          i += 2;
          continue;
        }
        std::uint32_t cp;
        if (Lexed r = lex_hex4(i, cp); r.kind != Lexed::ok) return r;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return {Lexed::string_error, i + 5, "invalid unicode escape"};
        i += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // a high surrogate must be followed by "\u" and a low one
          for (const char want : {'\\', 'u'}) {
            if (at_end(i)) return {Lexed::eof};
            if (text[i] != want) return {Lexed::string_error, i, "invalid unicode escape"};
            ++i;
          }
          if (Lexed r = lex_hex4(i - 2, cp); r.kind != Lexed::ok) return r;
          if (cp < 0xDC00 || cp > 0xDFFF) return {Lexed::string_error, i + 3, "invalid unicode escape"};
          i += 4;
        }
        continue;
      }
      if (c < 0x20) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string message = "control character U+00";
        message += hex[c >> 4];
        message += hex[c & 15];
        return {Lexed::string_error, i, message + " must be escaped in a string"};
      }
      if (c < 0x80) {
        ++i;
        continue;
      }
      std::size_t bad;
      const std::size_t n = utf8_sequence(text.data() + i, text.data() + text.size(), bad);
      if (n == 0) {
        if (at_end(i + bad)) return {Lexed::eof};
        return {Lexed::string_error, i + bad, "invalid UTF-8 in string"};
      }
      i += n;
    }
  }

  // The failure at `offset` (a token start, blanks skipped) where the parser wanted `expect`;
  // `open` is the innermost open container (0 when none, else '[' or '{').
  ParseError explain(std::size_t offset, Expect expect, char open) const {
    Locator locator = locator_for(text);
    const auto eof = [&] {
      const char* inside = open == '{'   ? "EOF while parsing an object"
                           : open == '[' ? "EOF while parsing an array"
                                         : "EOF while parsing a value";
      return ParseError{inside, locator.at(text.size())};
    };
    if (at_end(offset)) return eof();
    const Lexed token = lex(offset);
    switch (token.kind) {
      case Lexed::eof_in_string: return ParseError{"EOF while parsing a string", locator.at(text.size())};
      case Lexed::eof: return eof();
      case Lexed::string_error: return ParseError{token.message, locator.at(token.at)};
      default: break;
    }
    if (byte(offset) >= 0x80) {
      // an invalid sequence is named as such, wherever it stands
      std::size_t n = 1;
      while (n < 4 && !at_end(offset + n) && (byte(offset + n) & 0xC0) == 0x80) ++n;
      const std::string_view run = text.substr(offset, n);
      std::size_t bad;
      if (utf8_sequence(run.data(), run.data() + run.size(), bad) != n)
        return ParseError{"invalid UTF-8", locator.at(offset)};
    }
    const char* message = "expected value";
    switch (expect) {
      case Expect::value: message = token.kind == Lexed::number_error ? "invalid number" : "expected value"; break;
      case Expect::key: message = "key must be a string"; break;
      case Expect::colon: message = "expected `:`"; break;
      case Expect::array_next: message = "expected `,` or `]`"; break;
      case Expect::object_next: message = "expected `,` or `}`"; break;
      case Expect::end: message = "trailing characters"; break;
    }
    return ParseError{message, locator.at(offset)};
  }
};

// ---------------------------------------------------------------------------------------------
// The parser.

// Bytes of a string: in the input, or in Parser::decoded when the string has escapes.
struct Text {
  const char* data;
  std::size_t size;
};

// A value read but not yet in the tree (with its key, in a mapping). Nodes are built once, when
// their container closes and its size is known; until then children are plain data, cheap to push.
struct Item {
  Item() {}  // fields are set as the parser learns them
  Mark mark;
  Mark key_mark;
  Text key;
  union {
    bool boolean;
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double real;
    Text string;
  } as;
  std::uint8_t kind;  // the index into Node::value; containers wait in Parser::sequences or mappings
};

enum Kind : std::uint8_t { null_kind, bool_kind, int_kind, uint_kind, float_kind, string_kind, sequence_kind, mapping_kind };

struct Parser {
  struct Frame {
    std::size_t first_item;      // its children in `items`
    std::size_t first_sequence;  // its closed sequence and mapping children
    std::size_t first_mapping;
    Mark mark;
    bool mapping;
  };

  const char* const begin;
  const char* const end;
  const char* p;
  std::uint64_t line = 1;
  const char* line_begin;                // first byte of the current line
  std::uint64_t line_continuations = 0;  // UTF-8 continuation bytes in [line_begin, p)
  std::vector<Frame> frames;
  bool in_mapping = false;           // whether the innermost open container is a mapping
  std::vector<Item> items;           // children of the open containers, innermost last: the
  std::size_t item_count = 0;        // first item_count (the vector only grows, and its size is
  std::size_t item_capacity = 256;   // kept here: sizeof(Item) is no power of two)
  std::vector<Sequence> sequences;   // closed containers whose parent is still open
  std::vector<Mapping> mappings;
  std::deque<std::string> decoded;   // strings with escapes (a deque keeps their bytes in place)
  std::size_t next_sequence = 0;     // while a container closes: its next container child
  std::size_t next_mapping = 0;
  ParseError error;

  explicit Parser(std::string_view text)
      : begin(text.data()), end(text.data() + text.size()), p(text.data()), line_begin(text.data()) {
    if (text.starts_with("\xEF\xBB\xBF")) line_begin = p = begin + 3;  // takes no column
    frames.reserve(max_depth);
    items.resize(item_capacity);
  }

  Mark mark() const {
    return Mark{line, static_cast<std::uint64_t>(p - line_begin) - line_continuations + 1};
  }

  bool fail(Expect expect) {
    const char open = frames.empty() ? 0 : frames.back().mapping ? '{' : '[';
    error = Diagnosis{std::string_view(begin, static_cast<std::size_t>(end - begin))}.explain(
        static_cast<std::size_t>(p - begin), expect, open);
    return false;
  }

  bool fail(const char* message, Mark at) {
    error = ParseError{message, at};
    return false;
  }

  void skip_blanks() {
    if (p != end && static_cast<unsigned char>(*p) > ' ') return;  // most often nothing to skip
    while (p != end) {
      const char c = *p;
      if (c == '\n') {
        ++line;
        line_begin = ++p;
        line_continuations = 0;
        // indentation, a word at a time
        while (end - p >= 8) {
          const std::uint64_t other = load8(p) ^ (ones * ' ');
          if (other) {
            p += std::countr_zero(other) >> 3;
            break;
          }
          p += 8;
        }
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
      } else {
        return;
      }
    }
  }

  // The string whose opening quote is at p; afterwards p is past its closing quote.
  bool string(Text& out) {
    ScannedString scanned;
    if (!scan_string(p, end, [this]() -> std::string& { return decoded.emplace_back(); }, scanned)) return false;
    out = Text{scanned.bytes.data(), scanned.bytes.size()};
    p = scanned.next;
    line_continuations += scanned.continuations;
    return true;
  }

  Item& new_item() {
    if (item_count == item_capacity) items.resize(item_capacity *= 2);
    return items[item_count++];
  }

  // Where the next value goes: the member that the innermost mapping has waiting, else a new item
  // (an element of the innermost sequence, or the root).
  Item& slot(Mark at, std::uint8_t kind) {
    Item& item = in_mapping ? items[item_count - 1] : new_item();
    item.mark = at;
    item.kind = kind;
    return item;
  }

  bool number() {
    const Mark at = mark();
    ScannedNumber number;
    switch (scan_number(p, end, number)) {
      case NumberScan::malformed: return false;
      case NumberScan::out_of_range: return fail("number out of range", at);
      case NumberScan::ok: break;
    }
    Item& item = slot(at, number.kind);
    if (number.kind == ScannedNumber::integer) item.as.integer = number.as.integer;
    else if (number.kind == ScannedNumber::unsigned_integer) item.as.unsigned_integer = number.as.unsigned_integer;
    else item.as.real = number.as.real;
    return true;
  }

  bool literal(std::string_view word) { return scan_literal(p, end, word); }

  // A key and its colon (p at the key's quote), blanks after the colon skipped.
  bool key() {
    if (p == end || *p != '"') return fail(Expect::key);
    Item& item = new_item();
    item.key_mark = mark();
    if (!string(item.key)) return fail(Expect::key);
    skip_blanks();
    if (p == end || *p != ':') return fail(Expect::colon);
    ++p;
    if (p != end && *p == ' ') ++p;  // the usual single blank
    skip_blanks();
    return true;
  }

  bool open(bool mapping) {
    if (frames.size() >= max_depth) return fail("recursion limit exceeded", mark());
    frames.push_back(Frame{item_count, sequences.size(), mappings.size(), mark(), mapping});
    in_mapping = mapping;
    ++p;
    skip_blanks();
    return true;
  }

  using Value = decltype(Node::value);

  // The value of an item, built in place where the caller's result goes; a container child is the
  // next of those waiting.
  Value value_of(const Item& item) {
    switch (item.kind) {
      case null_kind: return Value(std::in_place_index<null_kind>);
      case bool_kind: return Value(std::in_place_index<bool_kind>, item.as.boolean);
      case int_kind: return Value(std::in_place_index<int_kind>, item.as.integer);
      case uint_kind: return Value(std::in_place_index<uint_kind>, item.as.unsigned_integer);
      case float_kind: return Value(std::in_place_index<float_kind>, item.as.real);
      case string_kind: return Value(std::in_place_index<string_kind>, item.as.string.data, item.as.string.size);
      case sequence_kind: return Value(std::in_place_index<sequence_kind>, std::move(sequences[next_sequence++]));
      default: return Value(std::in_place_index<mapping_kind>, std::move(mappings[next_mapping++]));
    }
  }

  // Conversions that let emplace_back construct a node or a key in place (no variant moves).
  struct ValueOf {
    Parser& parser;
    const Item& item;
    operator Value() const { return parser.value_of(item); }
  };
  struct NodeOf {
    Parser& parser;
    const Item& item;
    operator Node() const { return Node{parser.value_of(item), item.mark}; }
  };
  struct KeyOf {
    Text text;
    operator std::string() const { return std::string(text.data, text.size); }
  };

  void close() {
    const Frame frame = frames.back();
    frames.pop_back();
    in_mapping = !frames.empty() && frames.back().mapping;
    ++p;
    next_sequence = frame.first_sequence;
    next_mapping = frame.first_mapping;
    const auto children = std::span(items).subspan(frame.first_item, item_count - frame.first_item);
    if (frame.mapping) {
      Mapping members;
      members.reserve(children.size());
      for (const Item& item : children) members.emplace_back(KeyOf{item.key}, NodeOf{*this, item}, item.key_mark);
      release(frame);
      mappings.push_back(std::move(members));
    } else {
      Sequence elements;
      elements.reserve(children.size());
      for (const Item& item : children) elements.emplace_back(ValueOf{*this, item}, item.mark);
      release(frame);
      sequences.push_back(std::move(elements));
    }
    slot(frame.mark, frame.mapping ? mapping_kind : sequence_kind);
  }

  // Drops what a closed container has taken into its node.
  void release(const Frame& frame) {
    item_count = frame.first_item;
    sequences.resize(frame.first_sequence);
    mappings.resize(frame.first_mapping);
  }

  enum class Step { failed, complete, opened };

  Step failed(Expect expect) {
    fail(expect);
    return Step::failed;
  }

  // One value at p, blanks skipped before it; a container only opens here (and closes at once when
  // it is empty).
  Step value() {
    if (p == end) return failed(Expect::value);
    switch (*p) {
      case '{':
      case '[': {
        const bool mapping = *p == '{';
        if (!open(mapping)) return Step::failed;
        if (p != end && *p == (mapping ? '}' : ']')) {
          close();
          return Step::complete;
        }
        return Step::opened;
      }
      case '"': {
        const Mark at = mark();
        Text text;
        if (!string(text)) return failed(Expect::value);
        slot(at, string_kind).as.string = text;
        return Step::complete;
      }
      case 't':
      case 'f':
      case 'n': {
        const Mark at = mark();
        const char c = *p;
        if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return failed(Expect::value);
        if (c == 'n') slot(at, null_kind);
        else slot(at, bool_kind).as.boolean = c == 't';
        return Step::complete;
      }
      default:
        if (*p == '-' || is_digit(*p)) {
          const char* const start = p;
          if (number()) return Step::complete;
          if (p == start) fail(Expect::value);  // else out of range, already said
          return Step::failed;
        }
        return failed(Expect::value);
    }
  }

  bool run() {
    skip_blanks();
    for (;;) {
      const Step step = value();
      if (step == Step::failed) return false;
      if (step == Step::complete) {
        // Go on with the container, closing those that end here.
        for (;;) {
          if (frames.empty()) {
            skip_blanks();
            return p == end || fail(Expect::end);
          }
          skip_blanks();
          if (p != end && *p == ',') {
            ++p;
            skip_blanks();
            break;
          }
          if (p != end && *p == (in_mapping ? '}' : ']')) {
            close();
            continue;
          }
          return fail(in_mapping ? Expect::object_next : Expect::array_next);
        }
      }
      // the next child of the innermost container follows
      if (in_mapping && !key()) return false;
    }
  }

  Node root() {
    next_sequence = next_mapping = 0;
    return NodeOf{*this, items.front()};
  }
};

}  // namespace

std::expected<Node, ParseError> read_json(std::string_view text) {
  Parser parser(text);
  if (parser.run()) return parser.root();  // then there is no NUL byte either: it cannot be parsed
  const void* nul = std::memchr(text.data(), 0, text.size());
  if (!nul) return std::unexpected(std::move(parser.error));
  // A NUL byte ends the text: an error before it wins, else the NUL is the error.
  const auto end = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
  Parser before(text.substr(0, end));
  if (!before.run() && !before.error.message.starts_with("EOF while parsing"))
    return std::unexpected(std::move(before.error));
  Locator locator = locator_for(text);
  return std::unexpected(ParseError{"NUL byte in input", locator.at(end)});
}

}  // namespace kavro::serde
