/*
 * Returns 0 for NaN and clamps results at or beyond ±2^63 before the cast, which would be
 * undefined for them.
 */
#include "base/rounding.hpp"

#include <cmath>
#include <limits>

namespace kavro {

std::int64_t round_saturating(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // half away from zero
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace kavro
