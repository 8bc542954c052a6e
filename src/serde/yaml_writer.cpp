// Block-style YAML through libyaml's emitter. Iterative (an explicit stack) like the JSON writer.
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <vector>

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

}  // namespace

Result<std::string> write_yaml(const Node& document) {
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
