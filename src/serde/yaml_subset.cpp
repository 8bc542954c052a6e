// The block-style YAML that netlist tools write, read line by line without libyaml. Every function
// returns false as soon as the text leaves the style it knows; read_yaml then starts again with
// libyaml, so whatever is unusual (and every error message) stays libyaml's business. Marks are
// libyaml's: a collection starts at its first key or dash, a quoted scalar at its quote.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <optional>
#include <unordered_map>
#include <utility>

#include "serde/scalar.hpp"
#include "serde/serde.hpp"
#include "serde/yaml_subset.hpp"

namespace kavro::serde {
namespace {

// Deeper documents go to libyaml, whose depth limit (max_depth) names the problem.
constexpr int kMaxDepth = 100;
// libyaml refuses simple keys longer than 1024 characters; longer ones go to it for the message.
constexpr std::ptrdiff_t kMaxKeyLength = 1000;

// ASCII without control characters other than line feeds: columns are then byte offsets, and no
// tab, carriage return or byte order mark needs libyaml's rules.
bool plain_ascii(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL, lows = ones * 0x7F;
  // Byte-exact tests for words without high bits (no carry crosses a byte).
  const auto nonzero = [](std::uint64_t x) { return ((x & lows) + lows) | x; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & highs) return false;
    const std::uint64_t newline = ~nonzero(w ^ (ones * '\n')) & highs;
    const std::uint64_t del = ~nonzero(w ^ lows) & highs;
    const std::uint64_t control = ~(w + ones * 0x60) & highs;  // bytes below 0x20
    if (del | (control & ~newline)) return false;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c >= 0x7F) return false;
  }
  return true;
}

struct SubsetReader {
  const char* const end;
  const char* next;  // start of the line after the current one
  // The current content line (neither blank nor only a comment): its start, its first other than
  // a space, its end (the line feed or the end of the text), its 1-based number.
  const char* line = nullptr;
  const char* content = nullptr;
  const char* eol = nullptr;
  std::uint64_t line_number = 0;
  bool at_end = false;

  // Anchored nodes, and the alias budgets charged as read_yaml_events charges them (past either
  // budget libyaml takes over and names the alias).
  struct Anchor {
    Node node;
    std::size_t size = 0;
    std::size_t height = 0;
    std::size_t bytes = 0;
  };
  std::unordered_map<std::string, Anchor> anchors;
  std::size_t expanded = 0;
  std::size_t expansion_limit;
  std::size_t expanded_bytes = 0;
  std::size_t byte_budget;

  explicit SubsetReader(std::string_view text)
      : end(text.data() + text.size()),
        next(text.data()),
        expansion_limit(std::max<std::size_t>(100000, text.size())),
        byte_budget(yaml_alias_byte_budget(text.size())) {}

  int indent() const { return static_cast<int>(content - line); }
  Mark mark(const char* p) const { return Mark{line_number, static_cast<std::uint64_t>(p - line) + 1}; }

  // Moves to the next content line; false on a document marker or directive (only libyaml knows
  // what they do).
  bool advance() {
    while (next < end) {
      const char* start = next;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
      const char* stop = newline ? newline : end;
      next = newline ? newline + 1 : end;
      ++line_number;
      const char* c = start;
      while (c < stop && *c == ' ') ++c;
      if (c == stop || *c == '#') continue;
      if (c == start && (*c == '%' || (stop - c >= 3 && (std::memcmp(c, "---", 3) == 0 || std::memcmp(c, "...", 3) == 0))))
        return false;
      line = start;
      content = c;
      eol = stop;
      return true;
    }
    at_end = true;
    return true;
  }

  const char* skip_spaces(const char* p) const {
    while (p < eol && *p == ' ') ++p;
    return p;
  }

  // A dash that starts a sequence entry.
  bool is_entry(const char* p) const { return *p == '-' && (p + 1 == eol || p[1] == ' '); }

  // Whether a plain scalar may start at p (block context): not at an indicator, and a dash only
  // before a character that keeps it from being an entry.
  bool plain_start(const char* p) const {
    switch (*p) {
      case '-': return p + 1 < eol && p[1] != ' ';
      case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*':
      case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
        return false;
      default:
        return true;
    }
  }

  // Nothing but spaces and a comment (after a space) from p to the end of the line.
  bool rest_is_blank(const char* p) const {
    p = skip_spaces(p);
    return p == eol || (*p == '#' && p[-1] == ' ');
  }

  // The end of an anchor or alias name starting at p (letters, digits, '_', '-'), which a space or
  // the line's end must follow; nullptr for anything else.
  const char* name_end(const char* p) const {
    const char* q = p;
    while (q < eol && (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_' || *q == '-')) ++q;
    if (q == p || (q < eol && *q != ' ')) return nullptr;
    return q;
  }

  bool charge(std::size_t nodes, std::size_t bytes) {
    expanded += nodes;
    expanded_bytes += bytes;
    return expanded <= expansion_limit && expanded_bytes <= byte_budget;
  }

  // Records a complete anchored node (`text_size`: a scalar's own text, kept for use as a key).
  bool remember(std::string name, const Node& node, std::size_t text_size) {
    Anchor entry;
    measure(node, entry.size, entry.height, entry.bytes);
    if (!charge(entry.size, entry.bytes + text_size)) return false;
    entry.node = node;
    anchors[std::move(name)] = std::move(entry);
    return true;
  }

  // An alias at p (its star): a copy of the anchored node, at the alias's mark.
  bool alias(const char*& p, Node& out, int depth) {
    const char* e = name_end(p + 1);
    if (!e) return false;
    const auto found = anchors.find(std::string(p + 1, e));
    if (found == anchors.end()) return false;
    const Anchor& anchor = found->second;
    if (static_cast<std::size_t>(depth) + anchor.height > static_cast<std::size_t>(kMaxDepth)) return false;
    if (!charge(anchor.size, anchor.bytes)) return false;
    out.value = anchor.node.value;
    out.mark = mark(p);
    p = e;
    return true;
  }

  // An anchor before a value, at p (its ampersand): its name and mark; p moves to the value.
  struct PendingAnchor {
    std::string name;
    Mark mark;
  };
  bool anchor_at(const char*& p, std::optional<PendingAnchor>& pending) const {
    if (p == eol || *p != '&') return true;
    const char* e = name_end(p + 1);
    if (!e) return false;
    pending = PendingAnchor{std::string(p + 1, e), mark(p)};
    p = skip_spaces(e);
    return p == eol || (*p != '*' && *p != '&');  // an alias takes no anchor
  }

  // The value read, anchored: it starts at the anchor, and is remembered under its name.
  bool anchor_value(std::optional<PendingAnchor>& pending, Node& value, std::size_t text_size) {
    if (!pending) return true;
    value.mark = pending->mark;
    return remember(std::move(pending->name), value, text_size);
  }

  // A quoted scalar on one line, p at its quote; p moves past the closing quote. Double quotes
  // only without escapes.
  bool quoted(const char*& p, std::string& out) const {
    const char quote = *p;
    const char* q = p + 1;
    if (quote == '"') {
      const char* r = q;
      while (r < eol && *r != '"' && *r != '\\') ++r;
      if (r == eol || *r == '\\') return false;
      out.assign(q, r);
      p = r + 1;
      return true;
    }
    out.clear();
    for (;;) {
      const auto* r = static_cast<const char*>(std::memchr(q, '\'', static_cast<std::size_t>(eol - q)));
      if (!r) return false;
      out.append(q, r);
      if (r + 1 < eol && r[1] == '\'') {
        out += '\'';
        q = r + 2;
        continue;
      }
      p = r + 1;
      return true;
    }
  }

  // The colon that ends a block mapping key starting at p, or nullptr when p starts no key.
  const char* key_colon(const char* p) const {
    const char* q = p;
    if (*p == '\'' || *p == '"') {
      std::string ignored;
      if (!quoted(q, ignored)) return nullptr;
    } else {
      if (!plain_start(p)) return nullptr;
      for (;; ++q) {
        if (q == eol) return nullptr;
        if (*q == ':' && (q + 1 == eol || q[1] == ' ')) break;
        if (*q == '#' && q[-1] == ' ') return nullptr;
        if (*q == '[' || *q == ']' || *q == '{' || *q == '}') return nullptr;
      }
    }
    if (q == eol || *q != ':' || (q + 1 != eol && q[1] != ' ') || q - p > kMaxKeyLength) return nullptr;
    return q;
  }

  // A scalar, alias or flow collection that ends its line, p at its first character; `text_size`
  // gets a scalar's own text length.
  bool inline_value(const char* p, Node& out, int depth, std::size_t& text_size) {
    text_size = 0;
    if (*p == '[' || *p == '{') {
      if (!flow(p, out, depth)) return false;
    } else if (*p == '*') {
      if (!alias(p, out, depth)) return false;
    } else if (*p == '\'' || *p == '"') {
      out.mark = mark(p);
      std::string text;
      if (!quoted(p, text)) return false;
      text_size = text.size();
      out.value = std::move(text);
    } else {
      if (!plain_start(p)) return false;
      out.mark = mark(p);
      const char* q = p;
      for (; q < eol; ++q) {
        if (*q == ':' && (q + 1 == eol || q[1] == ' ')) return false;  // a second key on the line
        if (*q == '#' && q[-1] == ' ') break;
        if (*q == '[' || *q == ']' || *q == '{' || *q == '}') return false;
      }
      const char* e = q;
      while (e[-1] == ' ') --e;
      text_size = static_cast<std::size_t>(e - p);
      out.value = resolve_plain(std::string(p, e));
      p = q;
    }
    return rest_is_blank(p);
  }

  // A plain scalar in a flow collection: up to a flow indicator, a colon or a comment.
  const char* flow_plain_end(const char* p) const {
    if (*p == '-' ? !(p + 1 < eol && (std::isalnum(static_cast<unsigned char>(p[1])) || p[1] == '.'))
                  : !plain_start(p))
      return nullptr;
    const char* q = p;
    while (q < eol && !std::strchr(",[]{}:#'\"", *q)) ++q;
    if (q < eol && (*q == '#' || *q == '\'' || *q == '"')) return nullptr;
    return q;
  }

  bool flow_node(const char*& p, Node& out, int depth) {
    if (p == eol) return false;
    if (*p == '[' || *p == '{') return flow(p, out, depth);
    out.mark = mark(p);
    if (*p == '\'' || *p == '"') {
      std::string text;
      if (!quoted(p, text)) return false;
      out.value = std::move(text);
      return true;
    }
    const char* q = flow_plain_end(p);
    if (!q || (q < eol && *q == ':')) return false;
    const char* e = q;
    while (e > p && e[-1] == ' ') --e;
    out.value = resolve_plain(std::string(p, e));
    p = q;
    return true;
  }

  // A flow collection on one line, p at its bracket; p moves past the closing one.
  bool flow(const char*& p, Node& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.mark = mark(p);
    const bool is_mapping = *p == '{';
    const char close = is_mapping ? '}' : ']';
    Mapping* members = nullptr;
    Sequence* items = nullptr;
    if (is_mapping) members = &out.value.emplace<Mapping>();
    else items = &out.value.emplace<Sequence>();
    p = skip_spaces(p + 1);
    if (p < eol && *p == close) {
      ++p;
      return true;
    }
    for (;;) {
      if (p == eol) return false;
      if (is_mapping) {
        Member& member = members->emplace_back();
        member.key_mark = mark(p);
        const char* const key_start = p;
        if (*p == '\'' || *p == '"') {
          if (!quoted(p, member.key)) return false;
        } else {
          const char* q = flow_plain_end(p);
          if (!q) return false;
          const char* e = q;
          while (e > p && e[-1] == ' ') --e;
          member.key.assign(p, e);
          p = q;
        }
        if (p + 1 >= eol || p[0] != ':' || p[1] != ' ' || p - key_start > kMaxKeyLength) return false;
        p = skip_spaces(p + 1);
        if (!flow_node(p, member.value, depth + 1)) return false;
      } else {
        if (!flow_node(p, items->emplace_back(), depth + 1)) return false;
      }
      p = skip_spaces(p);
      if (p == eol) return false;
      if (*p == close) {
        ++p;
        return true;
      }
      if (*p != ',') return false;
      p = skip_spaces(p + 1);
      if (p == eol || *p == close) return false;  // a trailing comma
    }
  }

  // The block node that starts the current line.
  bool block(Node& out, int depth) {
    if (depth > kMaxDepth) return false;
    if (is_entry(content)) return sequence(out, depth, false);
    return mapping(out, content, depth);
  }

  // A block mapping whose first key is at p on the current line.
  bool mapping(Node& out, const char* p, int depth) {
    if (depth > kMaxDepth) return false;
    const int column = static_cast<int>(p - line);
    out.mark = mark(p);
    Mapping& members = out.value.emplace<Mapping>();
    for (;;) {
      const char* colon = key_colon(p);
      if (!colon) return false;
      Member& member = members.emplace_back();
      member.key_mark = mark(p);
      if (*p == '\'' || *p == '"') {
        if (!quoted(p, member.key)) return false;
      } else {
        const char* e = colon;
        while (e[-1] == ' ') --e;
        member.key.assign(p, e);
      }
      p = skip_spaces(colon + 1);
      std::optional<PendingAnchor> anchor;
      if (!anchor_at(p, anchor)) return false;
      std::size_t text_size = 0;
      if (p == eol || *p == '#') {
        // the value is on the lines below: more indented, or a sequence at the key's own indent
        if (!advance()) return false;
        if (at_end || indent() < column) return false;  // an empty value
        if (indent() == column) {
          if (!is_entry(content) || !sequence(member.value, depth + 1, true)) return false;
        } else if (!block(member.value, depth + 1)) {
          return false;
        }
      } else if (!inline_value(p, member.value, depth + 1, text_size) || !advance()) {
        return false;
      }
      if (!anchor_value(anchor, member.value, text_size)) return false;
      if (at_end || indent() < column) return true;
      if (indent() > column || is_entry(content)) return false;
      p = content;
    }
  }

  // A block sequence whose first dash starts the current line's content. One that is a mapping
  // value at its key's indent (`indentless`) ends at the mapping's next key.
  bool sequence(Node& out, int depth, bool indentless) {
    if (depth > kMaxDepth) return false;
    const int column = indent();
    out.mark = mark(content);
    Sequence& items = out.value.emplace<Sequence>();
    for (;;) {
      Node& item = items.emplace_back();
      const char* p = skip_spaces(content + 1);
      std::optional<PendingAnchor> anchor;
      if (!anchor_at(p, anchor)) return false;
      std::size_t text_size = 0;
      if (p == eol || *p == '#') {
        if (!advance()) return false;
        if (at_end || indent() <= column) return false;  // an empty item
        if (!block(item, depth + 1)) return false;
      } else if (is_entry(p)) {
        return false;  // a sequence in a sequence on one line
      } else if (key_colon(p)) {
        if (anchor || !mapping(item, p, depth + 1)) return false;  // whose would the anchor be?
      } else if (!inline_value(p, item, depth + 1, text_size) || !advance()) {
        return false;
      }
      if (!anchor_value(anchor, item, text_size)) return false;
      if (at_end || indent() < column) return true;
      if (indent() > column) return false;
      if (!is_entry(content)) return indentless;
    }
  }
};

}  // namespace

std::optional<Node> read_yaml_subset(std::string_view text) {
  if (!plain_ascii(text)) return std::nullopt;
  SubsetReader reader(text);
  Node root;
  if (!reader.advance() || reader.at_end || reader.indent() != 0) return std::nullopt;
  if (!reader.block(root, 0) || !reader.at_end) return std::nullopt;
  return root;
}

}  // namespace kavro::serde
