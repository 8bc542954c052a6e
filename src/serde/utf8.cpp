/*
 * Checks, repairs, trims and shortens UTF-8 text. is_valid_utf8 and utf8_lossy share one loop:
 * ascii_run skips plain bytes eight at a time, then valid_sequence judges one multibyte sequence.
 * The trim functions call the one-character white-space tests again and again until no match is
 * left. excerpt shortens text that error messages echo back.
 */
#include "serde/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kavro::serde {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid; `consumed` is the
// length of the maximal invalid subpart to replace by one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the second byte; for the lead bytes with special cases these bounds are
  // narrower than the usual continuation range.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 == 0xE0) need = 2, lo = 0xA0;
  else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
  else if (b0 == 0xED) need = 2, hi = 0x9F;
  else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
  else if (b0 == 0xF0) need = 3, lo = 0x90;
  else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
  else if (b0 == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut short by the end of the text is invalid, and consumed still covers the valid
    // prefix. For example, "\xE2\x82" at the end gives consumed 2, so both bytes become one
    // U+FFFD.
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    consumed = k + 1;
  }
  return need + 1;
}

// Length of the ASCII run that starts at `i`, eight bytes at a time.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  // Callers pass i < size, so the subtraction cannot wrap. memcpy reads the word without needing
  // alignment.
  while (s.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    // Any byte with its high bit set stops the word loop, and the byte loop below finds exactly
    // where the ASCII run ends.
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i - start;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    i += ascii_run(bytes, i);
    // The ASCII run may reach the end of the text, and valid_sequence must not read at size.
    if (i == bytes.size()) break;
    std::size_t consumed;
    const std::size_t n = valid_sequence(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = ascii_run(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    std::size_t consumed;
    const std::size_t n = valid_sequence(bytes, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // consumed is at least 1, so the loop always moves forward.
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  // Bytes past the end read as 0 and match no pattern, so a truncated character counts as no white
  // space.
  auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  if (c == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  // Tries suffixes of 1, 2 and 3 bytes. A suffix matches only when the whole suffix is one
  // white-space character; a lone continuation byte fails at width 1 and matches at the width
  // where its lead byte is included.
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    if (leading_white_space(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[max_bytes] exists because the text is longer. When it is a continuation byte, a character
  // straddles the cut.
  std::size_t cut = max_bytes;
  // Back to the first byte of a character, so the excerpt is no less valid UTF-8 than the text.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

}  // namespace kavro::serde
