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
#include "serde/yaml_subset_reader.hpp"

namespace kavro::serde {
namespace {

constexpr int kMaxDepth = kSubsetMaxDepth;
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

}  // namespace

SubsetReader::SubsetReader(std::string_view text)
    : begin_(text.data()),
      end_(text.data() + text.size()),
      next_(text.data()),
      expansion_limit_(std::max<std::size_t>(100000, text.size())),
      byte_budget_(yaml_alias_byte_budget(text.size())) {}

bool SubsetReader::start() {
  if (!plain_ascii(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)))) return false;
  return advance() && !at_end_ && indent() == 0;
}

bool SubsetReader::root(Node& out) { return block(out, 0); }

// Moves to the next content line; false on a document marker or directive (only libyaml knows
// what they do).
bool SubsetReader::advance() {
  while (next_ < end_) {
    const char* start = next_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end_ - start)));
    const char* stop = newline ? newline : end_;
    next_ = newline ? newline + 1 : end_;
    ++line_number_;
    const char* c = start;
    while (c < stop && *c == ' ') ++c;
    if (c == stop || *c == '#') continue;
    if (c == start && (*c == '%' || (stop - c >= 3 && (std::memcmp(c, "---", 3) == 0 || std::memcmp(c, "...", 3) == 0))))
      return false;
    line_ = start;
    content_ = c;
    eol_ = stop;
    return true;
  }
  at_end_ = true;
  return true;
}

const char* SubsetReader::skip_spaces(const char* p) const {
  while (p < eol_ && *p == ' ') ++p;
  return p;
}

// A dash that starts a sequence entry.
bool SubsetReader::is_entry(const char* p) const { return is_entry_at(p, eol_); }
bool SubsetReader::is_entry_at(const char* p, const char* eol) { return *p == '-' && (p + 1 == eol || p[1] == ' '); }

// Whether a plain scalar may start at p (block context): not at an indicator, and a dash only
// before a character that keeps it from being an entry.
bool SubsetReader::plain_start(const char* p) const {
  switch (*p) {
    case '-': return p + 1 < eol_ && p[1] != ' ';
    case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*':
    case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
      return false;
    default:
      return true;
  }
}

// Nothing but spaces and a comment (after a space) from p to the end of the line.
bool SubsetReader::rest_is_blank(const char* p) const {
  p = skip_spaces(p);
  return p == eol_ || (*p == '#' && p[-1] == ' ');
}

// The end of an anchor or alias name starting at p (letters, digits, '_', '-'), which a space or
// the line's end must follow; nullptr for anything else.
const char* SubsetReader::name_end(const char* p) const {
  const char* q = p;
  while (q < eol_ && (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_' || *q == '-')) ++q;
  if (q == p || (q < eol_ && *q != ' ')) return nullptr;
  return q;
}

bool SubsetReader::charge(std::size_t nodes, std::size_t bytes) {
  expanded_ += nodes;
  expanded_bytes_ += bytes;
  return expanded_ <= expansion_limit_ && expanded_bytes_ <= byte_budget_;
}

// Records a complete anchored node (`text_size`: a scalar's own text, kept for use as a key).
bool SubsetReader::remember(std::string name, const Node& node, std::size_t text_size) {
  Anchor entry;
  measure(node, entry.size, entry.height, entry.bytes);
  if (!charge(entry.size, entry.bytes + text_size)) return false;
  entry.node = node;
  entry.serial = ++anchors_made_;
  anchors_[std::move(name)] = std::move(entry);
  return true;
}

// The anchor an alias at p (its star) names, checked and charged for a copy; p moves past the name.
const SubsetReader::Anchor* SubsetReader::alias_target(const char*& p, int depth) {
  const char* e = name_end(p + 1);
  if (!e) return nullptr;
  const auto found = anchors_.find(std::string(p + 1, e));
  if (found == anchors_.end()) return nullptr;
  const Anchor& anchor = found->second;
  if (static_cast<std::size_t>(depth) + anchor.height > static_cast<std::size_t>(kMaxDepth)) return nullptr;
  if (!charge(anchor.size, anchor.bytes)) return nullptr;
  p = e;
  return &anchor;
}

// An alias at p (its star): a copy of the anchored node, at the alias's mark.
bool SubsetReader::alias(const char*& p, Node& out, int depth) {
  const Mark at = mark(p);
  const Anchor* anchor = alias_target(p, depth);
  if (!anchor) return false;
  out.value = anchor->node.value;
  out.mark = at;
  return true;
}

const Node* SubsetReader::aliased(const ValueAt& at, std::uint64_t& serial) {
  const char* p = at.inline_start;
  const Anchor* anchor = alias_target(p, at.depth);
  // what inline_value and value check after an alias
  if (!anchor || !rest_is_blank(p) || !advance()) return nullptr;
  serial = anchor->serial;
  return &anchor->node;
}

// An anchor before a value, at p (its ampersand): its name and mark; p moves to the value.
bool SubsetReader::anchor_at(const char*& p, std::optional<PendingAnchor>& pending) const {
  if (p == eol_ || *p != '&') return true;
  const char* e = name_end(p + 1);
  if (!e) return false;
  pending = PendingAnchor{std::string(p + 1, e), mark(p)};
  p = skip_spaces(e);
  return p == eol_ || (*p != '*' && *p != '&');  // an alias takes no anchor
}

// The value read, anchored: it starts at the anchor, and is remembered under its name.
bool SubsetReader::anchor_value(std::optional<PendingAnchor>& pending, Node& value, std::size_t text_size) {
  if (!pending) return true;
  value.mark = pending->mark;
  return remember(std::move(pending->name), value, text_size);
}

// A quoted scalar on one line, p at its quote; p moves past the closing quote. Double quotes
// only without escapes.
bool SubsetReader::quoted(const char*& p, std::string& out) const {
  const char quote = *p;
  const char* q = p + 1;
  if (quote == '"') {
    const char* r = q;
    while (r < eol_ && *r != '"' && *r != '\\') ++r;
    if (r == eol_ || *r == '\\') return false;
    out.assign(q, r);
    p = r + 1;
    return true;
  }
  out.clear();
  for (;;) {
    const auto* r = static_cast<const char*>(std::memchr(q, '\'', static_cast<std::size_t>(eol_ - q)));
    if (!r) return false;
    out.append(q, r);
    if (r + 1 < eol_ && r[1] == '\'') {
      out += '\'';
      q = r + 2;
      continue;
    }
    p = r + 1;
    return true;
  }
}

// The colon that ends a block mapping key starting at p, or nullptr when p starts no key.
const char* SubsetReader::key_colon(const char* p) const {
  const char* q = p;
  if (*p == '\'' || *p == '"') {
    std::string ignored;
    if (!quoted(q, ignored)) return nullptr;
  } else {
    if (!plain_start(p)) return nullptr;
    for (;; ++q) {
      if (q == eol_) return nullptr;
      if (*q == ':' && (q + 1 == eol_ || q[1] == ' ')) break;
      if (*q == '#' && q[-1] == ' ') return nullptr;
      if (*q == '[' || *q == ']' || *q == '{' || *q == '}') return nullptr;
    }
  }
  if (q == eol_ || *q != ':' || (q + 1 != eol_ && q[1] != ' ') || q - p > kMaxKeyLength) return nullptr;
  return q;
}

// A scalar, alias or flow collection that ends its line, p at its first character; `text_size`
// gets a scalar's own text length.
bool SubsetReader::inline_value(const char* p, Node& out, int depth, std::size_t& text_size) {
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
    for (; q < eol_; ++q) {
      if (*q == ':' && (q + 1 == eol_ || q[1] == ' ')) return false;  // a second key on the line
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
const char* SubsetReader::flow_plain_end(const char* p) const {
  if (*p == '-' ? !(p + 1 < eol_ && (std::isalnum(static_cast<unsigned char>(p[1])) || p[1] == '.'))
                : !plain_start(p))
    return nullptr;
  const char* q = p;
  while (q < eol_ && !std::strchr(",[]{}:#'\"", *q)) ++q;
  if (q < eol_ && (*q == '#' || *q == '\'' || *q == '"')) return nullptr;
  return q;
}

bool SubsetReader::flow_node(const char*& p, Node& out, int depth) {
  if (p == eol_) return false;
  if (*p == '[' || *p == '{') return flow(p, out, depth);
  out.mark = mark(p);
  if (*p == '\'' || *p == '"') {
    std::string text;
    if (!quoted(p, text)) return false;
    out.value = std::move(text);
    return true;
  }
  const char* q = flow_plain_end(p);
  if (!q || (q < eol_ && *q == ':')) return false;
  const char* e = q;
  while (e > p && e[-1] == ' ') --e;
  out.value = resolve_plain(std::string(p, e));
  p = q;
  return true;
}

// A flow collection on one line, p at its bracket; p moves past the closing one.
bool SubsetReader::flow(const char*& p, Node& out, int depth) {
  if (depth > kMaxDepth) return false;
  out.mark = mark(p);
  const bool is_mapping = *p == '{';
  const char close = is_mapping ? '}' : ']';
  Mapping* members = nullptr;
  Sequence* items = nullptr;
  if (is_mapping) members = &out.value.emplace<Mapping>();
  else items = &out.value.emplace<Sequence>();
  p = skip_spaces(p + 1);
  if (p < eol_ && *p == close) {
    ++p;
    return true;
  }
  for (;;) {
    if (p == eol_) return false;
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
      if (p + 1 >= eol_ || p[0] != ':' || p[1] != ' ' || p - key_start > kMaxKeyLength) return false;
      p = skip_spaces(p + 1);
      if (!flow_node(p, member.value, depth + 1)) return false;
    } else {
      if (!flow_node(p, items->emplace_back(), depth + 1)) return false;
    }
    p = skip_spaces(p);
    if (p == eol_) return false;
    if (*p == close) {
      ++p;
      return true;
    }
    if (*p != ',') return false;
    p = skip_spaces(p + 1);
    if (p == eol_ || *p == close) return false;  // a trailing comma
  }
}

// The block node that starts the current line.
bool SubsetReader::block(Node& out, int depth) {
  if (depth > kMaxDepth) return false;
  if (is_entry(content_)) return sequence(out, depth, false);
  return mapping(out, content_, depth);
}

bool SubsetReader::member_start(const char*& p, int column, int depth, std::string& key, Mark& key_mark,
                                ValueAt& at) {
  const char* colon = key_colon(p);
  if (!colon) return false;
  key_mark = mark(p);
  if (*p == '\'' || *p == '"') {
    if (!quoted(p, key)) return false;
  } else {
    const char* e = colon;
    while (e[-1] == ' ') --e;
    key.assign(p, e);
  }
  p = skip_spaces(colon + 1);
  at.column = column;
  at.depth = depth + 1;
  at.anchor.reset();
  if (!anchor_at(p, at.anchor)) return false;
  if (p != eol_ && *p != '#') {
    at.inline_start = p;
    return true;
  }
  // the value is on the lines below: more indented, or a sequence at the key's own indent
  at.inline_start = nullptr;
  if (!advance()) return false;
  if (at_end_ || indent() < column) return false;  // an empty value
  return indent() > column || is_entry(content_);
}

bool SubsetReader::value(ValueAt& at, Node& out) {
  std::size_t text_size = 0;
  if (at.inline_start == nullptr) {
    if (!(indent() == at.column ? sequence(out, at.depth, true) : block(out, at.depth))) return false;
  } else if (!inline_value(at.inline_start, out, at.depth, text_size) || !advance()) {
    return false;
  }
  return anchor_value(at.anchor, out, text_size);
}

bool SubsetReader::block_mapping_below(const ValueAt& at) const {
  return at.inline_start == nullptr && !at.anchor && indent() > at.column && !is_entry(content_);
}

std::size_t SubsetReader::lines_at_indent() const {
  const int column = indent();
  std::size_t count = 0;
  for (const char* start = line_; start < end_;) {
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end_ - start)));
    const char* stop = newline ? newline : end_;
    const char* c = start;
    while (c < stop && *c == ' ') ++c;
    const int at = static_cast<int>(c - start);
    start = newline ? newline + 1 : end_;
    if (c == stop || *c == '#') continue;
    if (at < column) break;
    if (at == column) ++count;
  }
  return count;
}

std::optional<SubsetReader::Section> SubsetReader::find_section(std::string_view key) const {
  // The content lines from the current one, as advance() finds them.
  const char* start = line_;
  std::uint64_t number = line_number_;
  const auto next_content = [&](const char*& line, const char*& content, const char*& stop) {
    while (start < end_) {
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end_ - start)));
      line = start;
      stop = newline ? newline : end_;
      start = newline ? newline + 1 : end_;
      ++number;
      content = line;
      while (content < stop && *content == ' ') ++content;
      if (content != stop && *content != '#') return true;
    }
    line = content = stop = end_;
    ++number;
    return false;
  };
  const int column = indent();
  const char *line, *content, *stop;
  start = line_;
  --number;  // the current line is read again
  for (;;) {
    if (!next_content(line, content, stop) || content - line < column) return std::nullopt;
    if (content - line > column || static_cast<std::size_t>(stop - content) <= key.size() ||
        std::string_view(content, key.size()) != key || content[key.size()] != ':')
      continue;
    const char* rest = content + key.size() + 1;
    while (rest < stop && *rest == ' ') ++rest;
    if (rest != stop && !(*rest == '#' && rest[-1] == ' ')) return std::nullopt;  // a value on the key's line
    break;
  }
  Section section;
  if (!next_content(line, content, stop)) return std::nullopt;
  const int keys_column = static_cast<int>(content - line);
  if (keys_column <= column || is_entry_at(content, stop)) return std::nullopt;
  section.begin = line;
  bool more = true;
  for (; more && content - line >= keys_column; more = next_content(line, content, stop))
    if (content - line == keys_column) ++section.keys;
  section.end = more ? line : end_;
  section.end_line = number;
  const std::string_view text(section.begin, static_cast<std::size_t>(section.end - section.begin));
  if (text.find_first_of("&*") != std::string_view::npos) return std::nullopt;
  return section;
}

bool SubsetReader::skip_section(const Section& section) {
  next_ = section.end;
  line_number_ = section.end_line - 1;
  return advance();
}

bool SubsetReader::next_member(int column, const char*& p, bool& ok) const {
  ok = true;
  if (at_end_ || indent() < column) return false;
  if (indent() > column || is_entry(content_)) {
    ok = false;
    return false;
  }
  p = content_;
  return true;
}

// A block mapping whose first key is at p on the current line.
bool SubsetReader::mapping(Node& out, const char* p, int depth) {
  if (depth > kMaxDepth) return false;
  out.mark = mark(p);
  Mapping& members = out.value.emplace<Mapping>();
  const auto add = [&](std::string& key, Mark key_mark, ValueAt& at) {
    Member& member = members.emplace_back();
    member.key = std::move(key);
    member.key_mark = key_mark;
    return value(at, member.value);
  };
  return members_from(p, depth, add);
}

// A block sequence whose first dash starts the current line's content. One that is a mapping
// value at its key's indent (`indentless`) ends at the mapping's next key.
bool SubsetReader::sequence(Node& out, int depth, bool indentless) {
  if (depth > kMaxDepth) return false;
  const int column = indent();
  out.mark = mark(content_);
  Sequence& items = out.value.emplace<Sequence>();
  for (;;) {
    Node& item = items.emplace_back();
    const char* p = skip_spaces(content_ + 1);
    std::optional<PendingAnchor> anchor;
    if (!anchor_at(p, anchor)) return false;
    std::size_t text_size = 0;
    if (p == eol_ || *p == '#') {
      if (!advance()) return false;
      if (at_end_ || indent() <= column) return false;  // an empty item
      if (!block(item, depth + 1)) return false;
    } else if (is_entry(p)) {
      return false;  // a sequence in a sequence on one line
    } else if (key_colon(p)) {
      if (anchor || !mapping(item, p, depth + 1)) return false;  // whose would the anchor be?
    } else if (!inline_value(p, item, depth + 1, text_size) || !advance()) {
      return false;
    }
    if (!anchor_value(anchor, item, text_size)) return false;
    if (at_end_ || indent() < column) return true;
    if (indent() > column) return false;
    if (!is_entry(content_)) return indentless;
  }
}

std::optional<Node> read_yaml_subset(std::string_view text) {
  SubsetReader reader(text);
  Node root;
  if (!reader.start() || !reader.root(root) || !reader.finished()) return std::nullopt;
  return root;
}

}  // namespace kavro::serde
