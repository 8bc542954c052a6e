#pragma once
// The document tree that both the YAML and the JSON reader produce and both writers consume.
// Mappings keep insertion order and repeated keys (record readers decide what a repeat means);
// integers and floats stay distinct; every node knows where it started in the text.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace kavro::serde {

// 1-based line and column of the first character of a node (0, 0 for nodes built in code).
using Mark = TextPosition;

struct Node;
struct Member;

struct Null {
  bool operator==(const Null&) const = default;
};
using Sequence = std::vector<Node>;
using Mapping = std::vector<Member>;  // in document order, repeats kept

struct Node {
  // Alternatives in this order: null, bool, signed integer, unsigned integer (only above INT64_MAX),
  // float, string, sequence, mapping.
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Sequence, Mapping> value;
  Mark mark;
};

struct Member {
  std::string key;
  Node value;
  Mark key_mark;
};

// Equal values, ignoring marks; floats compare by value with NaN equal to NaN and 0.0 unequal to -0.0
// (what a write and a read must preserve). Iterative, so any depth is fine.
bool same_value(const Node& a, const Node& b);

// "null", "boolean", "integer", "float", "string", "sequence" or "map", for messages.
const char* kind_name(const Node& node);

}  // namespace kavro::serde
