#pragma once
// Shared by the YAML fuzz target and its replay test: whatever a text reads as, its strings take no
// more bytes than the text itself could spell (escapes such as "\L" grow at most by half) plus what
// the alias budget allows to be copied. A reader that copied past the budget would break this.
#include <cstddef>
#include <string_view>
#include <vector>

#include "serde/serde.hpp"

namespace kavro::fuzz {

// Bytes of every string value and mapping key of the tree (iterative: any depth is fine).
inline std::size_t string_bytes(const serde::Node& root) {
  std::size_t bytes = 0;
  std::vector<const serde::Node*> todo{&root};
  while (!todo.empty()) {
    const serde::Node* node = todo.back();
    todo.pop_back();
    if (const auto* text = std::get_if<std::string>(&node->value)) {
      bytes += text->size();
    } else if (const auto* seq = std::get_if<serde::Sequence>(&node->value)) {
      for (const auto& child : *seq) todo.push_back(&child);
    } else if (const auto* map = std::get_if<serde::Mapping>(&node->value)) {
      for (const auto& member : *map) {
        bytes += member.key.size();
        todo.push_back(&member.value);
      }
    }
  }
  return bytes;
}

// True when the document read from `text` stays within the alias byte budget.
inline bool within_alias_budget(std::string_view text, const serde::Node& document) {
  return string_bytes(document) <= 2 * text.size() + serde::yaml_alias_byte_budget(text.size());
}

}  // namespace kavro::fuzz
