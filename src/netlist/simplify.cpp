#include "netlist/simplify.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/hash.hpp"
#include "base/hierarchical_name.hpp"
#include "netlist/two_port.hpp"

namespace kavro {

namespace {

using PortSetViews = std::unordered_map<std::string_view, std::vector<std::string_view>>;

PortSetViews port_set_views(const ExtractedNetlist& netlist) {
  PortSetViews sets;
  sets.reserve(netlist.instances.size());
  for (const auto& net : netlist.nets) {
    sets[net.p1.instance].push_back(net.p1.port);
    sets[net.p2.instance].push_back(net.p2.port);
  }
  for (const auto& [name, target] : netlist.ports) sets[target.instance].push_back(target.port);
  // Sort and deduplicate once at the end: linear checks on insertion would be quadratic for an
  // instance with many ports.
  for (auto& [instance, ports] : sets) {
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  }
  return sets;
}

// The removal works on dense instance numbers: every name is hashed once, when it is numbered,
// and chains are then followed through arrays instead of hash maps.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// One end of a net or the target of a port, numbered.
struct End {
  const pm::InstancePort* port = nullptr;
  std::uint32_t instance = kNone;
};

// Up to two distinct port names per instance, and whether there were more: all that deciding
// "exactly two" and naming "the other port" needs.
struct PortPair {
  std::string_view names[2];
  std::uint8_t count = 0;
  bool more = false;

  void add(std::string_view port) {
    for (std::uint8_t i = 0; i < count; ++i)
      if (names[i] == port) return;
    if (count < 2) {
      names[count++] = port;
    } else {
      more = true;
    }
  }
  // No table: the distinct names used are the count (three stands for "more").
  bool two_port() const { return is_two_port(more ? 3 : count); }
  std::uint32_t slot(std::string_view port) const { return port == names[0] ? 0 : 1; }
};

class Removal {
 public:
  // Keeps pointers into `netlist`, which must outlive it.
  Removal(const ExtractedNetlist& netlist, const TwoPortFilter& filter) {
    ids_.reserve(netlist.instances.size() + netlist.instances.size() / 4);
    net_ends_.reserve(2 * netlist.nets.size());
    for (const auto& net : netlist.nets) {
      net_ends_.push_back(number(net.p1));
      net_ends_.push_back(number(net.p2));
    }
    port_ends_.reserve(netlist.ports.size());
    for (const auto& [name, target] : netlist.ports) port_ends_.push_back(number(target));

    removed_.assign(pairs_.size(), false);
    instance_ids_.reserve(netlist.instances.size());
    for (const auto& [name, component] : netlist.instances) {
      auto it = ids_.find(name);
      const std::uint32_t id = it == ids_.end() ? kNone : it->second;
      instance_ids_.push_back(id);
      if (id != kNone && pairs_[id].two_port() && (!filter || filter->contains(component))) removed_[id] = true;
    }

    // Across each net from a removed instance's port: partner of (instance, slot), a later net replacing an earlier.
    partners_.assign(2 * pairs_.size(), End{});
    for (std::size_t i = 0; i < net_ends_.size(); i += 2) {
      const End& a = net_ends_[i];
      const End& b = net_ends_[i + 1];
      if (removed_[a.instance]) partners_[state(a)] = b;
      if (removed_[b.instance]) partners_[state(b)] = a;
    }
    walk_of_.assign(2 * pairs_.size(), 0);
    outcome_.assign(2 * pairs_.size(), Outcome{});
  }

  bool removed(const End& end) const { return removed_[end.instance]; }
  bool removed_instance(std::size_t index) const {
    return instance_ids_[index] != kNone && removed_[instance_ids_[index]];
  }
  const std::vector<End>& net_ends() const { return net_ends_; }
  const std::vector<End>& port_ends() const { return port_ends_; }

  // Where a chain of removed instances entered at `start` leads: in through one port, out through
  // the other, across the net that touches it, until a kept instance. The outcome depends on the
  // start alone, so every port passed is remembered with it and no chain is walked twice; meeting a
  // port of the current walk again means a ring, which fails, as do dead ends.
  std::optional<End> trace(End start) {
    ++walk_;
    path_.clear();
    const Outcome* known = nullptr;  // an earlier walk's outcome, met on the way
    const ChainWalk<End> walk = walk_two_port_chain(
        start, [&](const End& end) { return static_cast<bool>(removed_[end.instance]); },
        [&](const End& end) {
          const std::uint32_t here = state(end);
          if (outcome_[here].done) {
            known = &outcome_[here];
            return false;
          }
          if (walk_of_[here] == walk_) return false;  // a ring
          walk_of_[here] = walk_;
          path_.push_back(here);
          return true;
        },
        [&](const End& end) -> std::optional<End> {
          const End& partner = partners_[state(end) ^ 1];  // the instance's other port, across its net
          if (partner.port == nullptr) return std::nullopt;
          return partner;
        });
    // Rings and dead ends lead nowhere.
    std::optional<End> result;
    if (walk.end == ChainEnd::Reached) result = walk.at;
    if (known) result = known->result;
    for (std::uint32_t visited : path_) outcome_[visited] = Outcome{true, result};
    return result;
  }

 private:
  struct Outcome {
    bool done = false;
    std::optional<End> result;
  };

  End number(const pm::InstancePort& port) {
    auto [it, inserted] = ids_.try_emplace(port.instance, static_cast<std::uint32_t>(pairs_.size()));
    if (inserted) pairs_.emplace_back();
    pairs_[it->second].add(port.port);
    return End{&port, it->second};
  }

  // (instance, slot of the port among its two names); only meaningful for removed instances.
  std::uint32_t state(const End& end) const { return 2 * end.instance + pairs_[end.instance].slot(end.port->port); }

  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<PortPair> pairs_;
  std::vector<End> net_ends_;
  std::vector<End> port_ends_;
  std::vector<std::uint32_t> instance_ids_;  // per entry of netlist.instances
  std::vector<bool> removed_;
  std::vector<End> partners_;
  std::vector<std::uint64_t> walk_of_;
  std::vector<Outcome> outcome_;
  std::vector<std::uint32_t> path_;
  std::uint64_t walk_ = 0;
};

// An unordered pair of ends, for keeping each joined chain once.
struct EndPair {
  std::uint32_t instances[2];
  std::string_view ports[2];

  static EndPair of(const End& a, const End& b) {
    const bool swap = b.instance < a.instance || (b.instance == a.instance && b.port->port < a.port->port);
    const End& first = swap ? b : a;
    const End& second = swap ? a : b;
    return EndPair{{first.instance, second.instance}, {first.port->port, second.port->port}};
  }
  bool operator==(const EndPair&) const = default;
};

struct EndPairHash {
  std::size_t operator()(const EndPair& pair) const noexcept {
    std::size_t h = hash_finish((static_cast<std::uint64_t>(pair.instances[0]) << 32) ^ pair.instances[1]);
    h = hash_combine(h, std::hash<std::string_view>{}(pair.ports[0]));
    return hash_combine(h, std::hash<std::string_view>{}(pair.ports[1]));
  }
};

}  // namespace

PortSets count_ports_from_nets(const ExtractedNetlist& netlist) {
  PortSets sets;
  auto views = port_set_views(netlist);
  sets.reserve(views.size());
  for (const auto& [instance, ports] : views) sets.emplace(instance, std::vector<std::string>(ports.begin(), ports.end()));
  return sets;
}

ExtractedNetlist remove_twoports(const ExtractedNetlist& netlist, const TwoPortFilter& filter) {
  Removal removal(netlist, filter);
  ExtractedNetlist out;

  std::unordered_set<EndPair, EndPairHash> produced;
  produced.reserve(netlist.nets.size());
  out.nets.reserve(netlist.nets.size());
  const auto& ends = removal.net_ends();
  for (std::size_t i = 0; i < ends.size(); i += 2) {
    const bool left_removed = removal.removed(ends[i]);
    const bool right_removed = removal.removed(ends[i + 1]);
    if (left_removed && right_removed) continue;  // inside a chain
    std::optional<End> left = left_removed ? removal.trace(ends[i]) : ends[i];
    std::optional<End> right = right_removed ? removal.trace(ends[i + 1]) : ends[i + 1];
    if (!left || !right) continue;
    // A chain is reached from both of its ends; keep it once.
    if (!produced.insert(EndPair::of(*left, *right)).second) continue;
    out.nets.push_back(pm::Net{*left->port, *right->port});
  }

  std::size_t index = 0;
  for (const auto& [name, target] : netlist.ports) {
    const End& end = removal.port_ends()[index++];
    if (!removal.removed(end)) {
      out.ports.insert_or_assign(name, target);
    } else if (auto traced = removal.trace(end)) {
      out.ports.insert_or_assign(name, *traced->port);
    }
  }

  index = 0;
  out.instances.reserve(netlist.instances.size());
  for (const auto& [name, component] : netlist.instances)
    if (!removal.removed_instance(index++)) out.instances.insert_or_assign(name, component);
  return out;
}

ExtractedNetlist simplify_netlist(const ExtractedNetlist& netlist, const TwoPortFilter& filter) {
  return remove_twoports(netlist, filter);
}

pm::Netlist simplify_pm_netlist(const pm::Netlist& netlist, const TwoPortFilter& filter) {
  ExtractedNetlist simplified = remove_twoports(to_extracted_netlist(netlist), filter);

  auto stays = [&simplified](const std::string& name, const pm::Instance& instance) {
    if (simplified.instances.contains(name)) return true;
    if (expanded_count(instance) < 2) return false;
    for (std::uint64_t c = 0; c < instance.array->columns; ++c)
      for (std::uint64_t r = 0; r < instance.array->rows; ++r)
        if (simplified.instances.contains(array_element_name(name, c, r))) return true;
    return false;
  };

  pm::Netlist out;
  out.instances.reserve(netlist.instances.size());
  for (const auto& [name, instance] : netlist.instances)
    if (stays(name, instance)) out.instances.insert_or_assign(name, instance);
  out.nets = std::move(simplified.nets);
  out.ports = std::move(simplified.ports);
  for (const auto& [name, placement] : netlist.placements)
    if (out.instances.contains(name)) out.placements.insert_or_assign(name, placement);
  out.extra = netlist.extra;
  return out;
}

pm::RecursiveNetlist simplify_recursive_netlist(const pm::RecursiveNetlist& netlists, const TwoPortFilter& filter) {
  pm::RecursiveNetlist out;
  out.reserve(netlists.size());
  for (const auto& [name, netlist] : netlists) out.insert_or_assign(name, simplify_pm_netlist(netlist, filter));
  return out;
}

void patch_settings(pm::StringMap<pm::Instance>& instances, const pm::RecursiveNetlist& netlists,
                    std::string_view top) {
  auto top_circuit = netlists.find(top);
  if (top_circuit == netlists.end()) return;
  for (auto it = instances.begin(); it != instances.end(); ++it) {
    std::string_view path = it->first;
    const pm::Netlist* circuit = &top_circuit->second;
    while (circuit != nullptr) {
      const auto [level, below] = split_first_level(path);
      auto found = circuit->instances.find(level);
      if (found == circuit->instances.end()) break;
      if (!below) {
        it.value().settings = found->second.settings;
        it.value().is_virtual = found->second.is_virtual;
        break;
      }
      path = *below;
      auto next = netlists.find(found->second.component);
      circuit = next == netlists.end() ? nullptr : &next->second;
    }
  }
}

}  // namespace kavro
