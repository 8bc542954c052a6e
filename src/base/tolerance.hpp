#pragma once
// How far apart two ports may lie and still meet, when nobody says otherwise.
#include <cstdint>

namespace kavro {

// Nanometres: the layout grid, so ports drawn at the same place meet and no two distinct ones do.
inline constexpr std::int64_t kDefaultToleranceNm = 1;

}  // namespace kavro
