#pragma once
// The generic document value of schematic settings, placements and extra keys. Unlike the
// document tree it drops source positions and repeated keys (the last occurrence wins), and its
// objects keep their keys in sorted bytewise order, whatever the input order was.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "schematic/ordered_map.hpp"
#include "serde/document.hpp"

namespace kavro::pm {

struct JsonValue;
using JsonList = std::vector<JsonValue>;
// std::string compares through char_traits<char>, i.e. bytewise as unsigned char.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
  // Alternatives in this order: null, bool, signed integer, unsigned integer (only above
  // INT64_MAX when read), float, string, list, object.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, JsonList, JsonObject> value;

  bool operator==(const JsonValue&) const = default;
};

// An insertion-ordered map of values (settings, placement entries, extra keys).
using JsonMap = StringMap<JsonValue>;

// Never fails: every document node has a value form. Strings are moved out of the node.
JsonValue json_from_node(serde::Node&& node);
JsonValue json_from_node(const serde::Node& node);
serde::Node to_node(const JsonValue& value);
serde::Node to_node(JsonValue&& value);

// Ordered map from a document mapping: repeated keys replace the value and keep the first position.
// The caller has checked that the node is a mapping.
JsonMap json_map_from_mapping(serde::Mapping&& mapping);
serde::Node to_node(const JsonMap& map);

}  // namespace kavro::pm
