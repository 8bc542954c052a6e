#include "core/shorts/detect.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/hash.hpp"
#include "base/interrupt.hpp"
#include "base/parallel.hpp"
#include "base/stage_profile.hpp"
#include "core/shorts/box_index.hpp"

namespace kavro {

namespace {

using geo::BoxEntry;
using geo::BoxIndex;

BoxIndex index_of(const ChainPieces& chains) {
  std::vector<BoxEntry> entries;
  entries.reserve(chains.size());
  for (std::size_t i = 0; i < chains.size(); ++i) entries.emplace_back(geo::to_box(chains.shapes[i].box), i);
  return BoxIndex(entries.begin(), entries.end());  // packed bulk load
}

struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
    return hash_finish(hash_combine(static_cast<std::uint64_t>(p.first), static_cast<std::uint64_t>(p.second)));
  }
};
using PairSet = std::unordered_set<std::pair<std::size_t, std::size_t>, PairHash>;

// Port positions on a uniform grid of the tolerance, so an overlap is checked against nearby
// ports only: sorted by grid cell, each cell's ports found by binary search.
struct PortGrid {
  struct Entry {
    std::int64_t gx, gy;
    Point at;
    bool operator<(const Entry& o) const { return gx != o.gx ? gx < o.gx : gy < o.gy; }
  };
  double cell = 1.0;
  double tolerance = 0.0;
  std::vector<Entry> entries;

  static std::int64_t slot(double v, double cell) {
    const double s = std::floor(v / cell);
    if (s >= 9e18) return INT64_MAX;
    if (s <= -9e18) return INT64_MIN;
    return static_cast<std::int64_t>(s);
  }

  PortGrid(const PortPositions& ports, double tol) : tolerance(tol) {
    if (!(tol >= 0.0)) return;  // a negative or NaN window holds nothing
    cell = tol > 0.0 && std::isfinite(tol) ? tol : 1.0;
    entries.reserve(ports.size());
    for (const auto& [port, location] : ports) {
      if (!std::isfinite(location.x) || !std::isfinite(location.y)) continue;
      entries.push_back({slot(location.x, cell), slot(location.y, cell), {location.x, location.y}});
    }
    std::sort(entries.begin(), entries.end());
  }

  bool near_port(double x, double y) const {
    if (entries.empty() || !std::isfinite(x) || !std::isfinite(y)) return false;
    if (!std::isfinite(tolerance)) return true;
    const std::int64_t gx = slot(x, cell);
    const std::int64_t gy = slot(y, cell);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        Entry key{};
        if (__builtin_add_overflow(gx, dx, &key.gx) || __builtin_add_overflow(gy, dy, &key.gy)) continue;
        const auto [from, to] = std::equal_range(entries.begin(), entries.end(), key);
        for (auto it = from; it != to; ++it) {
          if (std::fabs(x - it->at.first) <= tolerance && std::fabs(y - it->at.second) <= tolerance) return true;
        }
      }
    }
    return false;
  }
};

struct OverlapFilter {
  const geo::Grid& grid;
  const PortPositions& port_positions;
  double tolerance;
  double min_area_grid;
  std::optional<PortGrid> ports;  // built by prepare, before the first pairs are examined

  // Most layouts give no pair to examine, and then the ports are never sorted.
  void prepare() {
    if (!ports) ports.emplace(port_positions, tolerance);
  }

  // Intersection pieces of at least the minimum area, as closed exterior rings; nothing when the
  // shapes do not meet.
  void area_filtered(const geo::MultiPolygon& a, const geo::MultiPolygon& b, std::vector<Polygon>& out) const {
    if (!geo::share_point(a, b)) return;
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
      return ports->near_port(sx / n, sy / n);
    });
  }
};

// Candidate pairs (positions in `a`, positions in `b`) whose union boxes touch, ordered; the
// queries are shared among the workers, block by block, and joined in block order.
std::vector<std::pair<std::size_t, std::size_t>> touching_boxes(const ChainPieces& a, const ChainPieces& b,
                                                                std::size_t workers) {
  constexpr std::size_t kBlock = 4096;
  const auto tree = index_of(b);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> blocks(a.size() / kBlock + 1);
  parallel_for(blocks.size(), workers, [&](std::size_t k) {
    std::vector<BoxEntry> hits;
    auto& pairs = blocks[k];
    for (std::size_t i = k * kBlock; i < std::min(a.size(), (k + 1) * kBlock); ++i) {
      hits.clear();
      geo::query_touching(tree, geo::to_box(a.shapes[i].box), hits);
      const std::size_t first = pairs.size();
      for (const auto& [box, j] : hits) pairs.emplace_back(i, j);
      std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end());
    }
  });
  std::size_t total = 0;
  for (const auto& block : blocks) total += block.size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(total);
  for (auto& block : blocks) {
    pairs.insert(pairs.end(), block.begin(), block.end());
    block = {};
  }
  return pairs;
}

// Whether two boxes overlap with some area. When they do not, the regions they bound meet at most
// along a line, and no overlap can reach the minimum area: the pair needs no Boolean operation.
bool overlap_with_area(const geo::GridBox& a, const geo::GridBox& b) {
  return std::max(a.xmin, b.xmin) < std::min(a.xmax, b.xmax) && std::max(a.ymin, b.ymin) < std::min(a.ymax, b.ymax);
}

// The chains of every layer a run works on, each layer normalised once and united chain by chain
// as pairs need it (from the rings, which stay until detection ends).
using LayerPieces = std::map<LayerId, ChainPieces>;

LayerPieces normalise_layers(const PlacedLayers& rings, std::size_t workers, StageProfile& profile) {
  LayerPieces pieces;
  for (const auto& [layer, layer_rings] : rings) {
    pieces.emplace(layer, normalise_chain_rings(layer_rings, workers));
    profile.lap("normalise");
  }
  return pieces;
}

ChainPieces& pieces_of(LayerPieces& pieces, LayerId layer) {
  return pieces[layer];  // a layer without polygons: no chains
}

void same_layer_shorts(LayerPieces& layer_pieces, const std::vector<LayerId>& short_layers,
                       const ChainAssignment& chains, OverlapFilter& filter, std::size_t workers,
                       std::vector<ShortError>& out, StageProfile& profile) {
  PairSet reported;
  for (const LayerId& layer : short_layers) {
    ChainPieces& unions = pieces_of(layer_pieces, layer);
    // Each pair of chains once, unless a layer before reported it already.
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    std::vector<std::size_t> to_unite;
    for (const auto& [i, j] : touching_boxes(unions, unions, workers)) {
      if (unions.chains[i] < unions.chains[j] && !reported.contains({unions.chains[i], unions.chains[j]}) &&
          overlap_with_area(unions.shapes[i].box, unions.shapes[j].box)) {
        candidates.emplace_back(i, j);
        to_unite.push_back(i);
        to_unite.push_back(j);
      }
    }
    profile.lap("same-layer candidates");
    unite_chains(unions, std::move(to_unite), workers);
    if (!candidates.empty()) filter.prepare();
    profile.lap("unite");
    std::vector<std::vector<Polygon>> overlaps(candidates.size());
    parallel_for(
        candidates.size(), workers,
        [&](std::size_t k) {
          const auto [i, j] = candidates[k];
          filter.area_filtered(unions.shapes[i], unions.shapes[j], overlaps[k]);
          filter.port_filtered(overlaps[k]);
        },
        16);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (overlaps[k].empty()) continue;
      const std::size_t a = unions.chains[candidates[k].first];
      const std::size_t b = unions.chains[candidates[k].second];
      reported.insert({a, b});
      out.push_back({chains.names[a], chains.names[b], std::move(overlaps[k]), chains.ports[a], chains.ports[b], {}});
    }
    profile.lap("same-layer overlaps");
  }
}

std::vector<CrossLayerEdge> cross_layer_edges(LayerPieces& layer_pieces,
                                              const std::vector<LayerPair>& connected_layers,
                                              OverlapFilter& filter, std::size_t workers,
                                              StageProfile& profile) {
  std::vector<CrossLayerEdge> edges;
  PairSet linked;
  for (const auto& [l1, l2] : connected_layers) {
    ChainPieces& m1 = pieces_of(layer_pieces, l1);
    ChainPieces& m2 = pieces_of(layer_pieces, l2);
    if (m1.empty() || m2.empty()) continue;
    // Both directions of a chain pair are intersected together, so each pair is examined once:
    // a's shape on the first layer against b's on the second, then b's against a's.
    struct Candidate {
      std::size_t i, j;      // positions of a in m1, b in m2 (both directions: i, j then b1, a2)
      std::size_t b1, a2;    // positions of b in m1, a in m2; size() when absent or not needed
      bool first = false;    // whether i, j need intersecting
      std::pair<std::size_t, std::size_t> key;
    };
    std::vector<Candidate> candidates;
    std::vector<std::size_t> unite1, unite2;
    PairSet examined;
    for (const auto& [i, j] : touching_boxes(m1, m2, workers)) {
      const std::size_t a = m1.chains[i];
      const std::size_t b = m2.chains[j];
      if (a == b) continue;
      const std::pair<std::size_t, std::size_t> key{std::min(a, b), std::max(a, b)};
      if (linked.contains(key) || !examined.insert(key).second) continue;
      Candidate c{i, j, m1.position(b), m2.position(a), overlap_with_area(m1.shapes[i].box, m2.shapes[j].box), key};
      if (c.b1 == m1.size() || c.a2 == m2.size() || !overlap_with_area(m1.shapes[c.b1].box, m2.shapes[c.a2].box)) {
        c.b1 = m1.size();
        c.a2 = m2.size();
      }
      if (!c.first && c.b1 == m1.size()) continue;  // nothing here can have area
      if (c.first) {
        unite1.push_back(i);
        unite2.push_back(j);
      }
      if (c.b1 != m1.size()) {
        unite1.push_back(c.b1);
        unite2.push_back(c.a2);
      }
      candidates.push_back(c);
    }
    profile.lap("cross-layer candidates");
    unite_chains(m1, std::move(unite1), workers);
    unite_chains(m2, std::move(unite2), workers);
    if (!candidates.empty()) filter.prepare();
    profile.lap("unite");
    std::vector<std::vector<Polygon>> overlaps(candidates.size());
    parallel_for(
        candidates.size(), workers,
        [&](std::size_t k) {
          const Candidate& c = candidates[k];
          if (c.first) filter.area_filtered(m1.shapes[c.i], m2.shapes[c.j], overlaps[k]);
          if (c.b1 != m1.size()) filter.area_filtered(m1.shapes[c.b1], m2.shapes[c.a2], overlaps[k]);
          filter.port_filtered(overlaps[k]);
        },
        16);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (overlaps[k].empty()) continue;
      linked.insert(candidates[k].key);
      edges.push_back({std::move(overlaps[k]), candidates[k].key.first, candidates[k].key.second});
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
                                      const CellRenamings& cell_renamings, std::size_t workers) {
  std::vector<ShortError> shorts;
  if (short_layers.empty() && connected_layers.empty()) return shorts;
  StageProfile profile("shorts");
  if (workers == 0) workers = default_workers();
  const WorkingLayers layers = WorkingLayers::of(short_layers, connected_layers);
  ChainAssignment chains = assign_chains(netlist, port_table);
  profile.lap("chains");
  const geo::Grid grid = micrometre_grid(gds.dbu_um);
  PlacedLayers rings;
  {
    CellPolygonCache cache;
    ChainContext context{gds, layers, hierarchical_cells, instance_mapping};
    context.cell_renamings = &cell_renamings;
    collect_chain_rings(context, chains, cache, grid, rings);
  }
  profile.lap("place");
  LayerPieces pieces = normalise_layers(rings, workers, profile);
  OverlapFilter filter{grid, port_positions, tolerance, kMinOverlapAreaUm2 * grid.scale * grid.scale, {}};
  same_layer_shorts(pieces, short_layers, chains, filter, workers, shorts, profile);
  const auto edges = cross_layer_edges(pieces, connected_layers, filter, workers, profile);
  auto cross = detect_transitive_cross_layer_shorts(edges, chains);
  profile.lap("cross-layer groups");
  shorts.insert(shorts.end(), std::make_move_iterator(cross.begin()), std::make_move_iterator(cross.end()));
  return shorts;
}

}  // namespace kavro
