#pragma once
// The spatial index of short detection: grid boxes in a Boost.Geometry R-tree, bulk loaded, asked
// which boxes share a point with another.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "core/shorts/geometry.hpp"

namespace kavro::geo {

using BoxPoint = boost::geometry::model::point<std::int64_t, 2, boost::geometry::cs::cartesian>;
using Box = boost::geometry::model::box<BoxPoint>;
using BoxEntry = std::pair<Box, std::size_t>;  // a box and the position of what it bounds
using BoxIndex = boost::geometry::index::rtree<BoxEntry, boost::geometry::index::rstar<16>>;

inline Box to_box(const GridBox& b) { return Box(BoxPoint(b.xmin, b.ymin), BoxPoint(b.xmax, b.ymax)); }

// The entries whose boxes share at least one point with `box` (edges and corners count), appended
// to `hits` in the index's order.
inline void query_touching(const BoxIndex& index, const Box& box, std::vector<BoxEntry>& hits) {
  index.query(boost::geometry::index::intersects(box), std::back_inserter(hits));
}

}  // namespace kavro::geo
