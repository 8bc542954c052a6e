#pragma once
#include <string>
#include <string_view>

namespace kavro::serde {

bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD (maximal subparts, as the
// Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

}  // namespace kavro::serde
