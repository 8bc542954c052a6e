#pragma once
// Line and column (1-based, columns in characters) of byte offsets that only move forward, in
// amortised constant time per byte.
#include <cstdint>
#include <cstring>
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
    while (pos < offset) {
      const void* nl = std::memchr(text.data() + pos, '\n', offset - pos);
      const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : offset;
      column += characters(pos, stop);
      pos = stop;
      if (nl) {
        ++line;
        column = 1;
        ++pos;
      }
    }
    return Mark{line, column};
  }

  // Characters in [from, to): bytes that are not UTF-8 continuation bytes.
  std::uint64_t characters(std::size_t from, std::size_t to) const {
    std::uint64_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
  }
};

// A leading byte order mark takes no column.
inline Locator locator_for(std::string_view text) {
  Locator locator{text};
  if (text.starts_with("\xEF\xBB\xBF")) locator.pos = 3;
  return locator;
}

}  // namespace kavro::serde
