/*
 * Pairs layout instances with schematic instances whose names differ, then renames the layout
 * extraction to match. instance_membership finds the names both sides share.
 * build_instance_mapping turns every other name on each side into a candidate. match_candidates
 * first pairs placed single instances by nearest position within each component. It then groups
 * what is left as "base<c.r>" arrays and pairs groups that have equal index sets. remap_extraction
 * applies the finished layout-to-schematic map to every place the extraction names an instance, so
 * the mapping must be complete before it runs.
 */
#include "core/lvs/instance_mapping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "base/parallel_chunks.hpp"

namespace kavro {
namespace {

using Position = std::pair<double, double>;

// Name is a view into the caller's candidate; the position may be non-finite, and such candidates
// are filtered out before matching.
struct Candidate {
  std::string_view name;
  Position position;
};

// Components and array groups are visited in sorted order, so the mapping never depends on hashing.
using CandidatesByComponent = std::map<std::string_view, std::vector<Candidate>>;
using ArrayKey = std::pair<std::string_view, std::string_view>;  // (component, base name)
using ArrayMembers = std::vector<std::pair<std::string_view, std::string_view>>;  // (name, index text)

double distance(const Position& a, const Position& b) {
  const double dx = a.first - b.first;
  const double dy = a.second - b.second;
  return std::sqrt(dx * dx + dy * dy);
}

// An optional "+" and decimal digits whose value fits 64 bits unsigned.
bool is_index_number(std::string_view text) {
  // "+12" becomes "12"; a lone "+" becomes empty and is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // The digits are checked first, so from_chars can only fail here on a value above the 64-bit
  // unsigned range.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Layout candidates sorted by square cells one mapping distance wide (column, then row): all that
// is close enough to a point lies in the 3x3 cells around it, three runs of the sorted list.
struct GridEntry {
  // The defaulted ordering compares column, then row, then index, so one column's cells form a
  // contiguous run sorted by row.
  std::int64_t column = 0;
  std::int64_t row = 0;
  std::size_t index = 0;  // into the component's candidates
  auto operator<=>(const GridEntry&) const = default;
};

// Saturated far out (where the exact distance still decides), leaving room for the +-1 neighbours.
std::int64_t grid_coordinate(double value) {
  // The limit lies well below the int64 maximum, so the cast is defined and adding or subtracting
  // 1 cannot overflow. Example: 2.5 gives cell 2 and -0.3 gives cell -1 with a one-micrometre
  // width.
  constexpr double limit = 4.0e18;
  const double cell = std::floor(value / kMappingDistanceUm);
  return static_cast<std::int64_t>(std::clamp(cell, -limit, limit));
}

template <class PositionMap>
std::optional<Position> position_of(const PositionMap& positions, const std::string& name) {
  const auto found = positions.find(name);
  if (found == positions.end()) return std::nullopt;
  return found->second;
}

bool is_finite(const Position& position) { return std::isfinite(position.first) && std::isfinite(position.second); }

// Greedy in schematic order: each schematic candidate takes the nearest unused layout candidate
// (the earlier one on a tie) when it is close enough.
void match_by_position(const CandidatesByComponent& schematic, const CandidatesByComponent& layout,
                       InstanceMapping& mapping) {
  // Components are visited in sorted map order; a component the layout lacks pairs nothing.
  for (const auto& [component, wanted] : schematic) {
    const auto found = layout.find(component);
    if (found == layout.end()) continue;
    const std::vector<Candidate>& offered = found->second;
    // A non-finite position is never within reach of anything.
    std::vector<GridEntry> grid;
    grid.reserve(offered.size());
    // used is sized over all offered candidates, because grid entries refer to them by their
    // original index.
    for (std::size_t i = 0; i < offered.size(); ++i)
      if (is_finite(offered[i].position))
        grid.push_back({grid_coordinate(offered[i].position.first), grid_coordinate(offered[i].position.second), i});
    std::sort(grid.begin(), grid.end());
    std::vector<bool> used(offered.size(), false);

    // Schematic order decides priority: an earlier target takes a layout candidate before a later
    // one can.
    for (const Candidate& target : wanted) {
      if (!is_finite(target.position)) continue;
      const std::int64_t column = grid_coordinate(target.position.first);
      const std::int64_t row = grid_coordinate(target.position.second);
      std::size_t best = offered.size();
      double best_distance = 0.0;
      // For each of the three columns, the range from (c, row-1, 0) up to but excluding (c, row+1,
      // size) holds exactly that column's three rows, because every real index is below size.
      for (std::int64_t c = column - 1; c <= column + 1; ++c) {
        auto it = std::lower_bound(grid.begin(), grid.end(), GridEntry{c, row - 1, 0});
        const GridEntry last{c, row + 1, offered.size()};
        for (; it != grid.end() && *it < last; ++it) {
          if (used[it->index]) continue;
          const double d = distance(target.position, offered[it->index].position);
          // Written negated, so a NaN distance is skipped as well as one beyond reach.
          if (!(d <= kMappingDistanceUm)) continue;
          // Cells are visited in grid order, not candidate order, so ties go explicitly to the
          // lower index. Example: indices 3 and 1 both at distance 0.5 give 1, even when 3 is met
          // first.
          if (best == offered.size() || d < best_distance || (d == best_distance && it->index < best)) {
            best = it->index;
            best_distance = d;
          }
        }
      }
      // No layout candidate in reach: this schematic name stays unmapped.
      if (best == offered.size()) continue;
      // The key is the layout name; used keeps each layout candidate to one schematic target.
      mapping.insert_or_assign(std::string(offered[best].name), std::string(target.name));
      used[best] = true;
    }
  }
}

// Greedy over schematic groups in sorted key order; each layout group can be chosen at most once.
void match_arrays(const std::map<ArrayKey, ArrayMembers>& schematic_groups,
                  const std::map<ArrayKey, ArrayGroup>& layout_groups, const Placements& schematic_placements,
                  InstanceMapping& mapping) {
  struct Offer {
    std::string_view component;
    const ArrayGroup* group;
    // Stored as a set, so the comparison ignores member order and duplicate indices.
    std::set<std::string_view> index_set;
    bool used = false;
  };
  std::vector<Offer> offers;
  offers.reserve(layout_groups.size());
  for (const auto& [key, group] : layout_groups)
    offers.push_back({key.first, &group, std::set<std::string_view>(group.indices.begin(), group.indices.end())});

  for (const auto& [key, members] : schematic_groups) {
    std::set<std::string_view> index_set;
    for (const auto& member : members) index_set.insert(member.second);
    std::optional<Position> origin;
    // A schematic array's origin is the placement recorded under its base name.
    if (auto placed = schematic_placements.find(std::string(key.second)); placed != schematic_placements.end())
      origin = placed->second;

    std::vector<std::pair<double, Offer*>> candidates;
    for (Offer& offer : offers) {
      if (offer.used || offer.component != key.first || offer.index_set != index_set) continue;
      // When either origin is unknown, the distance is 0, so that offer ranks with an exact hit.
      // Example: an offer without an origin (0) beats one at 2.0.
      double d = origin && offer.group->origin ? distance(*origin, *offer.group->origin) : 0.0;
      // NaN cannot be ordered by <, which would corrupt the sort; infinity places it last.
      if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
      candidates.emplace_back(d, &offer);
    }
    if (candidates.empty()) continue;
    // The stable sort keeps layout-group key order among equal distances, so the earliest group
    // wins a tie.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Offer& chosen = *candidates.front().second;
    chosen.used = true;
    const ArrayGroup& group = *chosen.group;
    for (const auto& [name, index] : members) {
      // If layout indices repeat, the first member with that text receives the name.
      const auto at = std::find(group.indices.begin(), group.indices.end(), index);
      if (at == group.indices.end()) continue;  // cannot happen: the index sets are equal
      mapping.insert_or_assign(group.names[static_cast<std::size_t>(at - group.indices.begin())], std::string(name));
    }
  }
}

}  // namespace

// Example: "pads<1.0>" finds '<' at 4 and takes index substr(5, 3) = "1.0". "a<1.2.3>" splits at
// the first dot and fails on "2.3". "<>" has an empty index with no dot and is rejected.
std::optional<std::pair<std::string_view, std::string_view>> parse_array_base(std::string_view name) {
  if (name.size() < 2 || name.back() != '>') return std::nullopt;
  const std::size_t open = name.substr(0, name.size() - 1).rfind('<');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view index = name.substr(open + 1, name.size() - open - 2);
  const std::size_t dot = index.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!is_index_number(index.substr(0, dot)) || !is_index_number(index.substr(dot + 1))) return std::nullopt;
  return std::pair{name.substr(0, open), index};
}

InstanceMapping match_candidates(std::span<const MappingCandidate> schematic, std::span<const MappingCandidate> layout,
                                 const Placements& schematic_placements) {
  InstanceMapping mapping;
  CandidatesByComponent schematic_placed;
  for (const MappingCandidate& c : schematic)
    if (c.position) schematic_placed[c.component].push_back({c.name, *c.position});
  // Position matching is skipped when no schematic candidate has a placement.
  if (!schematic_placed.empty()) {
    CandidatesByComponent layout_placed;
    for (const MappingCandidate& c : layout)
      if (c.position) layout_placed[c.component].push_back({c.name, *c.position});
    match_by_position(schematic_placed, layout_placed, mapping);
  }

  // Array elements have no placement of their own, so they are looked for even when nothing else is.
  std::unordered_set<std::string_view> mapped_layout, mapped_schematic;
  for (const auto& [from, to] : mapping) {
    mapped_layout.insert(from);
    mapped_schematic.insert(to);
  }
  std::map<ArrayKey, ArrayMembers> schematic_groups;
  for (const MappingCandidate& c : schematic) {
    if (mapped_schematic.contains(c.name)) continue;
    const auto parsed = parse_array_base(c.name);
    if (!parsed) continue;
    // Members keep schematic candidate order, which match_arrays follows when assigning names.
    schematic_groups[{c.component, parsed->first}].emplace_back(c.name, parsed->second);
  }
  // Without a schematic array, the layout arrays are not collected at all.
  if (schematic_groups.empty()) return mapping;

  std::map<ArrayKey, ArrayGroup> layout_groups;
  for (const MappingCandidate& c : layout) {
    if (mapped_layout.contains(c.name)) continue;
    const auto parsed = parse_array_base(c.name);
    if (!parsed) continue;
    ArrayGroup& group = layout_groups[{c.component, parsed->first}];
    // Only the exact text "0.0" gives the origin; "+0.0" or "00.0" parse as the same index but set
    // none.
    if (parsed->second == "0.0" && c.position) group.origin = c.position;
    group.indices.emplace_back(parsed->second);
    group.names.emplace_back(c.name);
  }
  match_arrays(schematic_groups, layout_groups, schematic_placements, mapping);
  return mapping;
}

InstanceMembership instance_membership(const ExtractedNetlist& schematic, const ExtractedNetlist& layout) {
  InstanceMembership membership;
  membership.schematic_slots.resize(schematic.instances.size());
  membership.layout_in_schematic.resize(layout.instances.size());
  // Each chunk writes only its own entries of schematic_slots, so the chunks share no written
  // state.
  for_chunks(schematic.instances.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // The slot is the found instance's position in the layout's instance order.
      const auto found = layout.instances.find((schematic.instances.begin() + static_cast<std::ptrdiff_t>(i))->first);
      membership.schematic_slots[i] = found == layout.instances.end()
                                          ? InstanceMembership::kNone
                                          : static_cast<std::uint32_t>(found - layout.instances.begin());
    }
  });
  // Names are keys on both sides: the layout's instances the schematic names are exactly the slots
  // found above.
  for (const std::uint32_t slot : membership.schematic_slots)
    if (slot != InstanceMembership::kNone) membership.layout_in_schematic[slot] = 1;
  return membership;
}

InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                       const Placements& schematic_placements,
                                       const InstancePositions& layout_positions) {
  return build_instance_mapping(schematic, extraction, schematic_placements, layout_positions,
                                instance_membership(schematic, extraction.netlist));
}

InstanceMapping build_instance_mapping(const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                       const Placements& schematic_placements,
                                       const InstancePositions& layout_positions, const InstanceMembership& membership) {
  const auto& layout_instances = extraction.netlist.instances;
  // The names each side lacks, in its order.
  std::vector<MappingCandidate> schematic_candidates;
  // Only names the layout lacks become schematic candidates, and they keep schematic order.
  for (std::size_t i = 0; i < membership.schematic_slots.size(); ++i) {
    if (membership.schematic_slots[i] != InstanceMembership::kNone) continue;
    const auto& [name, component] = *(schematic.instances.begin() + static_cast<std::ptrdiff_t>(i));
    schematic_candidates.push_back({name, component, position_of(schematic_placements, name)});
  }
  std::vector<MappingCandidate> layout_candidates;
  for (std::size_t at = 0; at < membership.layout_in_schematic.size(); ++at) {
    if (membership.layout_in_schematic[at]) continue;
    const auto& [name, component] = *(layout_instances.begin() + static_cast<std::ptrdiff_t>(at));
    // Layout positions are indexed by slot; a slot past the end of the positions gets no position.
    layout_candidates.push_back({name, component, at < layout_positions.size() ? layout_positions[at] : std::nullopt});
  }
  return match_candidates(schematic_candidates, layout_candidates, schematic_placements);
}

void remap_extraction(ExtractionResult& extraction, const InstanceMapping& mapping) {
  // An empty mapping leaves the extraction untouched, including net_instances.
  if (mapping.empty()) return;
  const auto rename = [&](std::string& name) {
    if (const auto found = mapping.find(name); found != mapping.end()) name = found->second;
  };

  ExtractedNetlist& netlist = extraction.netlist;
  extraction.net_instances.clear();  // renamed names may merge: slots change
  pm::StringMap<std::string> instances;
  instances.reserve(netlist.instances.size());
  // Positions follow their instances; two names renamed into one keep the first slot and the last
  // instance's position, as the component does.
  const InstancePositions& positions = extraction.instance_positions;
  InstancePositions renamed_positions;
  renamed_positions.reserve(positions.size());
  std::size_t index = 0;
  // insert_or_assign reports the slot and whether the name was new; a second instance renamed onto
  // an existing name overwrites that slot.
  for (auto it = netlist.instances.begin(); it != netlist.instances.end(); ++it, ++index) {
    const auto found = mapping.find(it->first);
    const auto [slot, added] =
        instances.insert_or_assign(found != mapping.end() ? found->second : it->first, std::move(it.value()));
    if (index >= positions.size()) continue;
    if (added) {
      renamed_positions.push_back(positions[index]);
    } else {
      // The merged name's slot offset picks the position to replace, so the later instance's
      // position wins.
      renamed_positions[static_cast<std::size_t>(slot - instances.begin())] = positions[index];
    }
  }
  netlist.instances = std::move(instances);
  extraction.instance_positions = std::move(renamed_positions);

  // Both ends of every net are renamed, so a mapped instance's connections compare under its
  // schematic name.
  for (pm::Net& net : netlist.nets) {
    rename(net.p1.instance);
    rename(net.p2.instance);
  }
  for (auto it = netlist.ports.begin(); it != netlist.ports.end(); ++it) rename(it.value().instance);

  PortPositions port_positions;
  port_positions.reserve(extraction.port_positions.size());
  // Keys change, so the map is rebuilt; two ports that collapse onto one key keep the last
  // location.
  for (auto& [port, location] : extraction.port_positions) {
    pm::InstancePort renamed = port;
    rename(renamed.instance);
    port_positions.insert_or_assign(std::move(renamed), location);
  }
  extraction.port_positions = std::move(port_positions);

  // Open ports and instance cells use the same names and are renamed in place.
  for (pm::InstancePort& port : extraction.open_ports) rename(port.instance);

  for (auto& [name, cell] : extraction.instance_cells) rename(name);
}

}  // namespace kavro
