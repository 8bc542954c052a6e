#pragma once
// Reads JSON that a test expects to be valid; a failure is reported with the reader's message.
#include <gtest/gtest.h>

#include <string_view>

#include "serde/serde.hpp"

namespace kavro::serde {

inline Node read_ok(std::string_view text) {
  auto node = read_json(text);
  EXPECT_TRUE(node.has_value()) << text << ": " << (node ? "" : to_string(node.error()));
  return node ? std::move(*node) : Node{};
}

}  // namespace kavro::serde
