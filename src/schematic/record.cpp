/*
 * Reads the small shared records (strings, instance ports, nets, port maps, named ports, string
 * maps) out of document nodes and writes them back as nodes with empty marks. Readers move text
 * and children out of the node they are given and stop at the first bad member, returning its
 * error and dropping what was already read. Errors sit at the node's mark, or at the key's mark
 * when a map key is at fault, and their wording comes from type_error and describe_unexpected.
 */
#include "schematic/record.hpp"

#include <utility>

#include "serde/utf8.hpp"

namespace kavro::pm {

namespace {

serde::Node string_node(std::string text) { return serde::Node{std::move(text), {}}; }

}  // namespace

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_unexpected(const serde::Node& node) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, serde::Null>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return v ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
          return "integer `" + std::to_string(v) + "`";
        else if constexpr (std::is_same_v<T, double>) return "floating point `" + serde::format_float(v) + "`";
        else if constexpr (std::is_same_v<T, std::string>) return "string " + quote(serde::excerpt(v));
        else if constexpr (std::is_same_v<T, serde::Sequence>) return "sequence";
        else return "map";
      },
      node.value);
}

// For example an integer node 5 where a string was expected gives "invalid type: integer `5`,
// expected a string".
ParseError type_error(const serde::Node& node, std::string_view expectation) {
  return ParseError{"invalid type: " + describe_unexpected(node) + ", expected " + std::string(expectation),
                          node.mark};
}

ParseError duplicate_field(const serde::Member& member) {
  return ParseError{"duplicate field `" + serde::excerpt(member.key) + "`", member.key_mark};
}

ReadResult<std::string> string_from_node(serde::Node&& node) {
  // The text is moved out only on success; on failure the node is just read, so type_error can
  // still describe it.
  if (auto* text = std::get_if<std::string>(&node.value)) return std::move(*text);
  return std::unexpected(type_error(node, "a string"));
}

ReadResult<InstancePort> instance_port_from_node(serde::Node&& node) {
  auto* text = std::get_if<std::string>(&node.value);
  if (text == nullptr) return std::unexpected(type_error(node, "a string"));
  auto port = instance_port_from_str(*text);
  // The text error from instance_port_from_str is kept word for word and placed at the value
  // node's mark.
  if (!port) return std::unexpected(ParseError{std::move(port.error()), node.mark});
  return std::move(*port);
}

ReadResult<InstancePort> instance_port_from_key(serde::Member& member) {
  // The key is only read, not moved, so the caller can still read the member's value afterwards.
  auto port = instance_port_from_str(member.key);
  if (!port) return std::unexpected(ParseError{std::move(port.error()), member.key_mark});
  return std::move(*port);
}

ParseError too_many_elements(const serde::Node& node, std::size_t size) {
  return ParseError{"invalid length " + std::to_string(size) + ", expected fewer elements in array", node.mark};
}

ReadResult<Net> net_from_node(serde::Node&& node) {
  // Fields by position: index 0 is p1, index 1 is p2, so ["a,x", "b,y"] and {p1: "a,x", p2: "b,y"}
  // read alike, ["a,x"] leaves p2 empty, and three items fail with too_many_elements.
  static constexpr std::array<std::string_view, 2> kFields = {"p1", "p2"};
  Net net;
  auto error = read_record(std::move(node), kFields, "struct Net",
                           [&net](std::size_t field, serde::Node&& value) -> std::optional<ParseError> {
                             auto port = instance_port_from_node(std::move(value));
                             if (!port) return std::move(port.error());
                             (field == 0 ? net.p1 : net.p2) = std::move(*port);
                             return std::nullopt;
                           });
  if (error) return std::unexpected(std::move(*error));
  return net;
}

ReadResult<std::vector<Net>> nets_from_node(serde::Node&& node) {
  auto* sequence = std::get_if<serde::Sequence>(&node.value);
  if (sequence == nullptr) return std::unexpected(type_error(node, "a sequence"));
  std::vector<Net> nets;
  nets.reserve(sequence->size());
  for (auto& item : *sequence) {
    auto net = net_from_node(std::move(item));
    // The first bad net ends the read; earlier items have already been moved out of the sequence.
    if (!net) return std::unexpected(std::move(net.error()));
    nets.push_back(std::move(*net));
  }
  return nets;
}

ReadResult<PortMap> port_map_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  PortMap map;
  map.reserve(mapping->size());
  for (auto& member : *mapping) {
    // The key is checked before the value, so a member bad in both reports the key.
    auto key = instance_port_from_key(member);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = instance_port_from_node(std::move(member.value));
    if (!value) return std::unexpected(std::move(value.error()));
    // Keys compare as parsed InstancePorts, not as text, so two keys that parse to the same port
    // are one key: the later value wins and the first position stays.
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return map;
}

ReadResult<StringMap<InstancePort>> named_ports_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  StringMap<InstancePort> map;
  map.reserve(mapping->size());
  for (auto& member : *mapping) {
    auto value = instance_port_from_node(std::move(member.value));
    if (!value) return std::unexpected(std::move(value.error()));
    // Unlike port_map_from_node, the names stay raw text and are not parsed.
    map.insert_or_assign(std::move(member.key), std::move(*value));
  }
  return map;
}

ReadResult<StringMap<std::string>> string_map_from_node(serde::Node&& node) {
  auto* mapping = std::get_if<serde::Mapping>(&node.value);
  if (mapping == nullptr) return std::unexpected(type_error(node, "a map"));
  StringMap<std::string> map;
  map.reserve(mapping->size());
  for (auto& member : *mapping) {
    auto value = string_from_node(std::move(member.value));
    if (!value) return std::unexpected(std::move(value.error()));
    map.insert_or_assign(std::move(member.key), std::move(*value));
  }
  return map;
}

serde::Node to_node(const InstancePort& port) { return string_node(to_string(port)); }

serde::Node to_node(const Net& net) {
  serde::Mapping mapping;
  mapping.reserve(2);
  mapping.push_back(serde::Member{"p1", to_node(net.p1), {}});
  mapping.push_back(serde::Member{"p2", to_node(net.p2), {}});
  return serde::Node{std::move(mapping), {}};
}

serde::Node to_node(const PortMap& map) {
  serde::Mapping mapping;
  mapping.reserve(map.size());
  // Keys are rebuilt with to_string, so the written text is the parsed port, not the key's
  // original spelling.
  for (const auto& [key, value] : map) mapping.push_back(serde::Member{to_string(key), to_node(value), {}});
  return serde::Node{std::move(mapping), {}};
}

serde::Node to_node(const StringMap<InstancePort>& map) {
  serde::Mapping mapping;
  mapping.reserve(map.size());
  for (const auto& [key, value] : map) mapping.push_back(serde::Member{key, to_node(value), {}});
  return serde::Node{std::move(mapping), {}};
}

serde::Node nets_to_node(const std::vector<Net>& nets) {
  serde::Sequence sequence;
  sequence.reserve(nets.size());
  for (const auto& net : nets) sequence.push_back(to_node(net));
  return serde::Node{std::move(sequence), {}};
}

}  // namespace kavro::pm
