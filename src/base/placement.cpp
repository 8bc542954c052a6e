/*
 * Placement arithmetic: cos_sin uses table values on exact multiples of 90 degrees and the
 * library's cos and sin otherwise. Rotation keeps that pair with the mirror and rounds what it
 * applies into whole units. compose rotates the inner offset by the outer placement, adds it
 * saturating and combines the angles and mirrors.
 */
#include "base/placement.hpp"

#include <cmath>
#include <numbers>

#include "base/rounding.hpp"
#include "base/saturating.hpp"

namespace kavro {

std::pair<double, double> cos_sin(double degrees) {
  if (on_right_angle(degrees)) {
    // fmod keeps the sign, so -90 gives quarter -1 and the +4, %4 step maps it to 3 (cos 0, sin
    // -1); 450 gives fmod 90 and quarter 1.
    const long quarter = ((static_cast<long>(std::fmod(degrees, 360.0) / 90.0) % 4) + 4) % 4;
    static constexpr double kCos[4] = {1.0, 0.0, -1.0, 0.0};
    static constexpr double kSin[4] = {0.0, 1.0, 0.0, -1.0};
    return {kCos[quarter], kSin[quarter]};
  }
  const double radians = degrees * (std::numbers::pi / 180.0);
  return {std::cos(radians), std::sin(radians)};
}

bool on_right_angle(double degrees) { return std::isfinite(degrees) && std::fmod(degrees, 90.0) == 0.0; }

Rotation::Rotation(double degrees, bool mirrored) : mirror(mirrored) {
  const auto [cosine, sine] = cos_sin(degrees);
  c = cosine;
  s = sine;
}

std::pair<std::int64_t, std::int64_t> Rotation::apply(std::int64_t x, std::int64_t y) const {
  const auto [px, py] = apply_exact(static_cast<double>(x), static_cast<double>(y));
  return {round_saturating(px), round_saturating(py)};
}

double compose_rotation(double outer_rotation, bool outer_mirror, double inner_rotation) {
  // A mirror reverses the turn of the inner angle: outer 90 mirrored with inner 30 gives fmod(420,
  // 360) = 60, unmirrored 120.
  return outer_mirror ? std::fmod(outer_rotation - inner_rotation + 360.0, 360.0)
                      : std::fmod(inner_rotation + outer_rotation, 360.0);
}

InstanceTransform compose(const InstanceTransform& outer, const InstanceTransform& inner) {
  const auto [x, y] = Rotation(outer).apply(inner.x, inner.y);
  return InstanceTransform{saturating_add(outer.x, x), saturating_add(outer.y, y),
                           compose_rotation(outer.rotation, outer.mirror, inner.rotation),
                           outer.mirror != inner.mirror};
}

}  // namespace kavro
