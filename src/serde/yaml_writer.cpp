// Block-style YAML. libyaml's emitter writes every document; documents whose every key and string
// is a plain word of a few safe characters (what netlists and reports mostly hold) are written
// directly, byte for byte as the emitter writes them, at a fraction of its cost.
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/parallel_chunks.hpp"

#include "serde/scalar.hpp"
#include "serde/serde.hpp"
#include "serde/utf8.hpp"

namespace kavro::serde {
namespace {

struct Emitter {
  yaml_emitter_t emitter;
  std::string out;
  std::string error;

  Emitter() {
    yaml_emitter_initialize(&emitter);
    yaml_emitter_set_output(&emitter, &Emitter::write, this);
    yaml_emitter_set_unicode(&emitter, 1);
    yaml_emitter_set_indent(&emitter, 2);
    yaml_emitter_set_width(&emitter, -1);  // never fold long scalars
    yaml_emitter_set_break(&emitter, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // libyaml takes ownership of the event's contents whether or not it succeeds.
  bool emit(yaml_event_t& event, int initialized) {
    if (!initialized) {
      error = "cannot create a YAML event (out of memory)";
      return false;
    }
    if (!yaml_emitter_emit(&emitter, &event)) {
      error = emitter.problem ? emitter.problem : "YAML emitter error";
      return false;
    }
    return true;
  }

  bool scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t event;
    const int ok = yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                                reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                                static_cast<int>(text.size()), 1, 1, style);
    return emit(event, ok);
  }

  bool string(std::string_view text) {
    std::string fixed;
    if (!is_valid_utf8(text)) {  // raw bytes (cell names) may not be UTF-8; YAML text must be
      fixed = utf8_lossy(text);
      text = fixed;
    }
    // libyaml decides whether the plain form is valid YAML; it cannot know which plain forms read
    // back as another type, so those are quoted here.
    return scalar(text, plain_is_ambiguous(text) ? YAML_SINGLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
  }

  bool value(const Node& node) {
    char buf[32];
    switch (node.value.index()) {
      case 0:
        return scalar("null", YAML_PLAIN_SCALAR_STYLE);
      case 1:
        return scalar(std::get<bool>(node.value) ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case 2: {
        const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(node.value));
        return scalar(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), YAML_PLAIN_SCALAR_STYLE);
      }
      case 3: {
        const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::uint64_t>(node.value));
        return scalar(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), YAML_PLAIN_SCALAR_STYLE);
      }
      case 4:
        return scalar(format_float(std::get<double>(node.value)), YAML_PLAIN_SCALAR_STYLE);
      case 5:
        return string(std::get<std::string>(node.value));
      case 6: {
        yaml_event_t event;
        return emit(event, yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE));
      }
      default: {
        yaml_event_t event;
        return emit(event, yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
      }
    }
  }
};

struct Frame {
  const Node* node;
  std::size_t next = 0;
};

// Deeper documents take the emitter's path (no recursion here beyond this).
constexpr std::size_t kDeepestDirect = 64;

// Whether `ok(i)` holds for every item of a collection: a large collection near the root (a chip's
// instances or nets) is looked through on both cores.
template <class Ok>
bool all_items(std::size_t count, std::size_t depth, Ok&& ok) {
  if (depth > 1 || count < 2 * kParallelChunk) {
    for (std::size_t i = 0; i < count; ++i)
      if (!ok(i)) return false;
    return true;
  }
  return all_in_chunks(count, ok);
}

bool directly_writable(const Node& node, std::size_t depth);

// Whether the direct writer handles `node`: every string and key a simple word, keys short, depth
// bounded, and a root that is a non-empty mapping or sequence.
bool directly_writable(const Node& node, std::size_t depth) {
  if (depth > kDeepestDirect) return false;
  if (depth == 0 && !std::holds_alternative<Sequence>(node.value) && !std::holds_alternative<Mapping>(node.value))
    return false;
  if (const auto* text = std::get_if<std::string>(&node.value)) return is_plain_yaml_word(*text);
  if (const auto* seq = std::get_if<Sequence>(&node.value)) {
    if (depth == 0 && seq->empty()) return false;
    return all_items(seq->size(), depth, [&](std::size_t i) { return directly_writable((*seq)[i], depth + 1); });
  }
  if (const auto* map = std::get_if<Mapping>(&node.value)) {
    if (depth == 0 && map->empty()) return false;
    return all_items(map->size(), depth, [&](std::size_t i) {
      const Member& member = (*map)[i];
      return member.key.size() <= max_plain_yaml_key && is_plain_yaml_word(member.key) &&
             directly_writable(member.value, depth + 1);
    });
  }
  if (const auto* value = std::get_if<double>(&node.value)) return std::isfinite(*value);
  return true;
}

// The emitter's block layout, indentation two: a mapping's sequence sits at its key's indentation
// ("key:\n- item"), a collection that is a sequence item starts on the dash's line ("- a: 1",
// "- - x"), empty collections are "[]" and "{}".
struct DirectWriter {
  std::string out;
  bool split = true;  // whether large collections may be written on both cores (not inside a chunk)

  void indent(std::size_t columns) {
    out += '\n';
    out.append(columns, ' ');
  }

  void word(std::string_view text) { append_yaml_word(out, text); }

  void scalar(const Node& node) {
    char buf[32];
    switch (node.value.index()) {
      case 0: out += "null"; return;
      case 1: out += std::get<bool>(node.value) ? "true" : "false"; return;
      case 2: {
        const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(node.value));
        out.append(buf, r.ptr);
        return;
      }
      case 3: {
        const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::uint64_t>(node.value));
        out.append(buf, r.ptr);
        return;
      }
      case 4: out += format_float(std::get<double>(node.value)); return;
      default: word(std::get<std::string>(node.value)); return;
    }
  }

  // After "key:" or "-": a scalar or empty collection on the same line after a space.
  bool inline_value(const Node& node) {
    if (const auto* seq = std::get_if<Sequence>(&node.value); seq && !seq->empty()) return false;
    if (const auto* map = std::get_if<Mapping>(&node.value); map && !map->empty()) return false;
    out += ' ';
    if (std::holds_alternative<Sequence>(node.value)) {
      out += "[]";
    } else if (std::holds_alternative<Mapping>(node.value)) {
      out += "{}";
    } else {
      scalar(node);
    }
    return true;
  }

  // Items of one collection: each item's text depends on its indentation alone, so a large
  // collection's items are written on both cores, each chunk into its own text, joined in order.
  template <class Item>
  void items(std::size_t count, std::size_t columns, bool first_on_line, Item&& item) {
    if (!split || count < 2 * kParallelChunk) {
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 || !first_on_line) indent(columns);
        item(*this, i);
      }
      return;
    }
    append_in_chunks(out, count, [&](std::size_t begin, std::size_t end, std::string& part) {
      DirectWriter chunk{{}, false};
      for (std::size_t i = begin; i < end; ++i) {
        if (i > 0 || !first_on_line) chunk.indent(columns);
        item(chunk, i);
      }
      part = std::move(chunk.out);
    });
  }

  void mapping(const Mapping& map, std::size_t columns, bool first_on_line) {
    items(map.size(), columns, first_on_line, [&](DirectWriter& w, std::size_t i) {
      w.word(map[i].key);
      w.out += ':';
      const Node& value = map[i].value;
      if (w.inline_value(value)) return;
      if (const auto* seq = std::get_if<Sequence>(&value.value)) {
        w.sequence(*seq, columns, false);
      } else {
        w.mapping(std::get<Mapping>(value.value), columns + 2, false);
      }
    });
  }

  void sequence(const Sequence& seq, std::size_t columns, bool first_on_line) {
    items(seq.size(), columns, first_on_line, [&](DirectWriter& w, std::size_t i) {
      w.out += '-';
      const Node& item = seq[i];
      if (w.inline_value(item)) return;
      w.out += ' ';
      if (const auto* inner = std::get_if<Sequence>(&item.value)) {
        w.sequence(*inner, columns + 2, true);
      } else {
        w.mapping(std::get<Mapping>(item.value), columns + 2, true);
      }
    });
  }
};

std::string write_directly(const Node& document) {
  DirectWriter writer;
  if (const auto* seq = std::get_if<Sequence>(&document.value)) {
    writer.sequence(*seq, 0, true);
  } else {
    writer.mapping(std::get<Mapping>(document.value), 0, true);
  }
  writer.out += '\n';
  return std::move(writer.out);
}

}  // namespace

// The emitter writes these plain or, when ambiguous, in single quotes, with no escaping or line
// folding either way.
bool is_plain_yaml_word(std::string_view text) {
  if (text.empty()) return false;
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (!word(text.front())) return false;
  for (const char c : text) {
    if (!word(c) && c != '.' && c != ',' && c != '/' && c != '<' && c != '>' && c != '+' && c != '-') return false;
  }
  return true;
}

void append_yaml_word(std::string& out, std::string_view text) {
  if (plain_is_ambiguous(text)) {
    out += '\'';
    out += text;
    out += '\'';
  } else {
    out += text;
  }
}

Result<std::string> write_yaml(const Node& document) {
  if (directly_writable(document, 0)) return write_directly(document);
  return write_yaml_with_emitter(document);
}

Result<std::string> write_yaml_with_emitter(const Node& document) {
  Emitter e;
  yaml_event_t event;
  if (!e.emit(event, yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING)) ||
      !e.emit(event, yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1)))
    return std::unexpected(SerializationError{e.error});

  std::vector<Frame> stack;
  auto put = [&](const Node& node) {
    if (!e.value(node)) return false;
    if (std::holds_alternative<Sequence>(node.value) || std::holds_alternative<Mapping>(node.value))
      stack.push_back(Frame{&node});
    return true;
  };
  if (!put(document)) return std::unexpected(SerializationError{e.error});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Node& node = *top.node;
    if (const auto* seq = std::get_if<Sequence>(&node.value)) {
      if (top.next == seq->size()) {
        stack.pop_back();
        if (!e.emit(event, yaml_sequence_end_event_initialize(&event))) return std::unexpected(SerializationError{e.error});
        continue;
      }
      if (!put((*seq)[top.next++])) return std::unexpected(SerializationError{e.error});
    } else {
      const auto& map = std::get<Mapping>(node.value);
      if (top.next == map.size()) {
        stack.pop_back();
        if (!e.emit(event, yaml_mapping_end_event_initialize(&event))) return std::unexpected(SerializationError{e.error});
        continue;
      }
      const Member& member = map[top.next++];
      if (!e.string(member.key) || !put(member.value)) return std::unexpected(SerializationError{e.error});
    }
  }

  if (!e.emit(event, yaml_document_end_event_initialize(&event, 1)) ||
      !e.emit(event, yaml_stream_end_event_initialize(&event)))
    return std::unexpected(SerializationError{e.error});
  return std::move(e.out);
}

}  // namespace kavro::serde
