#pragma once
// The port-matching extractor: places every cell's recorded ports in the top cell and connects two
// instance ports that sit at the same place (within a tolerance in nanometres) and face each other.
// No geometry is read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/placement.hpp"
#include "core/gds/layout.hpp"
#include "core/extract/types.hpp"
#include "base/rounding.hpp"
#include "netlist/extracted_netlist.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// Simplified cell names whose instances are flattened into their contents.
using CellNameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// Layout cell name (exactly as in the file) -> (instance name in that cell -> the name it takes in
// flat names), for cells whose instances are named differently from the schematic circuit they
// stand for.
using InstanceRenaming = StringMap<std::string>;
using CellRenamings = StringMap<InstanceRenaming>;

// The renaming of one cell, or null when it has none (or there are no renamings at all).
const InstanceRenaming* renaming_of(const CellRenamings* renamings, std::string_view cell_name);
// `name` through the renaming (unchanged when the renaming is null or lacks it).
std::string_view renamed(const InstanceRenaming* renaming, std::string_view name);

// (instance name, placed port), in the order the ports were produced. The names are views: into
// the layout for placed instances, into ExtractionAccumulator::names for flattened ones.
using PlacedPort = std::pair<std::string_view, Port>;
using PortList = std::vector<PlacedPort>;

// Micrometres to whole nanometres: times 1000, rounded half away from zero, saturated to 64 bits
// (NaN gives 0).
std::int64_t to_nm(double micrometres);

// One placed Port per RawPort, in order.
std::vector<Port> transform_ports(std::span<const RawPort> ports, const InstanceTransform& transform,
                                  double dbu_um);

// What an extraction records besides the netlist: nothing (a netlist-only extraction), where each
// instance sits, or that and where each port sits (report boxes, short detection).
enum class PositionRecording { None, Instances, InstancesAndPorts };

// A port as the extraction keeps it while it connects a whole layout: the metadata port it was
// placed from (its name, type, width and cross-section) and where it now sits. Less than half the
// size of a Port, and nothing copied.
struct PlacedRawPort {
  const RawPort* raw = nullptr;
  double x = 0.0;  // micrometres
  double y = 0.0;
  double orientation = 0.0;  // degrees, as Port::orientation
  bool all_angle = false;
};
// (instance name, placed port): the names are views, as in PortList.
using RawPortList = std::vector<std::pair<std::string_view, PlacedRawPort>>;

// What flattening and the top-level pass gather.
struct ExtractionAccumulator {
  pm::StringMap<std::string> instances;  // instance name -> component name
  RawPortList ports;
  GdsNameStore names;  // flattened instance names, which the port list refers to
  PortPositions port_positions;
  InstancePositions instance_positions;
  std::size_t placed = 0;  // instances added, counting a repeated name each time
  PositionRecording recording = PositionRecording::InstancesAndPorts;
  ExtractionDetails details;
  // With details.instance_cells: each added instance's name and cell, in order.
  std::vector<std::pair<std::string, std::string_view>> instance_cells;
};

// Deepest nesting of flattened cells; no real design comes near it, while a chain of thousands of
// nested cells would build names of quadratic total length.
inline constexpr std::size_t kMaxFlattenDepth = 1000;

// A uniform grid over the port positions (whole nanometres), kept as the occupied grid cells
// sorted by (column, row): each cell's ports are stored in ascending index order, the cells' lists
// back to back in `entries`. Neighbouring cells of one column are neighbours in `cells`, so a
// sweep over the cells in order finds every cell's neighbours with cursors that only move forward.
struct PortIndex {
  using Key = std::pair<std::int64_t, std::int64_t>;
  struct Cell {
    Key key;
    std::size_t offset = 0;  // into entries
    std::size_t count = 0;
  };

  std::vector<Key> positions;  // per port, same order as the list
  std::vector<Cell> cells;     // ascending by key
  std::vector<std::size_t> entries;
  std::int64_t cell_size = 1;  // the tolerance when it is 2 or more, else 1

  PortIndex() = default;
  PortIndex(const PortList& ports, std::int64_t tolerance);
  // From the ports' positions in whole nanometres; `workers` threads sort (0: one per core), with
  // the same index for any count.
  static PortIndex of_positions(std::vector<Key> positions_nm, std::int64_t tolerance, std::size_t workers = 1);

  // The grid cell of a point: both coordinates divided by cell_size, rounding toward -infinity.
  Key cell_of(std::int64_t x_nm, std::int64_t y_nm) const;
  // Sorts the positions into cells and entries: with two workers or more, the two halves of the
  // list are sorted on two threads and merged.
  void build(std::size_t workers = 1);
  // Appends the ports of the 3x3 grid cells around the point's cell: columns outer, rows inner,
  // each cell's ports in stored order. Neighbours beyond the 64-bit range do not exist.
  void candidates(std::int64_t x_nm, std::int64_t y_nm, std::vector<std::size_t>& out) const;
};

// Two-pin nets between coinciding, facing ports of different instances whose types agree (or, with
// `any_type`, whatever their types). The grid is swept on `workers` threads (0: one per core), with
// the same nets in the same order for any count.
std::vector<pm::Net> find_connections(const PortList& ports, const PortIndex& index, std::int64_t tolerance,
                                     bool any_type = false, std::size_t workers = 1);

// Top-cell port name -> the instance port at its position that is on no net; the last match in
// candidate order wins.
pm::StringMap<pm::InstancePort> find_top_ports(std::span<const RawPort> top_ports, const PortList& ports,
                                               const PortIndex& index, double dbu_um,
                                               const std::vector<pm::Net>& nets, std::int64_t tolerance);

// Instance ports on no net and not exposed as a top-level port, in port-list order.
std::vector<pm::InstancePort> find_open_ports(const PortList& ports, const std::vector<pm::Net>& nets,
                                              const pm::StringMap<pm::InstancePort>& top_ports);

// The whole extraction of a layout already loaded (its error-free read is the caller's).
// Records the positions `recording` names; the others stay empty. Flat names take the instance
// names through `renamings`: every instance inside a flattened cell, and the flattened instances of
// the top cell (the top cell's other instances keep their names). An extraction that would place
// more than `max_instances` instances (the top cell's, and everything flattened below, nested arrays
// multiplying) is a GdsError before anything is built. The extraction runs on up to `workers`
// threads (0: one per core); the result, errors included, is the same for any count.
Result<ExtractionResult> extract_from_layout(GdsData layout, std::int64_t tolerance,
                                             const CellNameSet& hierarchical_cells,
                                             PositionRecording recording = PositionRecording::InstancesAndPorts,
                                             const CellRenamings& renamings = {},
                                             std::uint64_t max_instances = kDefaultMaxInstances,
                                             const ExtractionDetails& details = {}, std::size_t workers = 0);
// Loads the layout at `path` and extracts it, flattening instances of the hierarchical cells;
// `max_instances` bounds both the load and the flattening.
Result<ExtractionResult> extract_with_positions(const std::string& path, std::int64_t tolerance,
                                                const CellNameSet& hierarchical_cells,
                                                std::uint64_t max_instances = kDefaultMaxInstances);
// The netlist alone, nothing flattened.
Result<ExtractedNetlist> extract_netlist_with_tolerance(const std::string& path, std::int64_t tolerance,
                                                        std::uint64_t max_instances = kDefaultMaxInstances);

}  // namespace kavro
