#pragma once
// Terse construction of document trees for record-reader tests, with marks where a test needs one.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "serde/document.hpp"

namespace kavro::test {

inline serde::Node null_node() { return serde::Node{serde::Null{}, {}}; }
inline serde::Node b(bool v) { return serde::Node{v, {}}; }
inline serde::Node i(std::int64_t v) { return serde::Node{v, {}}; }
// Readers produce an unsigned integer only above INT64_MAX.
inline serde::Node u(std::uint64_t v) { return serde::Node{v, {}}; }
inline serde::Node f(double v) { return serde::Node{v, {}}; }
inline serde::Node s(std::string v) { return serde::Node{std::move(v), {}}; }
inline serde::Node seq(std::initializer_list<serde::Node> items) { return serde::Node{serde::Sequence(items), {}}; }
inline serde::Node map(std::initializer_list<std::pair<std::string, serde::Node>> members) {
  serde::Mapping mapping;
  for (const auto& [key, value] : members) mapping.push_back(serde::Member{key, value, {}});
  return serde::Node{std::move(mapping), {}};
}
inline serde::Node at(serde::Node node, std::uint64_t line, std::uint64_t column) {
  node.mark = serde::Mark{line, column};
  return node;
}

}  // namespace kavro::test
