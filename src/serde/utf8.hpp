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

}  // namespace kavro::serde
