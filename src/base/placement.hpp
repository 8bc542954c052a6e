#pragma once
// Where a placed instance and its contents sit: the one placement arithmetic of layout extraction
// and short detection, so both agree on every instance's position to the bit.
#include <cstdint>
#include <utility>

namespace kavro {

// A placement: offset in database units, rotation in degrees, mirror about the x axis (applied
// before the rotation), as in GdsInstanceRef. Magnification is never applied.
struct InstanceTransform {
  std::int64_t x = 0;
  std::int64_t y = 0;
  double rotation = 0.0;
  bool mirror = false;

  bool operator==(const InstanceTransform&) const = default;
};

// cos and sin of an angle in degrees; exact for multiples of 90, so that rotated rectangles keep
// their edges axis-aligned and a quarter turn moves a point by whole units.
std::pair<double, double> cos_sin(double degrees);

// Whether an angle in degrees is a multiple of 90 (NaN and infinities are not).
bool on_right_angle(double degrees);

// Rotation by `degrees` after an optional mirror about the x axis.
struct Rotation {
  double c = 1.0;
  double s = 0.0;
  bool mirror = false;

  Rotation(double degrees, bool mirrored);
  explicit Rotation(const InstanceTransform& transform) : Rotation(transform.rotation, transform.mirror) {}

  std::pair<double, double> apply_exact(double x, double y) const {
    const double my = mirror ? -y : y;
    return {x * c - my * s, x * s + my * c};
  }
  // In whole units: rounded half away from zero and saturated (see round_saturating).
  std::pair<std::int64_t, std::int64_t> apply(std::int64_t x, std::int64_t y) const;
};

// The rotation of a placement `inner_rotation` inside a cell placed with (outer_rotation, mirror),
// in [0, 360) for finite angles.
double compose_rotation(double outer_rotation, bool outer_mirror, double inner_rotation);

// `inner` (a placement inside the cell that `outer` places) in the frame `outer` is in: the offset
// rotated in whole units, then added saturating.
InstanceTransform compose(const InstanceTransform& outer, const InstanceTransform& inner);

}  // namespace kavro
