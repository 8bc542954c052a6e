#include "core/shorts/detect.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "base/hash.hpp"
#include "base/interrupt.hpp"
#include "base/stage_profile.hpp"
#include "core/shorts/box_index.hpp"

namespace kavro {

namespace {

using geo::BoxEntry;
using geo::BoxIndex;

BoxIndex index_of(const ChainUnions& unions) {
  std::vector<BoxEntry> entries;
  entries.reserve(unions.size());
  for (std::size_t i = 0; i < unions.size(); ++i) entries.emplace_back(geo::to_box(unions.shapes[i].box), i);
  return BoxIndex(entries.begin(), entries.end());  // packed bulk load
}

struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
    return hash_finish(hash_combine(static_cast<std::uint64_t>(p.first), static_cast<std::uint64_t>(p.second)));
  }
};
using PairSet = std::unordered_set<std::pair<std::size_t, std::size_t>, PairHash>;

// Port positions on a uniform grid of the tolerance, so an overlap is checked against nearby
// ports only.
struct PortGrid {
  double cell = 1.0;
  double tolerance = 0.0;
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<Point>, PairHash> cells;

  static std::int64_t slot(double v, double cell) {
    const double s = std::floor(v / cell);
    if (s >= 9e18) return INT64_MAX;
    if (s <= -9e18) return INT64_MIN;
    return static_cast<std::int64_t>(s);
  }

  PortGrid(const PortPositions& ports, double tol) : tolerance(tol) {
    if (!(tol >= 0.0)) return;  // a negative or NaN window holds nothing
    cell = tol > 0.0 && std::isfinite(tol) ? tol : 1.0;
    for (const auto& [port, location] : ports) {
      if (!std::isfinite(location.x) || !std::isfinite(location.y)) continue;
      cells[{slot(location.x, cell), slot(location.y, cell)}].emplace_back(location.x, location.y);
    }
  }

  bool near_port(double x, double y) const {
    if (cells.empty() || !std::isfinite(x) || !std::isfinite(y)) return false;
    if (!std::isfinite(tolerance)) return true;
    const std::int64_t gx = slot(x, cell);
    const std::int64_t gy = slot(y, cell);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        std::int64_t cx, cy;
        if (__builtin_add_overflow(gx, dx, &cx) || __builtin_add_overflow(gy, dy, &cy)) continue;
        auto it = cells.find({cx, cy});
        if (it == cells.end()) continue;
        for (const auto& [px, py] : it->second) {
          if (std::fabs(x - px) <= tolerance && std::fabs(y - py) <= tolerance) return true;
        }
      }
    }
    return false;
  }
};

struct OverlapFilter {
  const geo::Grid& grid;
  const PortGrid& ports;
  double min_area_grid;

  // Intersection pieces of at least the minimum area, as closed exterior rings.
  void area_filtered(const geo::MultiPolygon& a, const geo::MultiPolygon& b, std::vector<Polygon>& out) const {
    for (const auto& piece : geo::intersect(a, b)) {
      if (piece.area >= min_area_grid) out.push_back(geo::closed_ring(piece.outer, grid));
    }
  }

  // Drops the rings whose vertex mean (closing point included) sits on a port.
  void port_filtered(std::vector<Polygon>& rings) const {
    std::erase_if(rings, [&](const Polygon& ring) {
      double sx = 0.0, sy = 0.0;
      for (const auto& [x, y] : ring) sx += x, sy += y;
      const double n = static_cast<double>(ring.size());
      return ports.near_port(sx / n, sy / n);
    });
  }
};

// Candidate pairs (positions in `a`, positions in `b`) whose union boxes touch, ordered.
std::vector<std::pair<std::size_t, std::size_t>> touching_boxes(const ChainUnions& a, const ChainUnions& b) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  const auto tree = index_of(b);
  std::vector<BoxEntry> hits;
  for (std::size_t i = 0; i < a.size(); ++i) {
    poll_interrupt();
    hits.clear();
    geo::query_touching(tree, geo::to_box(a.shapes[i].box), hits);
    for (const auto& [box, j] : hits) pairs.emplace_back(i, j);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void same_layer_shorts(const std::vector<ChainedPolygon>& polygons, const std::vector<LayerId>& short_layers,
                       const ChainAssignment& chains, const OverlapFilter& filter, std::vector<ShortError>& out,
                       StageProfile& profile) {
  PairSet reported;
  for (const LayerId& layer : short_layers) {
    const ChainUnions unions = merge_chain_polygons_for_layer(polygons, layer, filter.grid);
    profile.lap("merge");
    for (const auto& [i, j] : touching_boxes(unions, unions)) {
      poll_interrupt();
      const std::size_t a = unions.chains[i];
      const std::size_t b = unions.chains[j];
      if (a >= b || reported.contains({a, b})) continue;
      if (!geo::share_point(unions.shapes[i], unions.shapes[j])) continue;
      std::vector<Polygon> overlaps;
      filter.area_filtered(unions.shapes[i], unions.shapes[j], overlaps);
      filter.port_filtered(overlaps);
      if (overlaps.empty()) continue;
      reported.insert({a, b});
      out.push_back({chains.names[a], chains.names[b], std::move(overlaps), chains.ports[a], chains.ports[b], {}});
    }
    profile.lap("same-layer overlaps");
  }
}

std::vector<CrossLayerEdge> cross_layer_edges(const std::vector<ChainedPolygon>& polygons,
                                              const std::vector<LayerPair>& connected_layers,
                                              const OverlapFilter& filter, StageProfile& profile) {
  std::vector<CrossLayerEdge> edges;
  PairSet linked;
  for (const auto& [l1, l2] : connected_layers) {
    const ChainUnions m1 = merge_chain_polygons_for_layer(polygons, l1, filter.grid);
    if (m1.empty()) continue;
    const ChainUnions m2 = merge_chain_polygons_for_layer(polygons, l2, filter.grid);
    if (m2.empty()) continue;
    profile.lap("merge");
    // Both directions of a chain pair are intersected together, so each pair is examined once.
    PairSet examined;
    for (const auto& [i, j] : touching_boxes(m1, m2)) {
      poll_interrupt();
      const std::size_t a = m1.chains[i];
      const std::size_t b = m2.chains[j];
      if (a == b) continue;
      const std::pair<std::size_t, std::size_t> key{std::min(a, b), std::max(a, b)};
      if (linked.contains(key) || !examined.insert(key).second) continue;
      std::vector<Polygon> overlaps;
      if (geo::share_point(m1.shapes[i], m2.shapes[j])) filter.area_filtered(m1.shapes[i], m2.shapes[j], overlaps);
      const geo::MultiPolygon* b1 = m1.find(b);
      const geo::MultiPolygon* a2 = m2.find(a);
      if (b1 && a2 && geo::share_point(*b1, *a2)) filter.area_filtered(*b1, *a2, overlaps);
      filter.port_filtered(overlaps);
      if (overlaps.empty()) continue;
      linked.insert(key);
      edges.push_back({std::move(overlaps), key.first, key.second});
    }
    profile.lap("cross-layer overlaps");
  }
  return edges;
}

}  // namespace

std::vector<ShortError> detect_transitive_cross_layer_shorts(const std::vector<CrossLayerEdge>& edges,
                                                             const ChainAssignment& chains) {
  std::vector<ShortError> shorts;
  if (edges.empty()) return shorts;
  UnionFind sets(chains.names.size());
  for (const auto& e : edges) sets.unite(e.chain_a, e.chain_b);

  // Groups in the order their first edge appears; members in first-seen order.
  struct Group {
    std::vector<std::size_t> members;
    std::vector<const CrossLayerEdge*> edges;
  };
  std::vector<Group> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  std::unordered_set<std::size_t> seen;
  for (const auto& e : edges) {
    const std::size_t root = sets.find(e.chain_a);
    auto [it, added] = group_of_root.try_emplace(root, groups.size());
    if (added) groups.emplace_back();
    Group& g = groups[it->second];
    for (std::size_t member : {e.chain_a, e.chain_b}) {
      if (seen.insert(member).second) g.members.push_back(member);
    }
    g.edges.push_back(&e);
  }

  for (const Group& g : groups) {
    std::vector<std::size_t> anchored;
    std::vector<std::string> through;
    for (std::size_t m : g.members) {
      if (chains.ports[m].empty()) {
        through.push_back(chains.names[m]);
      } else {
        anchored.push_back(m);
      }
    }
    if (anchored.size() >= 2) {
      std::vector<Polygon> all;
      for (const CrossLayerEdge* e : g.edges) all.insert(all.end(), e->overlaps.begin(), e->overlaps.end());
      for (std::size_t i = 0; i < anchored.size(); ++i) {
        for (std::size_t j = i + 1; j < anchored.size(); ++j) {
          const std::size_t a = anchored[i];
          const std::size_t b = anchored[j];
          shorts.push_back({chains.names[a], chains.names[b], all, chains.ports[a], chains.ports[b], through});
        }
      }
    } else {
      for (const CrossLayerEdge* e : g.edges) {
        shorts.push_back({chains.names[e->chain_a], chains.names[e->chain_b], e->overlaps, chains.ports[e->chain_a],
                          chains.ports[e->chain_b], {}});
      }
    }
  }
  return shorts;
}

std::vector<ShortError> detect_shorts(const GdsData& gds, const ExtractedNetlist& netlist,
                                      const std::vector<LayerId>& short_layers,
                                      const std::vector<LayerPair>& connected_layers, double tolerance,
                                      const PortPositions& port_positions,
                                      const CellNameSet& hierarchical_cells,
                                      const ComponentPorts& port_table, const InstanceMapping& instance_mapping,
                                      const CellRenamings& cell_renamings) {
  std::vector<ShortError> shorts;
  if (short_layers.empty() && connected_layers.empty()) return shorts;
  StageProfile profile("shorts");
  const WorkingLayers layers = WorkingLayers::of(short_layers, connected_layers);
  ChainAssignment chains = assign_chains(netlist, port_table);
  profile.lap("chains");
  std::vector<ChainedPolygon> polygons;
  {
    CellPolygonCache cache;
    ChainContext context{gds, layers, hierarchical_cells, instance_mapping};
    context.cell_renamings = &cell_renamings;
    collect_chain_polygons(context, chains, cache, polygons);
  }
  profile.lap("place");
  const geo::Grid grid = micrometre_grid(gds.dbu_um);
  const PortGrid ports(port_positions, tolerance);
  const OverlapFilter filter{grid, ports, kMinOverlapAreaUm2 * grid.scale * grid.scale};
  profile.lap("port grid");
  same_layer_shorts(polygons, short_layers, chains, filter, shorts, profile);
  const auto edges = cross_layer_edges(polygons, connected_layers, filter, profile);
  auto cross = detect_transitive_cross_layer_shorts(edges, chains);
  profile.lap("cross-layer groups");
  shorts.insert(shorts.end(), std::make_move_iterator(cross.begin()), std::make_move_iterator(cross.end()));
  return shorts;
}

}  // namespace kavro
