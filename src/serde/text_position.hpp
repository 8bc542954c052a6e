#pragma once
// Line and column (1-based, columns in characters) of byte offsets that only move forward, in
// amortised constant time per byte.
#include <cstdint>
#include <string_view>

#include "serde/document.hpp"

namespace kavro::serde {

struct Locator {
  std::string_view text;
  std::size_t pos = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;

  // `offset` must not be smaller than the last one asked for.
  Mark at(std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    for (; pos < offset; ++pos) {
      const auto c = static_cast<unsigned char>(text[pos]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {  // not a UTF-8 continuation byte: a new character
        ++column;
      }
    }
    return Mark{line, column};
  }
};

// A leading byte order mark takes no column.
inline Locator locator_for(std::string_view text) {
  Locator locator{text};
  if (text.starts_with("\xEF\xBB\xBF")) locator.pos = 3;
  return locator;
}

}  // namespace kavro::serde
