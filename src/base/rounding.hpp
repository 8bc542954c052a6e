#pragma once
// Doubles to integers without undefined behaviour, for coordinates and angles read from files.
#include <cstdint>

namespace kavro {

// Rounded half away from zero and saturated to 64 bits (NaN gives 0).
std::int64_t round_saturating(double value);

}  // namespace kavro
