#pragma once
#include <string>
#include <string_view>

namespace kavro::serde {

bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD (maximal subparts, as the
// Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Length of the Unicode White_Space character (UTF-8) that starts, or ends, `text`; 0 when there is
// none. A no-break space counts: users paste it around values.
std::size_t leading_white_space(std::string_view text);
std::size_t trailing_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Longest text that error messages echo from the input (in bytes, before the "...").
inline constexpr std::size_t kMaxEchoedBytes = 200;
// `text` itself when it has at most `max_bytes` bytes, else its first `max_bytes` bytes (cut back to
// a character boundary) followed by "...": a huge value in a message would dwarf the message.
std::string excerpt(std::string_view text, std::size_t max_bytes = kMaxEchoedBytes);

}  // namespace kavro::serde
