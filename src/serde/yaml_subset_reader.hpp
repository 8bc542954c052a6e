#pragma once
// The line reader behind read_yaml_subset, for readers that build something other than the document
// tree from the same texts (schematic records). Such a reader walks block mappings member by member
// with `members` and reads every value it does not build itself as a node with `value`; it then
// accepts exactly the texts read_yaml_subset accepts, charges the same alias budgets and gives up
// wherever read_yaml_subset gives up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "serde/document.hpp"

namespace kavro::serde {

class SubsetReader {
 public:
  explicit SubsetReader(std::string_view text);

  // Moves to the document's first content line; false for a text read_yaml_subset declines at the
  // start (not plain ASCII, empty, indented, a document marker).
  bool start();
  // Every line read: what must hold once the root is read.
  bool finished() const { return at_end_; }
  // The document's root from the current line, as read_yaml_subset reads it.
  bool root(Node& out);

  // An anchor read before a value: its name and mark.
  struct PendingAnchor {
    std::string name;
    Mark mark;
  };

  // Where a mapping member's value starts, once its key and any anchor are read.
  struct ValueAt {
    const char* inline_start;  // its first character on the key's line; nullptr when on the lines below
    int column;                // the key's column
    int depth;                 // the value's nesting depth
    std::optional<PendingAnchor> anchor;
  };

  // A block mapping whose first key is at the current line's content. `visit(key, key_mark, at)`
  // is called for each member in order (it may take the key) and must read the value, with `value`
  // or as `block_mapping_below` allows, leaving the reader on the line after it.
  template <class Visit>
  bool members(int depth, Visit&& visit) {
    return members_from(content_, depth, visit);
  }

  // Reads the value as a node, as read_yaml_subset reads it (an anchor remembered, an alias copied
  // and charged), and moves past it.
  bool value(ValueAt& at, Node& out);

  // Whether the value is a block mapping on the lines below without an anchor: `members` may then
  // walk it in place of `value`.
  bool block_mapping_below(const ValueAt& at) const;

  // The lines from the current one on, up to the first one indented less, that start at its indent
  // (blank and comment lines aside): an upper bound on the members of the block mapping starting
  // here, for sizing what its members go into.
  std::size_t lines_at_indent() const;

  // A block mapping found ahead by its lines alone, for reading it on another thread: the lines
  // from `begin` (its first key's line) to `end` (the first content line indented less than its
  // keys, or the text's end; numbered `end_line`), `keys` of them at its keys' indent.
  struct Section {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::uint64_t end_line = 0;
    std::size_t keys = 0;
  };
  // The block mapping that is the value of `key` ("key:" ending its line) among the keys at the
  // current line's indent, up to the first line indented less; nullopt when there is none, or when
  // it holds an anchor or an alias anywhere (its reading then depends on what comes before it).
  std::optional<Section> find_section(std::string_view key) const;
  // A reader of such a section's text on its own (budgets and anchors of its own, which an
  // anchor-free section never uses): at its first line, false when it has none.
  bool start_section() { return advance() && !at_end_; }
  // Bytes from the current line to the text's end.
  std::size_t bytes_left() const { return static_cast<std::size_t>(end_ - line_); }
  // The current line's start: tells a section found ahead when the walk reaches it.
  const char* line_start() const { return line_; }
  // Moves to the section's end as if every line of it had been read (and its last value's line
  // left by advance()); false where advance() fails at the line there.
  bool skip_section(const Section& section);

  // Whether the value is an alias (which takes no anchor).
  static bool is_alias(const ValueAt& at) { return at.inline_start != nullptr && *at.inline_start == '*'; }
  // The node an alias value names, checked and charged as its copy would be, and the reader moved
  // past it; nullptr where `value` would fail. `serial` tells apart the nodes a name is given in
  // turn (the node is the same for as long as its serial is).
  const Node* aliased(const ValueAt& at, std::uint64_t& serial);

 private:
  struct Anchor {
    Node node;
    std::uint64_t serial = 0;
    std::size_t size = 0;
    std::size_t height = 0;
    std::size_t bytes = 0;
  };

  const char* const begin_;
  const char* const end_;
  const char* next_;  // start of the line after the current one
  // The current content line (neither blank nor only a comment): its start, its first other than
  // a space, its end (the line feed or the end of the text), its 1-based number.
  const char* line_ = nullptr;
  const char* content_ = nullptr;
  const char* eol_ = nullptr;
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;

  // Anchored nodes, and the alias budgets charged as read_yaml_events charges them (past either
  // budget libyaml takes over and names the alias).
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t expanded_ = 0;
  std::size_t expansion_limit_;
  std::size_t expanded_bytes_ = 0;
  std::size_t byte_budget_;
  std::uint64_t anchors_made_ = 0;

  int indent() const { return static_cast<int>(content_ - line_); }
  Mark mark(const char* p) const { return Mark{line_number_, static_cast<std::uint64_t>(p - line_) + 1}; }
  bool advance();
  const char* skip_spaces(const char* p) const;
  bool is_entry(const char* p) const;
  static bool is_entry_at(const char* p, const char* eol);
  bool plain_start(const char* p) const;
  bool rest_is_blank(const char* p) const;
  const char* name_end(const char* p) const;
  bool charge(std::size_t nodes, std::size_t bytes);
  bool remember(std::string name, const Node& node, std::size_t text_size);
  const Anchor* alias_target(const char*& p, int depth);
  bool alias(const char*& p, Node& out, int depth);
  bool anchor_at(const char*& p, std::optional<PendingAnchor>& pending) const;
  bool anchor_value(std::optional<PendingAnchor>& pending, Node& value, std::size_t text_size);
  bool quoted(const char*& p, std::string& out) const;
  const char* key_colon(const char* p) const;
  bool inline_value(const char* p, Node& out, int depth, std::size_t& text_size);
  const char* flow_plain_end(const char* p) const;
  bool flow_node(const char*& p, Node& out, int depth);
  bool flow(const char*& p, Node& out, int depth);
  bool block(Node& out, int depth);
  bool mapping(Node& out, const char* p, int depth);
  bool sequence(Node& out, int depth, bool indentless);
  // A mapping member's key at p (read into `key`), and its value's start: false when p starts no
  // key or the value is missing or misplaced.
  bool member_start(const char*& p, int column, int depth, std::string& key, Mark& key_mark, ValueAt& at);
  // After a member's value: whether the mapping at `column` goes on (p at its next key); false in
  // `ok` for a line the mapping cannot hold.
  bool next_member(int column, const char*& p, bool& ok) const;

  template <class Visit>
  bool members_from(const char* p, int depth, Visit& visit);
};

// Deeper documents go to libyaml, whose depth limit (max_depth) names the problem.
inline constexpr int kSubsetMaxDepth = 100;

template <class Visit>
bool SubsetReader::members_from(const char* p, int depth, Visit& visit) {
  if (depth > kSubsetMaxDepth) return false;
  const int column = static_cast<int>(p - line_);
  std::string key;
  for (;;) {
    Mark key_mark;
    ValueAt at;
    if (!member_start(p, column, depth, key, key_mark, at)) return false;
    if (!visit(key, key_mark, at)) return false;
    bool ok = true;
    if (!next_member(column, p, ok)) return ok;
  }
}

}  // namespace kavro::serde
