#pragma once
// Points and polygons as reports carry them.
#include <utility>
#include <vector>

namespace kavro {

using Point = std::pair<double, double>;  // micrometres
using Polygon = std::vector<Point>;

}  // namespace kavro
