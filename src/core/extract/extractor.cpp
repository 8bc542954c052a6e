#include "core/extract/extractor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "base/background.hpp"
#include "base/huge_pages.hpp"
#include "base/cell_name.hpp"
#include "base/hash.hpp"
#include "base/hierarchical_name.hpp"
#include "base/placement.hpp"
#include "base/saturating.hpp"
#include "base/stage_profile.hpp"
#include "base/interrupt.hpp"
#include "base/parallel.hpp"
#include "base/parallel_chunks.hpp"
#include "serde/utf8.hpp"

namespace kavro {
namespace {

// |difference in nanometres| <= tolerance; a negative tolerance admits nothing.
bool within(double difference_um, std::int64_t tolerance) {
  if (tolerance < 0) return false;
  const std::int64_t d = to_nm(difference_um);
  return d <= tolerance && d >= -tolerance;
}

// What the connection rules read of a port, alike for a Port and a PlacedRawPort.
std::string_view name_of(const Port& port) { return port.name; }
std::string_view name_of(const PlacedRawPort& port) { return port.raw->name; }
const std::optional<std::string>& type_of(const Port& port) { return port.port_type; }
const std::optional<std::string>& type_of(const PlacedRawPort& port) { return port.raw->port_type; }

// Opposite directions. Ports on the grid allow a degree of slack; an all-angle port is exact up to
// the digits its angle was printed with.
template <class P>
bool facing(const P& a, const P& b) {
  const double slack = a.all_angle || b.all_angle ? 0.01 : 1.0;
  return std::fabs(std::fmod(std::fabs(a.orientation - b.orientation), 360.0) - 180.0) < slack;
}

// The part of a flattened cell's offset that InstanceTransform rounds to whole database units.
// Below a flattened cell turned off the 90-degree grid it is kept, so that instances there sit
// where they really lie instead of up to half a unit away, level after level; everywhere else it
// is zero and placement is exactly the rounded one.
struct Residual {
  double x = 0.0;
  double y = 0.0;
  bool empty() const { return x == 0.0 && y == 0.0; }
};

// `exact` rounded to whole units in `rounded`, and what rounding took off (nothing when the value
// is not finite or saturates).
double split(double exact, std::int64_t& rounded) {
  rounded = round_saturating(exact);
  const double rest = exact - static_cast<double>(rounded);
  return std::fabs(rest) <= 0.5 ? rest : 0.0;
}

PlacedRawPort place_raw(const RawPort& raw, const InstanceTransform& transform, const Rotation& rotation,
                        double dbu_um, const Residual& residual = {}) {
  PlacedRawPort port;
  port.raw = &raw;
  const double offset_x = static_cast<double>(transform.x) + residual.x;
  const double offset_y = static_cast<double>(transform.y) + residual.y;
  if (raw.all_angle) {
    // Exact, in micrometres: rounding to database units would turn the port off its line.
    const auto [x, y] = rotation.apply_exact(raw.all_angle->x_um, raw.all_angle->y_um);
    port.x = x + offset_x * dbu_um;
    port.y = y + offset_y * dbu_um;
    const double angle = transform.mirror ? -raw.all_angle->angle : raw.all_angle->angle;
    port.orientation = std::fmod(transform.rotation + angle, 360.0);
    port.all_angle = true;
  } else {
    // In 64 bits: a rotation near the 32-bit limit must not wrap.
    const std::int64_t angle = transform.mirror ? 360 - std::int64_t{raw.rotation} : std::int64_t{raw.rotation};
    const auto [x, y] = rotation.apply(raw.x, raw.y);
    port.x = (static_cast<double>(saturating_add(x, transform.x)) + residual.x) * dbu_um;
    port.y = (static_cast<double>(saturating_add(y, transform.y)) + residual.y) * dbu_um;
    port.orientation = std::fmod(transform.rotation + static_cast<double>(angle), 360.0);
    port.all_angle = !on_right_angle(transform.rotation);
  }
  return port;
}

std::optional<double> width_um(const RawPort& raw, double dbu_um) {
  return raw.width ? std::optional<double>(static_cast<double>(*raw.width) * dbu_um) : std::nullopt;
}

Port place_port(const RawPort& raw, const InstanceTransform& transform, const Rotation& rotation, double dbu_um,
                const Residual& residual = {}) {
  const PlacedRawPort placed = place_raw(raw, transform, rotation, dbu_um, residual);
  return Port{raw.name, placed.x, placed.y, placed.orientation, width_um(raw, dbu_um), raw.port_type, placed.all_angle};
}

// One instance that is not flattened: its component, position and placed ports. `name` must
// outlive the accumulator's port list. Without `list_ports` the ports are left out of the port
// list (they are placed there elsewhere); their positions are recorded all the same.
void add_instance(ExtractionAccumulator& acc, std::string_view name, std::string_view cell_name,
                  const std::string& component, const InstanceTransform& transform,
                  const std::vector<RawPort>* raw_ports, double dbu_um, const Residual& residual = {},
                  bool list_ports = true) {
  ++acc.placed;
  const auto [slot, added] = acc.instances.insert_or_assign(std::string(name), component);
  if (acc.details.instance_cells) acc.instance_cells.emplace_back(std::string(name), cell_name);
  if (acc.recording != PositionRecording::None) {
    const std::pair position{static_cast<double>(transform.x) * dbu_um, static_cast<double>(transform.y) * dbu_um};
    // A repeated name keeps its first slot and takes the last placement, as its component does.
    if (added) {
      acc.instance_positions.emplace_back(position);
    } else {
      acc.instance_positions[static_cast<std::size_t>(slot - acc.instances.begin())] = position;
    }
  }
  if (!raw_ports) return;
  if (!list_ports && acc.recording != PositionRecording::InstancesAndPorts) return;
  const Rotation rotation(transform.rotation, transform.mirror);
  for (const RawPort& raw : *raw_ports) {
    const PlacedRawPort port = place_raw(raw, transform, rotation, dbu_um, residual);
    if (acc.recording == PositionRecording::InstancesAndPorts) {
      acc.port_positions.insert_or_assign(pm::InstancePort{std::string(name), raw.name},
                                          PortLocation{port.x, port.y, width_um(raw, dbu_um)});
    }
    if (list_ports) acc.ports.emplace_back(name, port);
  }
}

// Instances of the top cell whose ports one item of the parallel placement places.
constexpr std::size_t kPlaceBlock = 4096;

// What the sizing pass learns of the top cell's placements before anything is placed.
struct TopSizes {
  std::size_t ports = 0;                   // of every placement's cell, flattened or not
  std::vector<std::size_t> block_offsets;  // per kPlaceBlock placements: the ports before them
  bool flattens = false;                   // some placement is of a hierarchical cell
};

TopSizes size_top(const GdsData& layout, const GdsCellData& top, const CellNameSet& hierarchical_cells) {
  TopSizes sizes;
  sizes.block_offsets.reserve(top.instances.size() / kPlaceBlock + 1);
  std::string_view cell;
  std::size_t cell_ports = 0;
  for (std::size_t i = 0; i < top.instances.size(); ++i) {
    const GdsInstanceRef& inst = top.instances[i];
    if (i % kPlaceBlock == 0) sizes.block_offsets.push_back(sizes.ports);
    // Placements of one cell come in runs: look the cell up once per run.
    if (i == 0 || inst.cell_name != cell) {
      const auto* raw = layout.get_cell_ports(inst.cell_name);
      cell_ports = raw ? raw->size() : 0;
      cell = inst.cell_name;
      if (!hierarchical_cells.empty() && hierarchical_cells.contains(simplify_cell_name(cell))) sizes.flattens = true;
    }
    sizes.ports += cell_ports;
  }
  return sizes;
}

// The instance map of the top cell's placements when none is flattened, in placement order (a
// repeated name keeps its first slot and takes the last placement), and the positions recorded;
// the port list is left to place_top_ports.
void index_top_instances(ExtractionAccumulator& acc, const GdsData& layout, const GdsCellData& top) {
  std::string_view cell;
  std::string component;
  const std::vector<RawPort>* raw_ports = nullptr;
  for (std::size_t i = 0; i < top.instances.size(); ++i) {
    const GdsInstanceRef& inst = top.instances[i];
    if (i == 0 || inst.cell_name != cell) {
      component = simplify_cell_name(inst.cell_name);
      raw_ports = layout.get_cell_ports(inst.cell_name);
      cell = inst.cell_name;
    }
    add_instance(acc, inst.name, inst.cell_name, component, {inst.x, inst.y, inst.rotation, inst.mirror}, raw_ports,
                 layout.dbu_um, Residual{}, false);
  }
}

// The ports of the top cell's placements when none is flattened, into `ports` sized beforehand, in
// blocks on `workers` threads: the sizing pass knows where each block's ports start. `owners`
// (sized alike) receives each port's placement index.
void place_top_ports(RawPortList& ports, std::vector<std::uint32_t>& owners, const GdsData& layout,
                     const GdsCellData& top, const TopSizes& sizes, std::size_t workers) {
  const auto& instances = top.instances;
  parallel_for(sizes.block_offsets.size(), workers, [&](std::size_t block) {
    const std::size_t first = block * kPlaceBlock;
    const std::size_t last = std::min(instances.size(), first + kPlaceBlock);
    std::size_t at = sizes.block_offsets[block];
    std::string_view cell;
    const std::vector<RawPort>* raw_ports = nullptr;
    for (std::size_t i = first; i < last; ++i) {
      const GdsInstanceRef& inst = instances[i];
      if (i == first || inst.cell_name != cell) {
        raw_ports = layout.get_cell_ports(inst.cell_name);
        cell = inst.cell_name;
      }
      if (!raw_ports) continue;
      const InstanceTransform transform{inst.x, inst.y, inst.rotation, inst.mirror};
      const Rotation rotation(transform.rotation, transform.mirror);
      for (const RawPort& raw : *raw_ports) {
        owners[at] = static_cast<std::uint32_t>(i);
        ports[at++] = {inst.name, place_raw(raw, transform, rotation, layout.dbu_um)};
      }
    }
  });
}

// Cells being flattened on the current path, to stop a cell that contains itself.
struct FlattenState {
  std::vector<std::string_view> path;
  std::uint64_t placed = 0;
  std::uint64_t max_instances = kDefaultMaxInstances;
  const CellRenamings* renamings = nullptr;
};

// How many instances flattening places, counted per distinct cell before anything is built: nested
// arrays multiply, so a layout of a few kilobytes can ask for billions. Counts saturate.
struct FlattenCount {
  const GdsData& layout;
  const CellNameSet& hierarchical_cells;
  std::unordered_map<std::string_view, std::uint64_t> done;  // cell -> instances its flattening places
  std::vector<std::string_view> path;
  std::unordered_map<std::string_view, const GdsCellData*> looked_up;

  // The flattened cell behind a placement, or null when the placement stays one instance.
  const GdsCellData* flattened(std::string_view cell_name) {
    auto [it, added] = looked_up.try_emplace(cell_name, nullptr);
    if (added && hierarchical_cells.contains(simplify_cell_name(cell_name))) it->second = layout.get_cell(cell_name);
    return it->second;
  }

  // What flatten() places for cell `cell_name`: every instance, and the contents of those it
  // flattens in turn. A cell that contains itself or lies too deep counts nothing more here:
  // flatten() reports it.
  std::uint64_t of_cell(std::string_view cell_name, const GdsCellData& cell) {
    if (const auto found = done.find(cell_name); found != done.end()) return found->second;
    if (std::ranges::find(path, cell_name) != path.end() || path.size() >= kMaxFlattenDepth) return 0;
    path.push_back(cell_name);
    std::uint64_t count = 0;
    for (const GdsInstanceRef& inst : cell.instances) {
      count = saturating_add(count, 1);
      if (const GdsCellData* sub = flattened(inst.cell_name)) count = saturating_add(count, of_cell(inst.cell_name, *sub));
    }
    path.pop_back();
    done.emplace(cell_name, count);
    return count;
  }
};

// Refuses, before anything is built, an extraction of `cell` that would place more than the limit:
// the top cell's own instances, plus everything flattened below those of hierarchical cells.
Result<void> check_flattened_size(const GdsData& layout, std::string_view cell_name, const GdsCellData& cell,
                                  const CellNameSet& hierarchical_cells, std::uint64_t max_instances) {
  if (hierarchical_cells.empty() && cell.instances.size() <= max_instances) return {};
  FlattenCount counter{layout, hierarchical_cells, {}, {std::string_view(cell_name)}, {}};
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
  const GdsInstanceRef* largest_instance = nullptr;
  for (const GdsInstanceRef& inst : cell.instances) {
    const GdsCellData* sub = counter.flattened(inst.cell_name);
    const std::uint64_t count = sub ? counter.of_cell(inst.cell_name, *sub) : 1;
    total = saturating_add(total, count);
    if (count > largest) {
      largest = count;
      largest_instance = &inst;
    }
  }
  if (total <= max_instances) return {};
  const std::string where = layout.path.empty() ? std::string() : " of '" + layout.path + "'";
  std::string text = "flattening cell '" + serde::excerpt(cell_name) + "'" + where + " places " +
                     std::to_string(total) + " instances";
  if (largest_instance) {
    text += " (instance '" + serde::excerpt(largest_instance->name) + "' of cell '" +
            serde::excerpt(largest_instance->cell_name) + "' alone " + std::to_string(largest) + ")";
  }
  return std::unexpected(GdsError{text + ", " + instance_limit_text(max_instances)});
}

Result<void> flatten(const GdsData& layout, std::string_view cell_name, std::string_view prefix,
                     const InstanceTransform& transform, const Residual& residual,
                     const CellNameSet& hierarchical_cells, ExtractionAccumulator& acc, FlattenState& state) {
  const GdsCellData* cell = layout.get_cell(cell_name);
  if (!cell) return {};
  if (std::ranges::find(state.path, cell_name) != state.path.end()) {
    return std::unexpected(GdsError{"cell '" + serde::excerpt(cell_name) + "' contains itself (reached as instance '" +
                                    serde::excerpt(prefix) + "')"});
  }
  if (state.path.size() >= kMaxFlattenDepth) {
    return std::unexpected(GdsError{"cells nested more than " + std::to_string(kMaxFlattenDepth) +
                                    " levels deep (at instance '" + serde::excerpt(prefix) + "')"});
  }
  state.path.push_back(cell_name);

  const Rotation rotation(transform.rotation, transform.mirror);
  const bool exact = !on_right_angle(transform.rotation) || !residual.empty();
  const InstanceRenaming* renaming = renaming_of(state.renamings, cell_name);
  std::string flat_name;
  for (const GdsInstanceRef& inst : cell->instances) {
    poll_interrupt();
    // check_flattened_size has bounded this already; this guards what it cannot see (cycles).
    if (++state.placed > state.max_instances) {
      return std::unexpected(GdsError{"flattening places " + instance_limit_text(state.max_instances) +
                                      " (at instance '" + serde::excerpt(prefix) + "')"});
    }
    assign_hierarchical_name(flat_name, prefix, renamed(renaming, inst.name));
    InstanceTransform composed = compose(transform, {inst.x, inst.y, inst.rotation, inst.mirror});
    Residual rest;
    if (exact) {
      const auto [x, y] = rotation.apply_exact(static_cast<double>(inst.x), static_cast<double>(inst.y));
      rest.x = split(x + static_cast<double>(transform.x) + residual.x, composed.x);
      rest.y = split(y + static_cast<double>(transform.y) + residual.y, composed.y);
    }

    std::string component = simplify_cell_name(inst.cell_name);
    if (hierarchical_cells.contains(component)) {
      if (auto done = flatten(layout, inst.cell_name, flat_name, composed, rest, hierarchical_cells, acc, state);
          !done) {
        return done;
      }
      continue;
    }
    add_instance(acc, acc.names.add(flat_name), inst.cell_name, component, composed,
                 layout.get_cell_ports(inst.cell_name), layout.dbu_um, rest);
  }
  state.path.pop_back();
  return {};
}

// Instance ports by view, for membership tests against net endpoints and exposed ports: open
// addressing over (hash, view) pairs, sized once for the endpoints it will hold.
using PortRef = std::pair<std::string_view, std::string_view>;

std::uint64_t hash_ref(std::string_view instance, std::string_view port) {
  return hash_finish(hash_combine(std::hash<std::string_view>{}(instance), std::hash<std::string_view>{}(port)));
}

struct PortRefSet {
  struct Slot {
    std::uint64_t hash = 0;
    PortRef ref;
    bool used = false;
  };
  std::vector<Slot> slots;
  std::size_t mask = 0;

  explicit PortRefSet(std::size_t capacity)
      : slots(std::bit_ceil(std::max<std::size_t>(16, 2 * capacity))), mask(slots.size() - 1) {}

  // Callers never add more than the capacity they gave, so a free slot always exists.
  void add(std::string_view instance, std::string_view port) {
    const std::uint64_t h = hash_ref(instance, port);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (!slot.used) {
        slot = Slot{h, {instance, port}, true};
        return;
      }
      if (slot.hash == h && slot.ref.first == instance && slot.ref.second == port) return;
    }
  }
  bool contains(std::string_view instance, std::string_view port) const {
    const std::uint64_t h = hash_ref(instance, port);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (!slot.used) return false;
      if (slot.hash == h && slot.ref.first == instance && slot.ref.second == port) return true;
    }
  }
};

void add_endpoints(PortRefSet& set, const std::vector<pm::Net>& nets) {
  for (const pm::Net& net : nets) {
    set.add(net.p1.instance, net.p1.port);
    set.add(net.p2.instance, net.p2.port);
  }
}

// The rows a cell's neighbourhood spans: one either side, where the 64-bit range has them.
std::pair<std::int64_t, std::int64_t> neighbour_rows(std::int64_t row) {
  return {row == std::numeric_limits<std::int64_t>::min() ? row : row - 1,
          row == std::numeric_limits<std::int64_t>::max() ? row : row + 1};
}

// Whether two ports of the list connect: other instances, coinciding within the tolerance, facing,
// and of the same type where both have one (of any type with `any_type`).
template <class P>
bool connects(const std::pair<std::string_view, P>& a, const std::pair<std::string_view, P>& b, std::int64_t tolerance,
              bool any_type) {
  const auto& [instance_a, port_a] = a;
  const auto& [instance_b, port_b] = b;
  if (instance_a == instance_b) return false;
  if (!within(port_a.x - port_b.x, tolerance) || !within(port_a.y - port_b.y, tolerance)) return false;
  if (!facing(port_a, port_b)) return false;
  const auto& type_a = type_of(port_a);
  const auto& type_b = type_of(port_b);
  return any_type || !(type_a && type_b && *type_a != *type_b);
}

// A connected pair of ports, b < j, and the neighbour cell of b's cell that j lies in: 3 * column +
// row, each 0..2.
// [first, last) ordered by each item's key(item) word, stably (items of one key keep their order):
// least significant digit first, eleven bits a pass, leaving out the digits that every item shares
// (a layout's keys span far fewer than 2^64 values). `room` holds as many items.
template <class T, class Key>
void radix_sort(T* first, T* last, T* room, Key key) {
  constexpr unsigned kBits = 11;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  const std::size_t count = static_cast<std::size_t>(last - first);
  if (count < 2) return;
  std::uint64_t any = 0, every = ~std::uint64_t{0};
  for (std::size_t i = 0; i < count; ++i) {
    any |= key(first[i]);
    every &= key(first[i]);
  }
  const std::uint64_t varying = any ^ every;
  std::vector<std::size_t> offsets(kMask + 1);
  T* from = first;
  T* to = room;
  for (unsigned shift = 0; shift < 64; shift += kBits) {
    if (((varying >> shift) & kMask) == 0) continue;
    std::fill(offsets.begin(), offsets.end(), 0);
    for (std::size_t i = 0; i < count; ++i) ++offsets[(key(from[i]) >> shift) & kMask];
    std::size_t at = 0;
    for (std::size_t& offset : offsets) at += std::exchange(offset, at);
    for (std::size_t i = 0; i < count; ++i) to[offsets[(key(from[i]) >> shift) & kMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + count, first);
}

struct ConnectedPair {
  std::size_t b;
  std::size_t j;
  std::uint32_t rank;
};

// Net order: by b, then j in PortIndex::candidates order around b (columns outer, rows inner,
// ascending within a cell). A strict order: no two pairs compare equal.
bool in_net_order(const ConnectedPair& p, const ConnectedPair& q) {
  if (p.b != q.b) return p.b < q.b;
  if (p.rank != q.rank) return p.rank < q.rank;
  return p.j < q.j;
}

// The pairs put in net order. Below 2^30 ports a pair packs into one word (b, rank, j from the
// top) whose order is net order, and the words are sorted by radix.
void sort_in_net_order(std::vector<ConnectedPair>& found, std::size_t port_count) {
  constexpr unsigned kIndexBits = 30;
  if (port_count >= (std::size_t{1} << kIndexBits)) {
    std::sort(found.begin(), found.end(), in_net_order);
    return;
  }
  std::vector<std::uint64_t> words(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    words[i] = std::uint64_t{found[i].b} << (kIndexBits + 4) | std::uint64_t{found[i].rank} << kIndexBits | found[i].j;
  std::vector<std::uint64_t> room(found.size());
  radix_sort(words.data(), words.data() + words.size(), room.data(), [](std::uint64_t word) { return word; });
  constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
  for (std::size_t i = 0; i < found.size(); ++i)
    found[i] = ConnectedPair{static_cast<std::size_t>(words[i] >> (kIndexBits + 4)),
                             static_cast<std::size_t>(words[i] & kIndexMask),
                             static_cast<std::uint32_t>((words[i] >> kIndexBits) & 15)};
}

// How a sweep ended: over every cell, or stopped once more than max_pairs candidate pairs were
// examined or more than max_nets pairs found.
enum class SweepEnd { Done, TooManyPairs, TooManyNets };

struct Sweep {
  std::vector<ConnectedPair> found;  // in sweep order
  std::size_t pairs = 0;             // candidate pairs examined
  SweepEnd end = SweepEnd::Done;
};

// The pairs of ports in grid cells [first, last) and their neighbours, in one pass over the sorted
// cells with a forward-only cursor per neighbouring column, so memory is read in order instead of
// probing nine cells per port. A cursor starts where the first cell's range begins, just where a
// sweep from cell 0 would have brought it, so pieces of the range swept apart find what one sweep
// finds, in the same order.
template <class List>
Sweep sweep(const List& ports, const PortIndex& index, std::int64_t tolerance, std::size_t max_pairs,
            std::size_t max_nets, bool any_type, std::size_t first, std::size_t last) {
  Sweep result;
  const auto& cells = index.cells;
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::size_t cursor[3] = {0, 0, 0};  // per column offset: the first cell not below its range
  if (first < last) {
    const auto [column, row] = cells[first].key;
    const std::int64_t low_row = neighbour_rows(row).first;
    for (int dx = -1; dx <= 1; ++dx) {
      std::int64_t neighbour_column = 0;
      if (__builtin_add_overflow(column, dx, &neighbour_column)) continue;
      cursor[dx + 1] = static_cast<std::size_t>(
          std::lower_bound(cells.begin(), cells.end(), PortIndex::Key{neighbour_column, low_row},
                           [](const PortIndex::Cell& c, const PortIndex::Key& key) { return c.key < key; }) -
          cells.begin());
    }
  }
  for (std::size_t c = first; c < last; ++c) {
    poll_interrupt();
    const auto [column, row] = cells[c].key;
    const auto [low_row, high_row] = neighbour_rows(row);
    Range ranges[3];
    for (int dx = -1; dx <= 1; ++dx) {
      std::int64_t neighbour_column = 0;
      if (__builtin_add_overflow(column, dx, &neighbour_column)) continue;  // past the range: no such column
      // The lower end only grows as the sweep advances, so the cursor never moves back.
      const PortIndex::Key low{neighbour_column, low_row};
      std::size_t& at = cursor[dx + 1];
      while (at < cells.size() && cells[at].key < low) ++at;
      std::size_t end = at;
      while (end < cells.size() && cells[end].key.first == neighbour_column && cells[end].key.second <= high_row) ++end;
      ranges[dx + 1] = {at, end};
    }
    const std::size_t* own = index.entries.data() + cells[c].offset;
    for (std::size_t i = 0; i < cells[c].count; ++i) {
      const std::size_t b = own[i];
      for (std::uint32_t x = 0; x < 3; ++x) {
        for (std::size_t k = ranges[x].begin; k < ranges[x].end; ++k) {
          const std::uint32_t rank = 3 * x + static_cast<std::uint32_t>(cells[k].key.second - row + 1);
          const std::size_t* theirs = index.entries.data() + cells[k].offset;
          for (std::size_t n = 0; n < cells[k].count; ++n) {
            const std::size_t j = theirs[n];
            if (j <= b) continue;
            if (++result.pairs > max_pairs) {
              result.end = SweepEnd::TooManyPairs;
              return result;
            }
            if (!connects(ports[b], ports[j], tolerance, any_type)) continue;
            result.found.push_back(ConnectedPair{b, j, rank});
            if (result.found.size() > max_nets) {
              result.end = SweepEnd::TooManyNets;
              return result;
            }
          }
        }
      }
    }
  }
  return result;
}

// The connected pairs of the list, in net order; or, when more than `max_pairs` candidate pairs
// had to be examined or more than `max_nets` pairs connect, the limit met first in sweep order
// (and, past max_nets, the pairs found until then), so a stack of ports cannot fill memory with
// pairs first.
//
// On several threads each sweeps a share of the grid cells and puts its pairs in net order; the
// shares are merged. A share that meets a limit on its own, or shares that meet one together, are
// swept again on one thread: only that sweep tells which limit comes first.
template <class List>
Sweep connect(const List& ports, const PortIndex& index, std::int64_t tolerance, std::size_t max_pairs,
              std::size_t max_nets, bool any_type, std::size_t workers) {
  const std::size_t cell_count = index.cells.size();
  if (workers == 0) workers = default_workers();
  // Shares of about equal port counts; a few ports are not worth a thread.
  const std::size_t shares = index.entries.size() < 4096 ? 1 : std::min<std::size_t>(workers, cell_count);
  std::vector<Sweep> parts(std::max<std::size_t>(1, shares));
  if (shares > 1) {
    std::vector<std::size_t> bounds(shares + 1, cell_count);
    bounds[0] = 0;
    for (std::size_t s = 1; s < shares; ++s) {
      const std::size_t target = index.entries.size() * s / shares;
      bounds[s] = static_cast<std::size_t>(
          std::partition_point(index.cells.begin(), index.cells.end(),
                               [&](const PortIndex::Cell& c) { return c.offset < target; }) -
          index.cells.begin());
    }
    parallel_for(shares, workers, [&](std::size_t s) {
      parts[s] = sweep(ports, index, tolerance, max_pairs, max_nets, any_type, bounds[s], bounds[s + 1]);
      if (parts[s].end == SweepEnd::Done) sort_in_net_order(parts[s].found, ports.size());
    });
    std::size_t pairs = 0;
    std::size_t found = 0;
    bool limited = false;
    for (const Sweep& part : parts) {
      pairs += part.pairs;
      found += part.found.size();
      limited = limited || part.end != SweepEnd::Done;
    }
    if (!limited && pairs <= max_pairs && found <= max_nets) {
      Sweep merged;
      merged.pairs = pairs;
      merged.found = std::move(parts[0].found);
      for (std::size_t s = 1; s < parts.size(); ++s) {
        std::vector<ConnectedPair> both(merged.found.size() + parts[s].found.size());
        std::merge(merged.found.begin(), merged.found.end(), parts[s].found.begin(), parts[s].found.end(),
                   both.begin(), in_net_order);
        merged.found = std::move(both);
        std::vector<ConnectedPair>().swap(parts[s].found);
      }
      return merged;
    }
    parts.assign(1, Sweep{});
  }
  Sweep& whole = parts[0];
  whole = sweep(ports, index, tolerance, max_pairs, max_nets, any_type, 0, cell_count);
  if (whole.end == SweepEnd::Done) sort_in_net_order(whole.found, ports.size());
  return std::move(whole);
}

// Top port name -> index of the exposed port; the last unconnected match in candidate order wins.
template <class List, class IsConnected>
pm::StringMap<std::size_t> expose(std::span<const RawPort> top_ports, const List& ports, const PortIndex& index,
                                  double dbu_um, std::int64_t tolerance, IsConnected&& connected) {
  pm::StringMap<std::size_t> exposed;
  std::vector<std::size_t> candidates;
  for (const RawPort& raw : top_ports) {
    const double x = raw.all_angle ? raw.all_angle->x_um : static_cast<double>(raw.x) * dbu_um;
    const double y = raw.all_angle ? raw.all_angle->y_um : static_cast<double>(raw.y) * dbu_um;
    candidates.clear();
    index.candidates(to_nm(x), to_nm(y), candidates);
    for (const std::size_t j : candidates) {
      const auto& port = ports[j].second;
      if (!within(x - port.x, tolerance) || !within(y - port.y, tolerance)) continue;
      if (connected(j)) continue;
      exposed.insert_or_assign(raw.name, j);
    }
  }
  return exposed;
}

template <class List>
pm::StringMap<pm::InstancePort> exposed_targets(const pm::StringMap<std::size_t>& exposed, const List& ports) {
  pm::StringMap<pm::InstancePort> targets;
  targets.reserve(exposed.size());
  for (const auto& [name, j] : exposed) {
    targets.insert_or_assign(name, pm::InstancePort{std::string(ports[j].first), std::string(name_of(ports[j].second))});
  }
  return targets;
}

template <class List>
pm::StringMap<pm::InstancePort> top_ports_of(std::span<const RawPort> top_ports, const List& ports,
                                             const PortIndex& index, double dbu_um, const std::vector<pm::Net>& nets,
                                             std::int64_t tolerance) {
  PortRefSet connected(2 * nets.size());
  add_endpoints(connected, nets);
  const auto exposed = expose(top_ports, ports, index, dbu_um, tolerance, [&](std::size_t j) {
    return connected.contains(ports[j].first, name_of(ports[j].second));
  });
  return exposed_targets(exposed, ports);
}

template <class List>
std::vector<pm::InstancePort> open_ports_of(const List& ports, const std::vector<pm::Net>& nets,
                                            const pm::StringMap<pm::InstancePort>& top_ports) {
  PortRefSet used(2 * nets.size() + top_ports.size());
  add_endpoints(used, nets);
  for (const auto& [name, target] : top_ports) used.add(target.instance, target.port);
  std::vector<pm::InstancePort> open;
  for (const auto& [instance, port] : ports) {
    const std::string_view name = name_of(port);
    if (!used.contains(instance, name)) open.push_back(pm::InstancePort{std::string(instance), std::string(name)});
  }
  return open;
}

// Positions in whole nanometres, as the port index keeps them; chunks of ports on `workers` threads.
template <class List>
std::vector<PortIndex::Key> positions_nm(const List& ports, std::size_t workers = 1) {
  std::vector<PortIndex::Key> positions;
  reserve_huge(positions, ports.size());
  positions.resize(ports.size());
  for_chunks(
      ports.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) positions[i] = {to_nm(ports[i].second.x), to_nm(ports[i].second.y)};
      },
      workers);
  return positions;
}

// Whether no cell lists one port name twice: together with distinct instance names, every
// (instance, port) then names exactly one entry of the port list.
bool port_names_unique(const GdsData& layout) {
  std::unordered_set<std::string_view> seen;
  for (const auto& [cell, ports] : layout.cell_ports) {
    seen.clear();
    for (const RawPort& port : ports) {
      if (!seen.insert(port.name).second) return false;
    }
  }
  return true;
}

Result<ExtractionResult> extract(GdsData layout, std::int64_t tolerance, const CellNameSet& hierarchical_cells,
                                 PositionRecording recording, const CellRenamings& renamings,
                                 std::uint64_t max_instances, const ExtractionDetails& details, std::size_t workers) {
  const auto top_name = layout.top_cell_name();
  if (!top_name) return std::unexpected(CellNotFound{"No cells found in GDS"});
  const GdsCellData* top = layout.get_cell(*top_name);
  if (!top) return std::unexpected(CellNotFound{std::string(*top_name)});
  if (auto fits = check_flattened_size(layout, *top_name, *top, hierarchical_cells, max_instances); !fits)
    return std::unexpected(fits.error());
  if (workers == 0) workers = default_workers();

  StageProfile profile("extract");
  ExtractionAccumulator acc;
  acc.recording = recording;
  acc.details = details;
  acc.instances.reserve(top->instances.size());
  if (recording != PositionRecording::None) acc.instance_positions.reserve(top->instances.size());
  // Sized up front: growing the port list and the position map is a large share of the work.
  const TopSizes sizes = size_top(layout, *top, hierarchical_cells);
  if (recording == PositionRecording::InstancesAndPorts) acc.port_positions.reserve(sizes.ports);

  // Every pair of facing ports stacked at one point is a net, so a few bytes of layout could ask
  // for a quadratic number of them, and of pairs to examine. A real layout has about one net per
  // two ports and a handful of ports near each one.
  const auto max_nets = [&] { return 8 * acc.ports.size() + (std::size_t{1} << 20); };
  const auto max_pairs = [&] { return 64 * acc.ports.size() + (std::size_t{1} << 24); };
  std::optional<PortIndex> index;
  Sweep connected;
  // What follows the port list: nothing of it reads the instance map.
  const auto locate = [&] {
    profile.lap("place");
    index.emplace(PortIndex::of_positions(positions_nm(acc.ports, workers), tolerance, workers));
    profile.lap("index");
    connected = connect(acc.ports, *index, tolerance, max_pairs(), max_nets(), acc.details.join_any_port_type, workers);
  };
  // Each listed port's placement index, when nothing is flattened (else empty).
  std::vector<std::uint32_t> owners;
  // The top's instance map (hashing a million names) is built beside all the rest, and joined once
  // the nets are made (nothing before reads it).
  std::optional<Background<bool>> instance_map;
  if (!sizes.flattens) {
    reserve_huge(acc.ports, sizes.ports);
    acc.ports.resize(sizes.ports);
    reserve_huge(owners, sizes.ports);
    owners.resize(sizes.ports);
    const auto list_and_locate = [&] {
      place_top_ports(acc.ports, owners, layout, *top, sizes, workers);
      locate();
    };
    if (workers > 1) {
      instance_map.emplace(std::function<bool()>([&] {
        index_top_instances(acc, layout, *top);
        return true;
      }));
      list_and_locate();
    } else {
      index_top_instances(acc, layout, *top);
      list_and_locate();
    }
  } else {
    acc.ports.reserve(sizes.ports);
    FlattenState state;
    state.path.push_back(*top_name);
    state.renamings = &renamings;
    state.max_instances = max_instances;
    const InstanceRenaming* top_renaming = renaming_of(&renamings, *top_name);
    // Placements of one cell come in runs: keep the last cell's component and ports.
    std::string_view last_cell;
    std::string component;
    const std::vector<RawPort>* raw_ports = nullptr;
    bool first = true;
    for (const GdsInstanceRef& inst : top->instances) {
      if (first || inst.cell_name != last_cell) {
        component = simplify_cell_name(inst.cell_name);
        raw_ports = layout.get_cell_ports(inst.cell_name);
        last_cell = inst.cell_name;
        first = false;
      }
      const InstanceTransform transform{inst.x, inst.y, inst.rotation, inst.mirror};
      if (hierarchical_cells.contains(component)) {
        auto done = flatten(layout, inst.cell_name, renamed(top_renaming, inst.name), transform, Residual{},
                            hierarchical_cells, acc, state);
        if (!done) return std::unexpected(done.error());
        continue;
      }
      add_instance(acc, inst.name, inst.cell_name, component, transform, raw_ports, layout.dbu_um);
    }
    locate();
  }

  const std::vector<RawPort>* own_ports = layout.get_cell_ports(*top_name);
  std::vector<pm::Net> nets;
  pm::StringMap<pm::InstancePort> top_ports;
  std::vector<pm::InstancePort> open_ports;
  std::vector<char> used;
  std::vector<std::array<const RawPort*, 2>> net_raw_ports;
  std::vector<std::array<std::uint32_t, 2>> net_instances;
  bool by_index = false;
  {
    if (connected.end != SweepEnd::Done) {
      const bool too_many = connected.end == SweepEnd::TooManyNets;
      return std::unexpected(GdsError{"too many ports coincide: " + std::to_string(acc.ports.size()) + " ports ask for " +
                                      (too_many ? "more than " + std::to_string(max_nets()) + " connections"
                                                : "more than " + std::to_string(max_pairs()) + " comparisons") +
                                      " within the tolerance of " + std::to_string(tolerance) + " nm"});
    }
    const auto& found = connected.found;
    reserve_huge(nets, found.size());
    nets.resize(found.size());
    if (acc.details.net_port_facts) net_raw_ports.resize(found.size());
    for_chunks(
        found.size(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t k = begin; k < end; ++k) {
            const auto [b, j, rank] = found[k];
            const RawPort& raw_b = *acc.ports[b].second.raw;
            const RawPort& raw_j = *acc.ports[j].second.raw;
            nets[k] = pm::Net{{std::string(acc.ports[b].first), raw_b.name}, {std::string(acc.ports[j].first), raw_j.name}};
            if (acc.details.net_port_facts) net_raw_ports[k] = {&raw_b, &raw_j};
          }
        },
        workers);
    if (instance_map) instance_map->get();
    // With distinct instance names and port names, each instance port is one list entry: net ends
    // and exposed ports are then tracked by index instead of being looked up by name.
    by_index = acc.placed == acc.instances.size() && port_names_unique(layout);
    if (by_index) {
      acc.port_positions.mark_distinct();
      used.assign(acc.ports.size(), 0);
      for (const auto& [b, j, rank] : found) used[b] = used[j] = 1;
      // Nothing flattened: a placement's index is its instance's slot.
      if (!owners.empty() && top->instances.size() <= UINT32_MAX) {
        net_instances.resize(found.size());
        for_chunks(
            found.size(),
            [&](std::size_t begin, std::size_t end) {
              for (std::size_t k = begin; k < end; ++k) net_instances[k] = {owners[found[k].b], owners[found[k].j]};
            },
            workers);
      }
    }
  }
  profile.lap("connect");
  if (by_index) {
    if (own_ports) {
      const auto exposed =
          expose(*own_ports, acc.ports, *index, layout.dbu_um, tolerance, [&](std::size_t j) { return used[j] != 0; });
      for (const auto& [name, j] : exposed) used[j] = 1;
      top_ports = exposed_targets(exposed, acc.ports);
    }
    // Chunks of the list on the threads, joined in list order.
    if (acc.details.open_ports) {
      open_ports = in_chunks<pm::InstancePort>(
          acc.ports.size(),
          [&](std::size_t begin, std::size_t end, std::vector<pm::InstancePort>& out) {
            for (std::size_t i = begin; i < end; ++i)
              if (!used[i]) out.push_back(pm::InstancePort{std::string(acc.ports[i].first), acc.ports[i].second.raw->name});
          },
          workers);
    }
  } else {
    if (own_ports) top_ports = top_ports_of(*own_ports, acc.ports, *index, layout.dbu_um, nets, tolerance);
    if (acc.details.open_ports) open_ports = open_ports_of(acc.ports, nets, top_ports);
  }

  profile.lap("open");
  ExtractionResult result;
  result.netlist.instances = std::move(acc.instances);
  result.netlist.nets = std::move(nets);
  result.netlist.ports = std::move(top_ports);
  result.open_ports = std::move(open_ports);
  result.port_positions = std::move(acc.port_positions);
  result.instance_positions = std::move(acc.instance_positions);
  result.instance_cells = std::move(acc.instance_cells);
  result.net_raw_ports = std::move(net_raw_ports);
  result.net_instances = std::move(net_instances);
  result.gds = std::move(layout);
  return result;
}

}  // namespace

std::int64_t to_nm(double micrometres) { return round_saturating(micrometres * 1000.0); }

PortFacts port_facts(const RawPort& raw, double dbu_um) {
  return PortFacts{width_um(raw, dbu_um), raw.cross_section, raw.port_type};
}

InstancePosition instance_position(const ExtractionResult& extraction, std::string_view name) {
  const auto found = extraction.netlist.instances.find(name);
  if (found == extraction.netlist.instances.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - extraction.netlist.instances.begin());
  return index < extraction.instance_positions.size() ? extraction.instance_positions[index] : std::nullopt;
}

const InstanceRenaming* renaming_of(const CellRenamings* renamings, std::string_view cell_name) {
  if (!renamings || renamings->empty()) return nullptr;
  const auto found = renamings->find(cell_name);
  return found == renamings->end() ? nullptr : &found->second;
}

std::string_view renamed(const InstanceRenaming* renaming, std::string_view name) {
  if (!renaming) return name;
  const auto found = renaming->find(name);
  return found == renaming->end() ? name : std::string_view(found->second);
}

std::vector<Port> transform_ports(std::span<const RawPort> ports, const InstanceTransform& transform,
                                  double dbu_um) {
  const Rotation rotation(transform.rotation, transform.mirror);
  std::vector<Port> placed;
  placed.reserve(ports.size());
  for (const RawPort& raw : ports) placed.push_back(place_port(raw, transform, rotation, dbu_um));
  return placed;
}

PortIndex::PortIndex(const PortList& ports, std::int64_t tolerance)
    : PortIndex(of_positions(positions_nm(ports), tolerance)) {}

PortIndex PortIndex::of_positions(std::vector<Key> positions_nm, std::int64_t tolerance, std::size_t workers) {
  PortIndex index;
  index.positions = std::move(positions_nm);
  index.cell_size = tolerance >= 2 ? tolerance : 1;
  index.build(workers);
  return index;
}

namespace {

// items[0, count) made by fill(i) and sorted by `before`; with two shares, each half is made and
// sorted on a thread of its own and the halves are merged. `before` must be a strict order in
// which no two items are equal, so that the merge gives exactly the one sorted order.
// sort(first, last, room) puts [first, last) in that order, with as many items of room to use.
template <class T, class Fill, class Sort, class Before>
std::unique_ptr<T[]> sorted_in_shares(std::size_t count, std::size_t shares, Fill fill, Sort sort, Before before) {
  auto items = std::make_unique_for_overwrite<T[]>(count);
  // Each share's sorting room, then the merged halves.
  auto room = std::make_unique_for_overwrite<T[]>(count);
  advise_huge_pages(items.get(), count * sizeof(T));
  advise_huge_pages(room.get(), count * sizeof(T));
  const auto begin = [&](std::size_t s) { return count * s / shares; };
  parallel_for(shares, shares, [&](std::size_t s) {
    for (std::size_t i = begin(s); i < begin(s + 1); ++i) items[i] = fill(i);
    sort(items.get() + begin(s), items.get() + begin(s + 1), room.get() + begin(s));
  });
  if (shares < 2) return items;
  std::merge(items.get(), items.get() + begin(1), items.get() + begin(1), items.get() + count, room.get(), before);
  return room;
}


}  // namespace

void PortIndex::build(std::size_t workers) {
  const std::size_t count = positions.size();
  if (workers == 0) workers = default_workers();
  // Two shares of consecutive indices; a few ports are not worth a thread.
  const std::size_t shares = count < 8192 ? 1 : std::min<std::size_t>(workers, 2);
  // The grid cell of each port: with cells of 1 nm, its position.
  std::vector<Key> grid;
  if (cell_size != 1) {
    grid.resize(count);
    parallel_for(shares, shares, [&](std::size_t s) {
      for (std::size_t i = count * s / shares; i < count * (s + 1) / shares; ++i)
        grid[i] = cell_of(positions[i].first, positions[i].second);
    });
  }
  const std::vector<Key>& cell_keys = cell_size == 1 ? positions : grid;
  reserve_huge(entries, count);
  reserve_huge(cells, count);  // at most one cell a port: never grown through copies
  entries.resize(count);
  const auto record = [&](std::size_t k, const Key& key, std::size_t index) {
    if (cells.empty() || cells.back().key != key) cells.push_back(Cell{key, k, 0});
    ++cells.back().count;
    entries[k] = index;
  };

  // Sorted by cell, and by index within a cell. Where the cells span less than 2^32 columns and
  // rows, as any real layout's do, a cell packs into one word: the sort then compares two words
  // instead of three and moves two thirds of the bytes.
  std::int64_t min_column = 0, max_column = 0, min_row = 0, max_row = 0;
  if (count != 0) {
    min_column = max_column = cell_keys[0].first;
    min_row = max_row = cell_keys[0].second;
    for (const auto& [column, row] : cell_keys) {
      min_column = std::min(min_column, column);
      max_column = std::max(max_column, column);
      min_row = std::min(min_row, row);
      max_row = std::max(max_row, row);
    }
  }
  // Differences taken modulo 2^64: exact, since each maximum is at least its minimum.
  const auto span = [](std::int64_t low, std::int64_t high) {
    return static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  };
  if (span(min_column, max_column) <= 0xffffffffu && span(min_row, max_row) <= 0xffffffffu) {
    struct Packed {
      std::uint64_t cell;  // column offset above, row offset below
      std::size_t index;
    };
    const auto placed = sorted_in_shares<Packed>(
        count, shares,
        [&](std::size_t i) {
          const auto& [column, row] = cell_keys[i];
          return Packed{span(min_column, column) << 32 | span(min_row, row), i};
        },
        // Each share is made in index order, so a stable sort by cell is the order below.
        [](Packed* first, Packed* last, Packed* room) {
          radix_sort(first, last, room, [](const Packed& p) { return p.cell; });
        },
        [](const Packed& a, const Packed& b) { return a.cell != b.cell ? a.cell < b.cell : a.index < b.index; });
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t cell = placed[k].cell;
      record(k,
             Key{static_cast<std::int64_t>(static_cast<std::uint64_t>(min_column) + (cell >> 32)),
                 static_cast<std::int64_t>(static_cast<std::uint64_t>(min_row) + (cell & 0xffffffffu))},
             placed[k].index);
    }
    return;
  }
  struct Placed {
    Key cell;
    std::size_t index;
  };
  // Spelt out: the tuple comparison costs twice as much.
  const auto before = [](const Placed& a, const Placed& b) {
    if (a.cell.first != b.cell.first) return a.cell.first < b.cell.first;
    if (a.cell.second != b.cell.second) return a.cell.second < b.cell.second;
    return a.index < b.index;
  };
  const auto placed = sorted_in_shares<Placed>(
      count, shares, [&](std::size_t i) { return Placed{cell_keys[i], i}; },
      [&](Placed* first, Placed* last, Placed*) { std::sort(first, last, before); }, before);
  for (std::size_t k = 0; k < count; ++k) record(k, placed[k].cell, placed[k].index);
}

PortIndex::Key PortIndex::cell_of(std::int64_t x_nm, std::int64_t y_nm) const {
  const auto floor_div = [this](std::int64_t v) {
    const std::int64_t q = v / cell_size;
    return (v % cell_size < 0) ? q - 1 : q;
  };
  return {floor_div(x_nm), floor_div(y_nm)};
}

void PortIndex::candidates(std::int64_t x_nm, std::int64_t y_nm, std::vector<std::size_t>& out) const {
  const auto [column, row] = cell_of(x_nm, y_nm);
  const auto [low_row, high_row] = neighbour_rows(row);
  for (int dx = -1; dx <= 1; ++dx) {
    std::int64_t neighbour_column = 0;
    // Neighbours past the 64-bit range do not exist.
    if (__builtin_add_overflow(column, dx, &neighbour_column)) continue;
    auto cell = std::lower_bound(cells.begin(), cells.end(), Key{neighbour_column, low_row},
                                 [](const Cell& c, const Key& key) { return c.key < key; });
    for (; cell != cells.end() && cell->key.first == neighbour_column && cell->key.second <= high_row; ++cell) {
      out.insert(out.end(), entries.begin() + static_cast<std::ptrdiff_t>(cell->offset),
                 entries.begin() + static_cast<std::ptrdiff_t>(cell->offset + cell->count));
    }
  }
}

std::vector<pm::Net> find_connections(const PortList& ports, const PortIndex& index, std::int64_t tolerance,
                                     bool any_type, std::size_t workers) {
  constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  const Sweep connected = connect(ports, index, tolerance, kUnbounded, kUnbounded, any_type, workers);
  std::vector<pm::Net> nets;
  nets.reserve(connected.found.size());
  for (const auto& [b, j, rank] : connected.found) {
    nets.push_back(pm::Net{{std::string(ports[b].first), ports[b].second.name},
                           {std::string(ports[j].first), ports[j].second.name}});
  }
  return nets;
}

pm::StringMap<pm::InstancePort> find_top_ports(std::span<const RawPort> top_ports, const PortList& ports,
                                               const PortIndex& index, double dbu_um,
                                               const std::vector<pm::Net>& nets, std::int64_t tolerance) {
  return top_ports_of(top_ports, ports, index, dbu_um, nets, tolerance);
}

std::vector<pm::InstancePort> find_open_ports(const PortList& ports, const std::vector<pm::Net>& nets,
                                              const pm::StringMap<pm::InstancePort>& top_ports) {
  return open_ports_of(ports, nets, top_ports);
}

Result<ExtractionResult> extract_from_layout(GdsData layout, std::int64_t tolerance,
                                             const CellNameSet& hierarchical_cells, PositionRecording recording,
                                             const CellRenamings& renamings, std::uint64_t max_instances,
                                             const ExtractionDetails& details, std::size_t workers) {
  return extract(std::move(layout), tolerance, hierarchical_cells, recording, renamings, max_instances, details,
                 workers);
}

Result<ExtractionResult> extract_with_positions(const std::string& path, std::int64_t tolerance,
                                                const CellNameSet& hierarchical_cells, std::uint64_t max_instances) {
  auto layout = GdsData::load(path, max_instances);
  if (!layout) return std::unexpected(layout.error());
  return extract(std::move(*layout), tolerance, hierarchical_cells, PositionRecording::InstancesAndPorts, {}, max_instances,
                 {}, 0);
}

Result<ExtractedNetlist> extract_netlist_with_tolerance(const std::string& path, std::int64_t tolerance,
                                                        std::uint64_t max_instances) {
  auto layout = GdsData::load(path, max_instances);
  if (!layout) return std::unexpected(layout.error());
  ExtractionDetails details;
  details.open_ports = false;
  auto result = extract(std::move(*layout), tolerance, CellNameSet{}, PositionRecording::None, {}, max_instances, details, 0);
  if (!result) return std::unexpected(result.error());
  ExtractedNetlist netlist = std::move(result->netlist);
  free_in_background(std::move(*result));  // the layout's records
  return netlist;
}

}  // namespace kavro
