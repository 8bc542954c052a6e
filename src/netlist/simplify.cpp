#include "netlist/simplify.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kavro {

namespace {

// Views into the netlist being simplified: no string is copied until the result is built.
struct PortRef {
  std::string_view instance;
  std::string_view port;

  bool operator==(const PortRef&) const = default;
  auto operator<=>(const PortRef&) const = default;  // bytewise: instance, then port
};

PortRef ref(const pm::InstancePort& port) { return PortRef{port.instance, port.port}; }
pm::InstancePort owned(PortRef port) { return pm::InstancePort{std::string(port.instance), std::string(port.port)}; }

struct PortRefHash {
  std::size_t operator()(PortRef port) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(port.instance);
    return h ^ (std::hash<std::string_view>{}(port.port) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct PortPairHash {
  std::size_t operator()(const std::pair<PortRef, PortRef>& pair) const noexcept {
    const std::size_t h = PortRefHash{}(pair.first);
    return h ^ (PortRefHash{}(pair.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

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

// Follows chains of removed instances: in through one port, out through the other, across the net
// that touches it, until a kept instance is reached. A result is a function of the start port
// alone, so every port passed on the way is remembered with the outcome and no chain is walked
// twice; meeting a port of the current walk again means a ring, which fails.
class Tracer {
 public:
  Tracer(const std::unordered_map<std::string_view, std::pair<std::string_view, std::string_view>>& removed,
         const std::unordered_map<PortRef, PortRef, PortRefHash>& partners)
      : removed_(removed), partners_(partners) {}

  bool is_removed(std::string_view instance) const { return removed_.contains(instance); }

  std::optional<PortRef> trace(PortRef start) {
    ++walk_;
    path_.clear();
    std::optional<PortRef> result;
    PortRef current = start;
    while (true) {
      auto removed = removed_.find(current.instance);
      if (removed == removed_.end()) {
        result = current;
        break;
      }
      auto [seen, inserted] = outcomes_.try_emplace(current, Outcome{walk_, false, std::nullopt});
      if (!inserted) {
        if (seen->second.done) result = seen->second.result;
        break;  // otherwise a ring: this walk met the port before
      }
      path_.push_back(current);
      const auto& [first, second] = removed->second;
      std::string_view other;
      if (current.port == first) {
        other = second;
      } else if (current.port == second) {
        other = first;
      } else {
        break;  // not one of the instance's two ports: no way through
      }
      auto partner = partners_.find(PortRef{current.instance, other});
      if (partner == partners_.end()) break;
      current = partner->second;
    }
    for (PortRef port : path_) {
      Outcome& outcome = outcomes_.find(port)->second;
      outcome.done = true;
      outcome.result = result;
    }
    return result;
  }

 private:
  struct Outcome {
    std::uint64_t walk;
    bool done;
    std::optional<PortRef> result;
  };
  const std::unordered_map<std::string_view, std::pair<std::string_view, std::string_view>>& removed_;
  const std::unordered_map<PortRef, PortRef, PortRefHash>& partners_;
  std::unordered_map<PortRef, Outcome, PortRefHash> outcomes_;
  std::vector<PortRef> path_;
  std::uint64_t walk_ = 0;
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
  const PortSetViews sets = port_set_views(netlist);

  // Removed instance -> its two port names.
  std::unordered_map<std::string_view, std::pair<std::string_view, std::string_view>> removed;
  for (const auto& [name, component] : netlist.instances) {
    auto ports = sets.find(name);
    if (ports == sets.end() || ports->second.size() != 2) continue;
    if (filter && !filter->contains(component)) continue;
    removed.emplace(name, std::pair{ports->second[0], ports->second[1]});
  }

  std::unordered_map<PortRef, PortRef, PortRefHash> partners;
  for (const auto& net : netlist.nets) {
    if (removed.contains(net.p1.instance)) partners.insert_or_assign(ref(net.p1), ref(net.p2));
    if (removed.contains(net.p2.instance)) partners.insert_or_assign(ref(net.p2), ref(net.p1));
  }
  Tracer tracer(removed, partners);

  ExtractedNetlist out;
  std::unordered_set<std::pair<PortRef, PortRef>, PortPairHash> produced;
  for (const auto& net : netlist.nets) {
    const bool left_removed = tracer.is_removed(net.p1.instance);
    const bool right_removed = tracer.is_removed(net.p2.instance);
    if (left_removed && right_removed) continue;  // inside a chain
    std::optional<PortRef> left = left_removed ? tracer.trace(ref(net.p1)) : ref(net.p1);
    std::optional<PortRef> right = right_removed ? tracer.trace(ref(net.p2)) : ref(net.p2);
    if (!left || !right) continue;
    // A chain is reached from both of its ends; keep it once.
    auto key = *left < *right ? std::pair{*left, *right} : std::pair{*right, *left};
    if (!produced.insert(key).second) continue;
    out.nets.push_back(pm::Net{owned(*left), owned(*right)});
  }
  for (const auto& [name, target] : netlist.ports) {
    if (!tracer.is_removed(target.instance)) {
      out.ports.insert_or_assign(name, target);
    } else if (auto end = tracer.trace(ref(target))) {
      out.ports.insert_or_assign(name, owned(*end));
    }
  }
  out.instances.reserve(netlist.instances.size() - removed.size());
  for (const auto& [name, component] : netlist.instances)
    if (!removed.contains(name)) out.instances.insert_or_assign(name, component);
  return out;
}

ExtractedNetlist simplify_netlist(const ExtractedNetlist& netlist, const TwoPortFilter& filter) {
  return remove_twoports(netlist, filter);
}

pm::Netlist simplify_pm_netlist(const pm::Netlist& netlist, const TwoPortFilter& filter) {
  ExtractedNetlist simplified = remove_twoports(to_extracted_netlist(netlist), filter);

  auto stays = [&simplified](const std::string& name, const pm::Instance& instance) {
    if (simplified.instances.contains(name)) return true;
    if (!instance.array || instance.array->columns * instance.array->rows < 2) return false;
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
      const std::size_t cut = path.find('~');
      auto found = circuit->instances.find(path.substr(0, cut));
      if (found == circuit->instances.end()) break;
      if (cut == std::string_view::npos) {
        it.value().settings = found->second.settings;
        it.value().is_virtual = found->second.is_virtual;
        break;
      }
      path.remove_prefix(cut + 1);
      auto next = netlists.find(found->second.component);
      circuit = next == netlists.end() ? nullptr : &next->second;
    }
  }
}

}  // namespace kavro
