// JSON text from the document tree. Iterative (an explicit stack), so trees built in code can be
// as deep as they like.
#include <charconv>
#include <cmath>
#include <vector>

#include "serde/serde.hpp"
#include "serde/utf8.hpp"

namespace kavro::serde {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // Strings built from raw bytes (cell names) may not be UTF-8; JSON text must be.
  std::string fixed;
  if (!is_valid_utf8(s)) {
    fixed = utf8_lossy(s);
    s = fixed;
  }
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s, run);
  out += '"';
}

void append_json_float(std::string& out, double value) {
  out += std::isfinite(value) ? format_float(value) : "null";  // NaN and infinities are not JSON
}

namespace {

void append_scalar(std::string& out, const Node& node) {
  switch (node.value.index()) {
    case 0:
      out += "null";
      break;
    case 1:
      out += std::get<bool>(node.value) ? "true" : "false";
      break;
    case 2: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(node.value));
      out.append(buf, r.ptr);
      break;
    }
    case 3: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::uint64_t>(node.value));
      out.append(buf, r.ptr);
      break;
    }
    case 4:
      append_json_float(out, std::get<double>(node.value));
      break;
    case 5:
      append_json_string(out, std::get<std::string>(node.value));
      break;
  }
}

struct Frame {
  const Node* node;
  std::size_t next = 0;
};

std::size_t length(const Node& node) {
  if (const auto* s = std::get_if<Sequence>(&node.value)) return s->size();
  if (const auto* m = std::get_if<Mapping>(&node.value)) return m->size();
  return 0;
}

bool is_container(const Node& node) {
  return std::holds_alternative<Sequence>(node.value) || std::holds_alternative<Mapping>(node.value);
}

void newline(std::string& out, bool pretty, std::size_t depth) {
  if (!pretty) return;
  out += '\n';
  out.append(2 * depth, ' ');
}

std::string write_json(const Node& document, bool pretty) {
  std::string out;
  std::vector<Frame> stack;
  // Writes one value; a non-empty container is opened and pushed, the loop below fills it.
  auto put = [&](const Node& node) {
    if (!is_container(node)) {
      append_scalar(out, node);
      return;
    }
    const bool map = std::holds_alternative<Mapping>(node.value);
    if (length(node) == 0) {
      out += map ? "{}" : "[]";
      return;
    }
    out += map ? '{' : '[';
    stack.push_back(Frame{&node});
  };
  put(document);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Node& node = *top.node;
    const bool map = std::holds_alternative<Mapping>(node.value);
    if (top.next == length(node)) {
      stack.pop_back();
      newline(out, pretty, stack.size());
      out += map ? '}' : ']';
      continue;
    }
    if (top.next > 0) out += ',';
    newline(out, pretty, stack.size());
    const std::size_t i = top.next++;
    if (map) {
      const Member& member = std::get<Mapping>(node.value)[i];
      append_json_string(out, member.key);
      out += pretty ? ": " : ":";
      put(member.value);  // may reallocate the stack: `top` is not used after this
    } else {
      put(std::get<Sequence>(node.value)[i]);
    }
  }
  return out;
}

}  // namespace

std::string write_json_pretty(const Node& document) { return write_json(document, true); }
std::string write_json_compact(const Node& document) { return write_json(document, false); }

}  // namespace kavro::serde
