#pragma once
// Layout polygons gathered per chain: a chain is one piece of the layout meant to be a single
// conductor (a component instance, a run of two-port routing instances between component ports,
// a leftover instance, or the top cell's own shapes). Short detection compares chains.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/gds/layout.hpp"
#include "base/component_ports.hpp"
#include "base/layers.hpp"
#include "core/extract/extractor.hpp"  // InstanceTransform, CellNameSet
#include "core/shorts/geometry.hpp"
#include "netlist/extracted_netlist.hpp"

namespace kavro {

using PointList = std::vector<Point>;

// Layer -> the point lists of its boundaries, in the order they were met (database units, in
// the frame of the cell extracted).
using LayerPolygons = std::map<LayerId, std::vector<PointList>>;

// Membership test for the layers a run works on (short layers and both sides of connected pairs).
struct WorkingLayers {
  std::vector<LayerId> layers;  // sorted, unique

  static WorkingLayers of(const std::vector<LayerId>& short_layers, const std::vector<LayerPair>& connected_layers);
  bool contains(LayerId layer) const;
  bool empty() const { return layers.empty(); }
};

struct ChainAssignment {
  std::vector<std::string> names;                   // a chain's index is its position
  std::vector<std::vector<pm::InstancePort>> ports;  // the ports anchoring each chain; may be empty
  StringMap<std::size_t> chain_of;                  // instance name -> chain index

  std::size_t add(std::string name, std::vector<pm::InstancePort> chain_ports);
};

// One polygon attributed to a chain, in top-cell micrometres.
struct ChainedPolygon {
  Polygon polygon;  // closed exterior ring (last point equals the first)
  std::size_t chain = 0;
  LayerId layer{0, 0};
  std::array<double, 4> bbox{};  // min x, min y, max x, max y
};

// Cell name (as in the layout) -> its boundaries on the working layers, its references flattened.
// The cache holds at most this many points (16 bytes each); a layout whose references multiply
// past it (an exponential hierarchy) loses the excess instead of exhausting memory.
inline constexpr std::size_t kMaxCachedPoints = std::size_t{1} << 24;
// Most placements the hierarchical walk visits.
inline constexpr std::size_t kMaxWalkedPlacements = std::size_t{1} << 24;

// One cache serves one run with one set of working layers.
struct CellPolygonCache {
  StringMap<LayerPolygons> cells;
  std::size_t stored_points = 0;
  std::size_t max_points = kMaxCachedPoints;

  // The cell's polygons; an absent cell gives an empty result and is not cached. A reference that
  // closes a cycle contributes nothing; geometry beyond max_points is dropped.
  const LayerPolygons& extract_cell(const GdsData& gds, std::string_view cell_name, const WorkingLayers& layers);
};

// Numbers and names the chains of an extracted netlist, with the ports that anchor them.
ChainAssignment assign_chains(const ExtractedNetlist& netlist, const ComponentPorts& port_table);

// Everything the placement walk reads.
struct ChainContext {
  const GdsData& gds;
  const WorkingLayers& layers;
  const CellNameSet& hierarchical_cells;  // simplified names of flattened cells
  const InstanceMapping& instance_mapping;  // layout name or path -> netlist instance name
  std::size_t max_placements = kMaxWalkedPlacements;  // per hierarchical instance of the top cell
  const CellRenamings* cell_renamings = nullptr;  // as the extraction named flattened instances
};

// Places every top-cell instance's polygons (through flattened hierarchical cells) in top-cell
// micrometres under its chain; the top cell's own boundaries become the chain "top-cell polygons".
void collect_chain_polygons(const ChainContext& context, ChainAssignment& chains, CellPolygonCache& cache,
                            std::vector<ChainedPolygon>& out);

// The contents of one hierarchical cell placed at `transform`, named below `prefix`.
void collect_chain_polygons_recursive(const ChainContext& context, const ChainAssignment& chains,
                                      CellPolygonCache& cache, std::string_view cell_name,
                                      const std::string& prefix, const InstanceTransform& transform,
                                      std::vector<ChainedPolygon>& out);

// Appends each point list of more than two points, transformed and scaled to micrometres.
void add_polygons_to_chain(const LayerPolygons& polygons, const InstanceTransform& transform, std::size_t chain,
                           std::vector<ChainedPolygon>& out, double dbu_um);


// The polygons of one layer placed on the grid, end to end: ring r is points[ends[r - 1], ends[r])
// (from 0 for the first), of chain chains[r], as to_grid_path leaves it; rings of fewer than three
// points are left out (they have no area). One allocation per layer instead of one per polygon.
struct PlacedRings {
  std::vector<ClipperLib::IntPoint> points;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> chains;

  std::size_t size() const { return ends.size(); }
  std::span<const ClipperLib::IntPoint> ring(std::size_t r) const {
    const std::size_t begin = r == 0 ? 0 : ends[r - 1];
    return {points.data() + begin, ends[r] - begin};
  }
  void add(const geo::GridPath& path, std::size_t chain);
};
using PlacedLayers = std::map<LayerId, PlacedRings>;

// What add_polygons_to_chain and to_grid_path make of these polygons (the same arithmetic, so
// the same grid points), appended to the rings of their layers.
void add_rings_to_chain(const LayerPolygons& polygons, const InstanceTransform& transform, std::size_t chain,
                        double dbu_um, const geo::Grid& grid, PlacedLayers& out);

// collect_chain_polygons on the grid: the same placements in the same order, as flat rings.
void collect_chain_rings(const ChainContext& context, ChainAssignment& chains, CellPolygonCache& cache,
                         const geo::Grid& grid, PlacedLayers& out);

// Per chain, the union of its polygons on one layer (chains without polygons there are absent),
// in ascending chain order.
struct ChainUnions {
  std::vector<std::size_t> chains;  // ascending
  std::vector<geo::MultiPolygon> shapes;

  std::size_t size() const { return chains.size(); }
  bool empty() const { return chains.empty(); }
  // The union of one chain, or null.
  const geo::MultiPolygon* find(std::size_t chain) const;
};

// Per chain (ascending; chains without area absent), the bounding box of its polygons on one
// layer, each normalised on its own: the box of the chain's union, which is formed only when asked
// for. Short detection unites only the chains whose boxes overlap another's with some area; most
// only touch at ports, and the box alone shows that no overlap can have area. Refers to the rings
// it was made from, which must outlive it.
struct ChainPieces {
  const PlacedRings* rings = nullptr;
  std::vector<std::size_t> chains;        // ascending
  std::vector<geo::MultiPolygon> shapes;  // the box; the union's rings once united
  std::vector<char> united;
  std::vector<std::size_t> ring_order;    // ring indices chain by chain, each chain's in placement order
  std::vector<std::size_t> ring_starts;   // chain at position i: ring_order[ring_starts[i], ring_starts[i + 1])

  std::size_t size() const { return chains.size(); }
  bool empty() const { return chains.empty(); }
  // The position of a chain, or size() when absent.
  std::size_t position(std::size_t chain) const;
};

ChainPieces normalise_chain_rings(const PlacedRings& rings, std::size_t workers = 0);

// Gives the chains at these positions (any order, repeats allowed) their non-zero union, as
// merge_chain_rings forms it; united ones stay as they are.
void unite_chains(ChainPieces& pieces, std::vector<std::size_t> positions, std::size_t workers = 0);

// Each polygon is normalised on its own under the even-odd rule, then a chain's pieces are unioned
// under the non-zero rule (so overlaps between polygons of one chain stay filled).
ChainUnions merge_chain_polygons_for_layer(const std::vector<ChainedPolygon>& polygons, LayerId layer,
                                           const geo::Grid& grid);
// The same for rings already on the grid, the chains shared among `workers` threads (0: one per
// core); the result does not depend on the number. normalise_chain_rings, then unite_chains of all.
ChainUnions merge_chain_rings(const PlacedRings& rings, std::size_t workers = 0);

// The grid for micrometre coordinates of a layout with this database unit: 1e-4 um, or a tenth of
// a database unit when that is finer.
geo::Grid micrometre_grid(double dbu_um);

// A point list as a polygon: none with fewer than 3 points, else the list closed if needed.
std::optional<Polygon> make_geo_polygon(const PointList& points);

}  // namespace kavro
