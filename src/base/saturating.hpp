#pragma once
// Integer arithmetic that sticks at the end of its range instead of wrapping: counts of what a
// hostile file would build, and coordinates composed through deep hierarchies.
#include <cstdint>

namespace kavro {

// a + b, or UINT64_MAX when the sum does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
// a * b, or UINT64_MAX when the product does not fit.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b);
// a + b, or INT64_MAX / INT64_MIN (by the sign of b) when the sum does not fit.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace kavro
