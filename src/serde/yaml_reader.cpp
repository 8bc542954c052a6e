// YAML text to the document tree through libyaml's event parser (iterative, so deep input cannot
// exhaust the stack). Plain scalars resolve with the YAML 1.2 core schema; quoted ones and those
// tagged !!str or ! stay strings; other tags are ignored. Aliases are expanded by copying, within
// a budget, so that a small document cannot expand into a huge one ("billion laughs"). One
// document per text: a second one is an error rather than being silently dropped.
#include <yaml.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "serde/scalar.hpp"
#include "serde/serde.hpp"
#include "serde/text_position.hpp"
#include "serde/utf8.hpp"
#include "serde/yaml_subset.hpp"

namespace kavro::serde {

void measure(const Node& root, std::size_t& size, std::size_t& height, std::size_t& bytes) {
  size = 0;
  height = 0;
  bytes = 0;
  std::vector<std::pair<const Node*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    const auto [node, level] = todo.back();
    todo.pop_back();
    ++size;
    bytes += sizeof(Node);
    if (const auto* text = std::get_if<std::string>(&node->value)) {
      bytes += text->size();
    } else if (const auto* seq = std::get_if<Sequence>(&node->value)) {
      height = std::max(height, level + 1);
      for (const Node& child : *seq) todo.emplace_back(&child, level + 1);
    } else if (const auto* map = std::get_if<Mapping>(&node->value)) {
      height = std::max(height, level + 1);
      for (const Member& member : *map) {
        bytes += sizeof(Member) - sizeof(Node) + member.key.size();
        todo.emplace_back(&member.value, level + 1);
      }
    }
  }
}

namespace {

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

struct Anchor {
  Node node;
  std::string text;     // the scalar's own text, for use as a mapping key
  bool scalar = false;
  std::size_t size = 0;   // nodes in `node`
  std::size_t height = 0; // container levels in `node`
  std::size_t bytes = 0;  // memory a copy of `node` takes, roughly
};

struct Frame {
  Node* node;
  bool expect_key = true;  // mappings only
  std::string anchor;      // to record once the container is complete
};

struct Reader {
  yaml_parser_t parser;
  std::string_view text;
  Node root;
  std::vector<Frame> stack;
  std::unordered_map<std::string, Anchor> anchors;
  std::size_t expanded = 0;   // nodes created by copying (anchors and aliases)
  std::size_t expansion_limit;
  // Bytes created by copying: a few aliases of one long string are few nodes but many bytes.
  std::size_t expanded_bytes = 0;
  std::size_t byte_budget;
  int documents = 0;

  explicit Reader(std::string_view t)
      : text(t), expansion_limit(std::max<std::size_t>(100000, t.size())), byte_budget(yaml_alias_byte_budget(t.size())) {
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(t.data()), t.size());
  }
  ~Reader() { yaml_parser_delete(&parser); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ParseError parser_error() const {
    std::string message = parser.problem ? parser.problem : "invalid YAML";
    if (parser.error == YAML_READER_ERROR) {
      // Reader errors carry a byte offset instead of a mark.
      Locator locator = locator_for(text);
      return ParseError{message, locator.at(parser.problem_offset)};
    }
    if (parser.error == YAML_MEMORY_ERROR) return ParseError{"out of memory", {}};
    if (parser.context) message += std::string(" (") + parser.context + ")";
    return ParseError{message, mark_of(parser.problem_mark)};
  }

  // Where the next value goes: the root, a new sequence item, or the pending mapping value.
  // Returns nullptr after setting `error` when a mapping key would not be a scalar.
  Node* slot(Mark mark) {
    if (stack.empty()) {
      root.mark = mark;
      return &root;
    }
    Frame& top = stack.back();
    if (auto* seq = std::get_if<Sequence>(&top.node->value)) {
      Node& node = seq->emplace_back();
      node.mark = mark;
      return &node;
    }
    top.expect_key = true;
    Node& node = std::get<Mapping>(top.node->value).back().value;
    node.mark = mark;
    return &node;
  }

  bool at_key() const {
    return !stack.empty() && stack.back().expect_key && std::holds_alternative<Mapping>(stack.back().node->value);
  }

  void add_key(std::string&& key, Mark mark) {
    stack.back().expect_key = false;
    std::get<Mapping>(stack.back().node->value).push_back(Member{std::move(key), Node{}, mark});
  }

  std::optional<ParseError> remember(const char* anchor, const Node& node, std::string text_for_key, bool scalar,
                                    Mark mark) {
    Anchor entry;
    measure(node, entry.size, entry.height, entry.bytes);
    if (auto error = expand(entry.size, entry.bytes + text_for_key.size(), mark)) return error;
    entry.node = node;
    entry.text = std::move(text_for_key);
    entry.scalar = scalar;
    anchors[anchor] = std::move(entry);
    return std::nullopt;
  }

  // Accounts for a copy of `nodes` nodes taking `bytes` bytes, refused past either budget.
  std::optional<ParseError> expand(std::size_t nodes, std::size_t bytes, Mark mark) {
    expanded += nodes;
    if (expanded > expansion_limit) return ParseError{"alias expansion limit exceeded", mark};
    expanded_bytes += bytes;
    if (expanded_bytes > byte_budget) return ParseError{"alias expansion limit exceeded", mark};
    return std::nullopt;
  }

  std::optional<ParseError> scalar(const yaml_event_t& event) {
    const auto& s = event.data.scalar;
    const Mark mark = mark_of(event.start_mark);
    std::string value(reinterpret_cast<const char*>(s.value), s.length);
    const char* tag = reinterpret_cast<const char*>(s.tag);
    const bool as_string = s.style != YAML_PLAIN_SCALAR_STYLE ||
                           (tag && (std::string_view(tag) == "!" || std::string_view(tag) == "tag:yaml.org,2002:str"));
    if (at_key()) {
      if (s.anchor) {
        Node key_node{std::string(value), mark};
        if (auto e = remember(reinterpret_cast<const char*>(s.anchor), key_node, value, true, mark)) return e;
      }
      add_key(std::move(value), mark);
      return std::nullopt;
    }
    Node* node = slot(mark);
    std::string key_text = s.anchor ? value : std::string();
    node->value = as_string ? decltype(Node::value)(std::move(value)) : resolve_plain(std::move(value));
    if (s.anchor) return remember(reinterpret_cast<const char*>(s.anchor), *node, std::move(key_text), true, mark);
    return std::nullopt;
  }

  std::optional<ParseError> alias(const yaml_event_t& event) {
    const Mark mark = mark_of(event.start_mark);
    const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    const auto found = anchors.find(name);
    if (found == anchors.end()) return ParseError{"unknown anchor '" + excerpt(name) + "'", mark};
    const Anchor& anchor = found->second;
    if (at_key()) {
      if (!anchor.scalar) return ParseError{"mapping keys must be scalars", mark};
      if (auto error = expand(0, anchor.text.size(), mark)) return error;
      add_key(std::string(anchor.text), mark);
      return std::nullopt;
    }
    if (stack.size() + anchor.height > max_depth) return ParseError{"recursion limit exceeded", mark};
    if (auto error = expand(anchor.size, anchor.bytes, mark)) return error;
    Node* node = slot(mark);
    node->value = anchor.node.value;
    return std::nullopt;
  }

  std::optional<ParseError> open(const yaml_event_t& event, decltype(Node::value)&& empty, const yaml_char_t* anchor) {
    const Mark mark = mark_of(event.start_mark);
    if (at_key()) return ParseError{"mapping keys must be scalars", mark};
    if (stack.size() >= max_depth) return ParseError{"recursion limit exceeded", mark};
    Node* node = slot(mark);
    node->value = std::move(empty);
    stack.push_back(Frame{node, true, anchor ? reinterpret_cast<const char*>(anchor) : ""});
    return std::nullopt;
  }

  std::optional<ParseError> close(const yaml_event_t& event) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (!frame.anchor.empty()) return remember(frame.anchor.c_str(), *frame.node, {}, false, mark_of(event.start_mark));
    return std::nullopt;
  }

  // One event; nullopt to go on.
  std::optional<ParseError> handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) return ParseError{"more than one document", mark_of(event.start_mark)};
        return std::nullopt;
      case YAML_SCALAR_EVENT:
        return scalar(event);
      case YAML_ALIAS_EVENT:
        return alias(event);
      case YAML_SEQUENCE_START_EVENT:
        return open(event, Sequence{}, event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return open(event, Mapping{}, event.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close(event);
      default:
        return std::nullopt;
    }
  }

  std::expected<Node, ParseError> run() {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) return std::unexpected(parser_error());
      const bool end = event.type == YAML_STREAM_END_EVENT;
      auto failure = handle(event);
      yaml_event_delete(&event);
      if (failure) return std::unexpected(std::move(*failure));
      if (end) break;
    }
    if (documents == 0) root.mark = Mark{1, 1};  // an empty stream is one null document
    return std::move(root);
  }
};

}  // namespace

std::size_t yaml_alias_byte_budget(std::size_t text_size) {
  constexpr std::size_t kSlack = std::size_t{4} << 20;
  constexpr std::size_t kPerByte = 64;
  const std::size_t limit = std::numeric_limits<std::size_t>::max();
  return text_size > (limit - kSlack) / kPerByte ? limit : kPerByte * text_size + kSlack;
}

std::expected<Node, ParseError> read_yaml_events(std::string_view text) {
  Reader reader(text);
  return reader.run();
}

std::expected<Node, ParseError> read_yaml(std::string_view text) {
  if (auto document = read_yaml_subset(text)) return std::move(*document);
  return read_yaml_events(text);
}

}  // namespace kavro::serde
