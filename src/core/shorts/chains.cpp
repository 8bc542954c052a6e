#include "core/shorts/chains.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <utility>

#include "base/cell_name.hpp"
#include "base/hierarchical_name.hpp"
#include "base/parallel.hpp"
#include "base/placement.hpp"
#include "netlist/two_port.hpp"

namespace kavro {

namespace {

LayerId layer_of(const GdsElement& e) { return {static_cast<std::int32_t>(e.layer), static_cast<std::int32_t>(e.datatype)}; }

PointList float_points(const GdsPoints& points) {
  PointList out;
  out.reserve(points.size());
  for (const GdsPoint p : points) out.emplace_back(static_cast<double>(p.x), static_cast<double>(p.y));
  return out;
}

// Names numbered in the order first met. Open addressing over one array of (hash, id) slots: for a
// million instance names, one probe run in one block of memory instead of a node per name.
struct DenseNames {
  struct Slot {
    std::size_t hash = 0;
    std::size_t id = kEmpty;
  };
  static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  std::vector<std::string_view> names;  // by id
  std::vector<Slot> slots;              // a power of two, at most half full

  explicit DenseNames(std::size_t expected) {
    names.reserve(expected);
    slots.resize(std::bit_ceil(std::max<std::size_t>(16, 2 * expected)));
  }

  std::size_t id_of(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.id == kEmpty) {
        slot = {hash, names.size()};
        names.push_back(name);
        if (2 * names.size() > slots.size()) grow();
        return names.size() - 1;
      }
      if (slot.hash == hash && names[slot.id] == name) return slot.id;
    }
  }

 private:
  void grow() {
    std::vector<Slot> old(2 * slots.size());
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id == kEmpty) continue;
      std::size_t i = slot.hash & mask;
      while (slots[i].id != kEmpty) i = (i + 1) & mask;
      slots[i] = slot;
    }
  }
};

}  // namespace

WorkingLayers WorkingLayers::of(const std::vector<LayerId>& short_layers,
                                const std::vector<LayerPair>& connected_layers) {
  WorkingLayers w;
  w.layers = short_layers;
  for (const auto& [a, b] : connected_layers) {
    w.layers.push_back(a);
    w.layers.push_back(b);
  }
  std::sort(w.layers.begin(), w.layers.end());
  w.layers.erase(std::unique(w.layers.begin(), w.layers.end()), w.layers.end());
  return w;
}

bool WorkingLayers::contains(LayerId layer) const { return std::binary_search(layers.begin(), layers.end(), layer); }

std::size_t ChainAssignment::add(std::string name, std::vector<pm::InstancePort> chain_ports) {
  names.push_back(std::move(name));
  ports.push_back(std::move(chain_ports));
  return names.size() - 1;
}

ChainAssignment assign_chains(const ExtractedNetlist& netlist, const ComponentPorts& port_table) {
  // Every instance mentioned anywhere gets a dense id: netlist order, then net ends, then port
  // targets. This id order is the order in which instances are considered below.
  DenseNames ids(netlist.instances.size() + netlist.ports.size());
  const std::vector<std::string_view>& names = ids.names;
  auto id_of = [&](std::string_view name) { return ids.id_of(name); };
  // The port list of each netlist instance whose component the table has (else null).
  std::vector<const std::vector<std::string>*> listed;
  listed.reserve(netlist.instances.size());
  for (const auto& [name, component] : netlist.instances) {
    id_of(name);
    auto entry = port_table.find(component);
    listed.push_back(entry == port_table.end() ? nullptr : &entry->second);
  }
  const std::size_t in_netlist = names.size();
  std::vector<std::pair<std::size_t, std::size_t>> net_ends;  // (id of p1, id of p2) per net
  net_ends.reserve(netlist.nets.size());
  for (const auto& net : netlist.nets) {
    const std::size_t a = id_of(net.p1.instance);
    net_ends.emplace_back(a, id_of(net.p2.instance));
  }
  std::vector<std::pair<std::size_t, std::string_view>> targets;  // (id, port) per top-level port
  for (const auto& [port, target] : netlist.ports) targets.emplace_back(id_of(target.instance), target.port);
  const std::size_t n = names.size();

  // Each instance's net ends in net order, and its top-level port targets, as slices of one list.
  struct Link {
    std::string_view own;
    std::size_t other;
    std::string_view other_port;
  };
  std::vector<std::size_t> link_start(n + 1, 0);
  for (const auto& [a, b] : net_ends) {
    ++link_start[a + 1];
    ++link_start[b + 1];
  }
  for (std::size_t i = 0; i < n; ++i) link_start[i + 1] += link_start[i];
  std::vector<Link> link_list(link_start[n]);
  {
    std::vector<std::size_t> fill(link_start.begin(), link_start.end() - 1);
    for (std::size_t k = 0; k < net_ends.size(); ++k) {
      const auto [a, b] = net_ends[k];
      const auto& net = netlist.nets[k];
      link_list[fill[a]++] = {net.p1.port, b, net.p2.port};
      link_list[fill[b]++] = {net.p2.port, a, net.p1.port};
    }
  }
  auto links = [&](std::size_t i) {
    return std::span<const Link>(link_list.data() + link_start[i], link_start[i + 1] - link_start[i]);
  };
  std::unordered_map<std::size_t, std::vector<std::string_view>> targets_of;
  for (const auto& [i, port] : targets) targets_of[i].push_back(port);

  // The ports an instance shows on nets and as port targets: first-seen order, no repeats.
  auto used = [&](std::size_t i, std::vector<std::string_view>& list) {
    list.clear();
    auto use = [&](std::string_view port) {
      if (std::find(list.begin(), list.end(), port) == list.end()) list.push_back(port);
    };
    for (const Link& l : links(i)) use(l.own);
    if (auto it = targets_of.find(i); it != targets_of.end()) {
      for (std::string_view port : it->second) use(port);
    }
  };

  // Port counts as count_instance_ports gives them (port_count: the table's list for listed
  // instances, else the distinct ports used; none used, no count), from the lists above instead of
  // a set of strings per instance. Names only nets or ports mention have none.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> count(n, kNone);
  {
    std::vector<std::string_view> list;
    for (std::size_t i = 0; i < in_netlist; ++i) {
      if (listed[i]) {
        count[i] = port_count(listed[i], 0);
        continue;
      }
      used(i, list);
      if (!list.empty()) count[i] = port_count(nullptr, list.size());
    }
  }
  auto two_port = [&](std::size_t i) { return is_two_port(count[i]); };

  auto used_ports = [&](std::size_t i) {
    std::vector<std::string_view> list;
    used(i, list);
    std::vector<pm::InstancePort> out;
    for (auto port : list) out.push_back({std::string(names[i]), std::string(port)});
    return out;
  };

  ChainAssignment chains;
  std::vector<std::size_t> chain(n, kNone);

  // Component chains.
  for (std::size_t i = 0; i < n; ++i) {
    if (count[i] == kNone || two_port(i)) continue;
    std::vector<pm::InstancePort> ports;
    if (i < in_netlist && listed[i]) {
      for (const auto& p : *listed[i]) ports.push_back({std::string(names[i]), p});
    } else {
      ports = used_ports(i);
    }
    chain[i] = chains.add(std::string(names[i]), std::move(ports));
  }

  // Route chains: runs of two-ports leading away from each component port.
  struct Step {
    std::size_t instance;
    std::string_view entry;  // the port the run comes in by
  };
  std::vector<bool> visited(n, false);
  std::vector<std::size_t> passed;
  for (std::size_t i = 0; i < n; ++i) {
    if (count[i] == kNone || two_port(i)) continue;
    for (const Link& start : links(i)) {
      if (!two_port(start.other) || visited[start.other]) continue;
      passed.clear();
      const ChainWalk<Step> walk = walk_two_port_chain(
          Step{start.other, start.other_port}, [&](const Step& step) { return two_port(step.instance); },
          [&](const Step& step) {
            if (visited[step.instance]) return false;
            visited[step.instance] = true;
            passed.push_back(step.instance);
            return true;
          },
          [&](const Step& step) -> std::optional<Step> {
            for (const Link& l : links(step.instance))
              if (l.own != step.entry) return Step{l.other, l.other_port};
            return std::nullopt;
          });
      const bool at_component = walk.end == ChainEnd::Reached;
      const std::size_t c = walk.at.instance;
      const std::string_view entry = walk.at.entry;
      if (passed.empty()) continue;
      std::string start_text = std::string(names[i]) + "," + std::string(start.own);
      std::vector<pm::InstancePort> ports{{std::string(names[i]), std::string(start.own)}};
      std::string end_text = "...";
      if (at_component) {
        end_text = std::string(names[c]) + "," + std::string(entry);
        ports.push_back({std::string(names[c]), std::string(entry)});
      }
      const std::size_t index = chains.add(start_text + " -> " + end_text, std::move(ports));
      for (std::size_t member : passed) chain[member] = index;
    }
  }

  // Two-ports on no run from a component: loops, or runs that touch no component.
  for (std::size_t i = 0; i < n; ++i) {
    if (two_port(i) && chain[i] == kNone) chain[i] = chains.add(std::string(names[i]), used_ports(i));
  }
  // Whatever is left: instances without ports of any kind (netlist instances have the first ids,
  // in the netlist's order).
  for (std::size_t i = 0; i < in_netlist; ++i) {
    if (chain[i] == kNone) chain[i] = chains.add(std::string(names[i]), {});
  }

  chains.chain_of.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (chain[i] != kNone) chains.chain_of.emplace(std::string(names[i]), chain[i]);
  }
  return chains;
}

const LayerPolygons& CellPolygonCache::extract_cell(const GdsData& gds, std::string_view cell_name,
                                                    const WorkingLayers& layers) {
  static const LayerPolygons kEmpty;
  if (auto it = cells.find(cell_name); it != cells.end()) return it->second;
  const GdsStructure* root = gds.library.find_structure(cell_name);
  if (!root) return kEmpty;

  // Depth-first without recursion (nesting may be deep); a reference waits until its cell is
  // cached, and one that leads back to a cell still open would be a cycle and is skipped.
  struct Frame {
    std::string_view name;
    GdsElementIterator it;
    GdsElementIterator end;
    LayerPolygons result;
  };
  std::vector<Frame> stack;
  std::unordered_set<std::string_view> open;
  auto push = [&](std::string_view name, const GdsStructure& s) {
    const GdsElementRange range = elements(s);
    stack.push_back({name, range.begin(), range.end(), {}});
    open.insert(name);
  };
  push(root->name, *root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.end) {
      open.erase(f.name);
      cells.emplace(std::string(f.name), std::move(f.result));
      stack.pop_back();
      continue;
    }
    const GdsElement& e = *f.it;
    if (e.kind == GdsElementKind::Boundary) {
      if (e.points.size() >= 3 && layers.contains(layer_of(e)) && stored_points + e.points.size() <= max_points) {
        stored_points += e.points.size();
        f.result[layer_of(e)].push_back(float_points(e.points));
      }
    } else if (e.kind == GdsElementKind::Sref) {
      auto child = cells.find(e.sname);
      if (child == cells.end()) {
        const GdsStructure* s = open.contains(e.sname) ? nullptr : gds.library.find_structure(e.sname);
        if (s) {
          push(s->name, *s);  // come back to this reference once the cell is cached
          continue;
        }
      } else {
        double angle = 0.0;
        bool mirror = false;
        if (e.transform) {
          angle = e.transform->angle.value_or(0.0);
          mirror = e.transform->reflection;
        }
        const Rotation rotation(angle, mirror);
        const double tx = e.points.empty() ? 0.0 : static_cast<double>(e.points[0].x);
        const double ty = e.points.empty() ? 0.0 : static_cast<double>(e.points[0].y);
        for (const auto& [layer, lists] : child->second) {
          auto& target = f.result[layer];
          for (const auto& list : lists) {
            if (stored_points + list.size() > max_points) break;
            stored_points += list.size();
            PointList moved;
            moved.reserve(list.size());
            for (const auto& [px, py] : list) {
              const auto [x, y] = rotation.apply_exact(px, py);
              moved.emplace_back(x + tx, y + ty);
            }
            target.push_back(std::move(moved));
          }
        }
      }
    }
    ++f.it;
  }
  return cells.find(cell_name)->second;
}

void add_polygons_to_chain(const LayerPolygons& polygons, const InstanceTransform& transform, std::size_t chain,
                           std::vector<ChainedPolygon>& out, double dbu_um) {
  const Rotation rotation(transform);
  const double tx = static_cast<double>(transform.x);
  const double ty = static_cast<double>(transform.y);
  for (const auto& [layer, lists] : polygons) {
    for (const auto& list : lists) {
      if (list.size() <= 2) continue;
      ChainedPolygon cp;
      cp.chain = chain;
      cp.layer = layer;
      cp.polygon.reserve(list.size() + 1);
      for (const auto& [px, py] : list) {
        const auto [x, y] = rotation.apply_exact(px, py);
        cp.polygon.emplace_back((x + tx) * dbu_um, (y + ty) * dbu_um);
      }
      if (cp.polygon.front() != cp.polygon.back()) cp.polygon.push_back(cp.polygon.front());
      cp.bbox = {cp.polygon[0].first, cp.polygon[0].second, cp.polygon[0].first, cp.polygon[0].second};
      for (const auto& [x, y] : cp.polygon) {
        cp.bbox[0] = std::min(cp.bbox[0], x);
        cp.bbox[1] = std::min(cp.bbox[1], y);
        cp.bbox[2] = std::max(cp.bbox[2], x);
        cp.bbox[3] = std::max(cp.bbox[3], y);
      }
      out.push_back(std::move(cp));
    }
  }
}

namespace {

// Whether a cell name simplifies to one of the flattened cells, remembered per name.
struct HierarchyTest {
  const CellNameSet& cells;
  std::unordered_map<std::string_view, bool> known;

  bool operator()(std::string_view cell_name) {
    if (cells.empty()) return false;
    auto [it, added] = known.try_emplace(cell_name, false);
    if (added) it->second = cells.contains(simplify_cell_name(cell_name));
    return it->second;
  }
};

// The chain of a placed instance: through the renaming when it has an entry.
const std::size_t* chain_for(const ChainContext& context, const ChainAssignment& chains, std::string_view name) {
  std::string_view key = name;
  if (!context.instance_mapping.empty()) {
    thread_local std::string lookup;  // the mapping wants a string: one buffer, not one per instance
    lookup.assign(name);
    if (auto m = context.instance_mapping.find(lookup); m != context.instance_mapping.end()) key = m->second;
  }
  auto it = chains.chain_of.find(key);
  return it == chains.chain_of.end() ? nullptr : &it->second;
}

// Receives each placed cell's polygons: (polygons, transform, chain).
using PlaceSink = std::function<void(const LayerPolygons&, const InstanceTransform&, std::size_t)>;

void place(const ChainContext& context, CellPolygonCache& cache, std::string_view cell_name,
           const InstanceTransform& transform, std::size_t chain, const PlaceSink& sink) {
  const LayerPolygons& polygons = cache.extract_cell(context.gds, cell_name, context.layers);
  if (!polygons.empty()) sink(polygons, transform, chain);
}

void walk_hierarchy(const ChainContext& context, const ChainAssignment& chains, CellPolygonCache& cache,
                    HierarchyTest& hierarchical, std::string_view cell_name, const std::string& prefix,
                    const InstanceTransform& transform, const PlaceSink& out) {
  // Without recursion; a cell that contains itself (directly or further down) is not entered again.
  struct Frame {
    const GdsCellData* cell;
    std::size_t next;
    std::string prefix;
    InstanceTransform transform;
    const InstanceRenaming* renaming;  // of the cell's instances, as the extraction named them
  };
  const GdsCellData* root = context.gds.get_cell(cell_name);
  if (!root) return;
  std::vector<Frame> stack{{root, 0, prefix, transform, renaming_of(context.cell_renamings, root->name)}};
  std::unordered_set<std::string_view> open{root->name};
  std::size_t walked = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.cell->instances.size() || walked >= context.max_placements) {
      open.erase(f.cell->name);
      stack.pop_back();
      continue;
    }
    const GdsInstanceRef& s = f.cell->instances[f.next++];
    ++walked;
    std::string path = hierarchical_name(f.prefix, renamed(f.renaming, s.name));
    const InstanceTransform t = compose(f.transform, {s.x, s.y, s.rotation, s.mirror});
    if (hierarchical(s.cell_name)) {
      const GdsCellData* sub = context.gds.get_cell(s.cell_name);
      if (sub && !open.contains(sub->name)) {
        open.insert(sub->name);
        stack.push_back({sub, 0, std::move(path), t, renaming_of(context.cell_renamings, sub->name)});
      }
      continue;
    }
    if (const std::size_t* chain = chain_for(context, chains, path)) place(context, cache, s.cell_name, t, *chain, out);
  }
}

}  // namespace

void collect_chain_polygons_recursive(const ChainContext& context, const ChainAssignment& chains,
                                      CellPolygonCache& cache, std::string_view cell_name,
                                      const std::string& prefix, const InstanceTransform& transform,
                                      std::vector<ChainedPolygon>& out) {
  HierarchyTest hierarchical{context.hierarchical_cells, {}};
  const double dbu_um = context.gds.dbu_um;
  walk_hierarchy(context, chains, cache, hierarchical, cell_name, prefix, transform,
                 [&](const LayerPolygons& polygons, const InstanceTransform& t, std::size_t chain) {
                   add_polygons_to_chain(polygons, t, chain, out, dbu_um);
                 });
}

namespace {

// Every placement of the layout under its chain, then the top cell's own boundaries (as the chain
// "top-cell polygons", added only when there are some).
void place_all(const ChainContext& context, ChainAssignment& chains, CellPolygonCache& cache, const PlaceSink& out) {
  const auto top = context.gds.top_cell_name();
  if (!top) return;
  const GdsCellData* cell = context.gds.get_cell(*top);
  if (!cell) return;
  HierarchyTest hierarchical{context.hierarchical_cells, {}};
  const InstanceRenaming* top_renaming = renaming_of(context.cell_renamings, *top);
  for (const GdsInstanceRef& inst : cell->instances) {
    const InstanceTransform t{inst.x, inst.y, inst.rotation, inst.mirror};
    if (hierarchical(inst.cell_name)) {
      walk_hierarchy(context, chains, cache, hierarchical, inst.cell_name,
                     std::string(renamed(top_renaming, inst.name)), t, out);
      continue;
    }
    if (const std::size_t* chain = chain_for(context, chains, inst.name)) place(context, cache, inst.cell_name, t, *chain, out);
  }

  // The top cell's own boundaries; its references were placed above.
  const GdsStructure* structure = context.gds.library.find_structure(*top);
  if (!structure) return;
  LayerPolygons own;
  for (const GdsElement& e : elements(*structure)) {
    if (e.kind == GdsElementKind::Boundary && e.points.size() >= 3 && context.layers.contains(layer_of(e))) {
      own[layer_of(e)].push_back(float_points(e.points));
    }
  }
  if (own.empty()) return;
  const std::size_t index = chains.add("top-cell polygons", {});
  out(own, {}, index);
}

}  // namespace

void collect_chain_polygons(const ChainContext& context, ChainAssignment& chains, CellPolygonCache& cache,
                            std::vector<ChainedPolygon>& out) {
  const double dbu_um = context.gds.dbu_um;
  place_all(context, chains, cache, [&](const LayerPolygons& polygons, const InstanceTransform& t, std::size_t chain) {
    add_polygons_to_chain(polygons, t, chain, out, dbu_um);
  });
}

void PlacedRings::add(const geo::GridPath& path, std::size_t chain) {
  if (path.size() < 3) return;  // no area: normalising it would give nothing
  points.insert(points.end(), path.begin(), path.end());
  ends.push_back(points.size());
  chains.push_back(chain);
}

void add_rings_to_chain(const LayerPolygons& polygons, const InstanceTransform& transform, std::size_t chain,
                        double dbu_um, const geo::Grid& grid, PlacedLayers& out) {
  // The arithmetic of add_polygons_to_chain and to_grid_path, without the copy in micrometres.
  const Rotation rotation(transform);
  const double tx = static_cast<double>(transform.x);
  const double ty = static_cast<double>(transform.y);
  for (const auto& [layer, lists] : polygons) {
    PlacedRings* rings = nullptr;
    for (const auto& list : lists) {
      if (list.size() <= 2) continue;
      if (!rings) rings = &out[layer];
      const std::size_t start = rings->points.size();
      for (const auto& [px, py] : list) {
        const auto [x, y] = rotation.apply_exact(px, py);
        const ClipperLib::IntPoint q{grid.to_grid((x + tx) * dbu_um), grid.to_grid((y + ty) * dbu_um)};
        if (rings->points.size() == start || rings->points.back() != q) rings->points.push_back(q);
      }
      while (rings->points.size() > start + 1 && rings->points.back() == rings->points[start]) rings->points.pop_back();
      if (rings->points.size() - start < 3) {
        rings->points.resize(start);
        continue;
      }
      rings->ends.push_back(rings->points.size());
      rings->chains.push_back(chain);
    }
  }
}

namespace {

// Room for every ring a flat top cell places, so that the layers' buffers are allocated once
// instead of doubling (which holds up to three times the points while copying). The cells are
// extracted here in placement order, as placing them would. A top cell with hierarchical
// instances (whose cells are extracted as the walk meets them) is left to grow as it goes.
void reserve_rings(const ChainContext& context, CellPolygonCache& cache, PlacedLayers& out) {
  const auto top = context.gds.top_cell_name();
  const GdsCellData* cell = top ? context.gds.get_cell(*top) : nullptr;
  if (!cell) return;
  HierarchyTest hierarchical{context.hierarchical_cells, {}};
  for (const GdsInstanceRef& inst : cell->instances) {
    if (hierarchical(inst.cell_name)) return;
  }
  std::map<LayerId, std::pair<std::size_t, std::size_t>> room;  // layer -> (points, rings)
  const LayerPolygons* previous = nullptr;
  std::map<LayerId, std::pair<std::size_t, std::size_t>> previous_room;
  for (const GdsInstanceRef& inst : cell->instances) {
    const LayerPolygons& polygons = cache.extract_cell(context.gds, inst.cell_name, context.layers);
    if (&polygons != previous) {
      previous = &polygons;
      previous_room.clear();
      for (const auto& [layer, lists] : polygons) {
        for (const auto& list : lists) {
          if (list.size() <= 2) continue;
          previous_room[layer].first += list.size();
          ++previous_room[layer].second;
        }
      }
    }
    for (const auto& [layer, counts] : previous_room) {
      room[layer].first += counts.first;
      room[layer].second += counts.second;
    }
  }
  for (const auto& [layer, counts] : room) {
    PlacedRings& rings = out[layer];
    rings.points.reserve(rings.points.size() + counts.first);
    rings.ends.reserve(rings.ends.size() + counts.second);
    rings.chains.reserve(rings.chains.size() + counts.second);
  }
}

}  // namespace

void collect_chain_rings(const ChainContext& context, ChainAssignment& chains, CellPolygonCache& cache,
                         const geo::Grid& grid, PlacedLayers& out) {
  reserve_rings(context, cache, out);
  const double dbu_um = context.gds.dbu_um;
  place_all(context, chains, cache, [&](const LayerPolygons& polygons, const InstanceTransform& t, std::size_t chain) {
    add_rings_to_chain(polygons, t, chain, dbu_um, grid, out);
  });
}

const geo::MultiPolygon* ChainUnions::find(std::size_t chain) const {
  auto it = std::lower_bound(chains.begin(), chains.end(), chain);
  if (it == chains.end() || *it != chain) return nullptr;
  return &shapes[static_cast<std::size_t>(it - chains.begin())];
}

ChainUnions merge_chain_polygons_for_layer(const std::vector<ChainedPolygon>& polygons, LayerId layer,
                                           const geo::Grid& grid) {
  PlacedRings rings;
  for (const ChainedPolygon& p : polygons) {
    if (p.layer == layer) rings.add(geo::to_grid_path(p.polygon, grid), p.chain);
  }
  return merge_chain_rings(rings, 1);
}

ChainUnions merge_chain_rings(const PlacedRings& rings, std::size_t workers) {
  ChainPieces pieces = normalise_chain_rings(rings, workers);
  std::vector<std::size_t> all(pieces.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  unite_chains(pieces, std::move(all), workers);
  ChainUnions unions;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces.shapes[i].empty()) continue;  // a union that failed
    unions.chains.push_back(pieces.chains[i]);
    unions.shapes.push_back(std::move(pieces.shapes[i]));
  }
  return unions;
}

std::size_t ChainPieces::position(std::size_t chain) const {
  const auto it = std::lower_bound(chains.begin(), chains.end(), chain);
  return it != chains.end() && *it == chain ? static_cast<std::size_t>(it - chains.begin()) : size();
}

ChainPieces normalise_chain_rings(const PlacedRings& rings, std::size_t workers) {
  // The rings chain by chain, each chain's in placement order: counted out by chain (a stable
  // bucket sort; chains are dense indices).
  const std::size_t chain_count =
      rings.chains.empty() ? 0 : *std::max_element(rings.chains.begin(), rings.chains.end()) + 1;
  std::vector<std::size_t> bucket(chain_count + 1, 0);
  for (const std::size_t c : rings.chains) ++bucket[c + 1];
  for (std::size_t c = 0; c < chain_count; ++c) bucket[c + 1] += bucket[c];
  std::vector<std::size_t> ring_order(rings.size());
  {
    std::vector<std::size_t> fill(bucket.begin(), bucket.end() - 1);
    for (std::size_t r = 0; r < rings.size(); ++r) ring_order[fill[rings.chains[r]]++] = r;
  }
  std::vector<std::size_t> group_starts;  // positions in ring_order where a chain begins
  for (std::size_t c = 0; c < chain_count; ++c) {
    if (bucket[c] != bucket[c + 1]) group_starts.push_back(bucket[c]);
  }
  group_starts.push_back(ring_order.size());
  bucket = {};
  const std::size_t groups = group_starts.size() - 1;

  // Each chain on its own; the chains are independent.
  std::vector<geo::GridBox> boxes(groups);
  parallel_for(
      groups, workers,
      [&](std::size_t g) {
        geo::GridBox& box = boxes[g];
        for (std::size_t i = group_starts[g]; i < group_starts[g + 1]; ++i) {
          const geo::GridBox b = geo::normalised_box(rings.ring(ring_order[i]));
          if (b.empty()) continue;
          if (box.empty()) {
            box = b;
            continue;
          }
          box = {std::min(box.xmin, b.xmin), std::min(box.ymin, b.ymin), std::max(box.xmax, b.xmax),
                 std::max(box.ymax, b.ymax)};
        }
      },
      256);

  ChainPieces out;
  out.rings = &rings;
  std::size_t kept = 0;  // ring_order is compacted in place to the chains kept
  for (std::size_t g = 0; g < groups; ++g) {
    if (boxes[g].empty()) continue;  // no polygon of the chain has area
    out.chains.push_back(rings.chains[ring_order[group_starts[g]]]);
    out.shapes.push_back({{}, boxes[g]});
    out.ring_starts.push_back(kept);
    for (std::size_t i = group_starts[g]; i < group_starts[g + 1]; ++i) ring_order[kept++] = ring_order[i];
  }
  out.ring_starts.push_back(kept);
  ring_order.resize(kept);
  out.ring_order = std::move(ring_order);
  out.united.assign(out.size(), 0);
  return out;
}

void unite_chains(ChainPieces& pieces, std::vector<std::size_t> positions, std::size_t workers) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::erase_if(positions, [&](std::size_t i) { return i >= pieces.size() || pieces.united[i]; });
  parallel_for(
      positions.size(), workers,
      [&](std::size_t k) {
        const std::size_t at = positions[k];
        geo::GridPaths normal;
        for (std::size_t i = pieces.ring_starts[at]; i < pieces.ring_starts[at + 1]; ++i) {
          const auto ring = pieces.rings->ring(pieces.ring_order[i]);
          geo::GridPaths one = geo::normalise_even_odd(geo::GridPath(ring.begin(), ring.end()));
          for (auto& piece : one) normal.push_back(std::move(piece));
        }
        pieces.shapes[at] = geo::union_non_zero(std::move(normal));
      },
      16);
  for (std::size_t i : positions) pieces.united[i] = 1;
}

geo::Grid micrometre_grid(double dbu_um) {
  geo::Grid grid;
  if (std::isfinite(dbu_um) && dbu_um > 0.0) grid.scale = std::clamp(10.0 / dbu_um, 1e4, 1e7);
  return grid;
}

std::optional<Polygon> make_geo_polygon(const PointList& points) {
  if (points.size() < 3) return std::nullopt;
  Polygon ring = points;
  if (ring.front() != ring.back()) ring.push_back(ring.front());
  return ring;
}

}  // namespace kavro
