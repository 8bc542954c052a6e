/*
 * Finds, for each component cell with at least two ports, which ports sit on one conductor built
 * from that cell's own polygons. Polygons come from a cell cache, are snapped to a grid and
 * normalised, then merged in a union-find wherever two shapes on layers that conduct together
 * share a point, with a box index limiting the pairs tested. Each port then attaches to a polygon
 * through its widened raw bounding box, and ports whose polygons share a set root form one group.
 */
#include "core/shorts/equivalent_ports.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/cell_name.hpp"
#include "core/shorts/box_index.hpp"
#include "core/shorts/chains.hpp"
#include "core/shorts/detect.hpp"

namespace kavro {

namespace {

using geo::BoxEntry;

// Cell coordinates are database units, possibly fractional after rotated references.
constexpr double kGridPerDbu = 10.0;

// Keeps the raw point list and its box for port attachment apart from the snapped shape used for
// contact tests, since the shape is empty for lists without area while the box still exists.
struct Entry {
  LayerId layer;
  const PointList* points;
  geo::MultiPolygon shape;  // empty when the list is no polygon or has no area
  double box[4];            // of the point list as stored
};

// Equal layers conduct only when that layer is a short layer; different layers only when listed as
// a pair, in either order, so two unpaired short layers never join.
bool conduct_together(LayerId a, LayerId b, const std::vector<LayerId>& short_layers,
                      const std::vector<LayerPair>& connected_layers) {
  if (a == b && std::find(short_layers.begin(), short_layers.end(), a) != short_layers.end()) return true;
  for (const auto& [x, y] : connected_layers) {
    if ((x == a && y == b) || (x == b && y == a)) return true;
  }
  return false;
}

}  // namespace

EquivalentPortGroups derive_equivalent_ports(const GdsData& gds, const std::vector<LayerId>& short_layers,
                                             const std::vector<LayerPair>& connected_layers) {
  EquivalentPortGroups groups;
  if (short_layers.empty() && connected_layers.empty()) return groups;
  const WorkingLayers layers = WorkingLayers::of(short_layers, connected_layers);
  CellPolygonCache cache;
  // Ten grid units per database unit: a vertex coordinate of 12.34 becomes 123.
  const geo::Grid grid{kGridPerDbu};

  std::vector<std::string_view> cell_names;
  for (const auto& [name, ports] : gds.cell_ports) {
    // One port can never form a group, so such cells are skipped before any geometry is extracted.
    if (ports.size() > 1) cell_names.push_back(name);
  }
  std::sort(cell_names.begin(), cell_names.end());

  for (const std::string_view cell_name : cell_names) {
    const std::vector<RawPort>& ports = gds.cell_ports.find(cell_name)->second;
    const LayerPolygons& polygons = cache.extract_cell(gds, cell_name, layers);
    if (polygons.empty()) continue;

    std::vector<Entry> entries;
    for (const auto& [layer, lists] : polygons) {
      for (const auto& list : lists) {
        Entry e{layer, &list, {}, {0, 0, 0, 0}};
        if (!list.empty()) {
          e.box[0] = e.box[2] = list[0].first;
          e.box[1] = e.box[3] = list[0].second;
          for (const auto& [x, y] : list) {
            e.box[0] = std::min(e.box[0], x);
            e.box[1] = std::min(e.box[1], y);
            e.box[2] = std::max(e.box[2], x);
            e.box[3] = std::max(e.box[3], y);
          }
        }
        if (auto ring = make_geo_polygon(list)) {
          e.shape = geo::union_non_zero(geo::normalise_even_odd(geo::to_grid_path(*ring, grid)));
        }
        entries.push_back(std::move(e));
      }
    }

    // Join polygons that touch on layers that conduct together; only pairs whose boxes touch can.
    UnionFind sets(entries.size());
    std::vector<BoxEntry> boxes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Entries without area stay out of the index, so they never unite and remain sets of their
      // own.
      if (!entries[i].shape.empty()) boxes.emplace_back(geo::to_box(entries[i].shape.box), i);
    }
    const geo::BoxIndex tree(boxes.begin(), boxes.end());
    std::vector<BoxEntry> hits;
    for (const auto& [box, i] : boxes) {
      hits.clear();
      geo::query_touching(tree, box, hits);
      // Sorting hits by entry index makes the order of unions independent of the order the index
      // returns them in.
      std::sort(hits.begin(), hits.end(), [](const BoxEntry& l, const BoxEntry& r) { return l.second < r.second; });
      for (const auto& [other, j] : hits) {
        // Skips self-hits and pairs already seen from the lower index; pairs already in one set
        // skip the costlier contact test.
        if (j <= i || sets.find(i) == sets.find(j)) continue;
        if (!conduct_together(entries[i].layer, entries[j].layer, short_layers, connected_layers)) continue;
        if (geo::share_point(entries[i].shape, entries[j].shape)) sets.unite(i, j);
      }
    }

    // Each port joins the first polygon whose widened box holds it.
    std::unordered_map<std::size_t, std::size_t> group_of_root;
    std::vector<std::vector<std::string>> attached;
    for (const RawPort& port : ports) {
      const double x = static_cast<double>(port.x);
      const double y = static_cast<double>(port.y);
      // The first matching entry wins even when a later entry of another set also holds the port,
      // so the lower index decides.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const double* b = entries[i].box;
        if (entries[i].points->empty()) continue;
        if (b[0] - kPortAttachMargin <= x && x <= b[2] + kPortAttachMargin && b[1] - kPortAttachMargin <= y &&
            y <= b[3] + kPortAttachMargin) {
          // Ports A and B on root 3 and C on root 7 give [[A, B], [C]]; only the first list
          // survives the size check below.
          auto [it, added] = group_of_root.try_emplace(sets.find(i), attached.size());
          if (added) attached.emplace_back();
          attached[it->second].push_back(port.name);
          break;
        }
      }
    }
    const std::string component = simplify_cell_name(cell_name);
    for (auto& names : attached) {
      if (names.size() < 2) continue;
      std::stable_sort(names.begin(), names.end());
      groups.emplace_back(component, std::move(names));
    }
  }
  return groups;
}

}  // namespace kavro
