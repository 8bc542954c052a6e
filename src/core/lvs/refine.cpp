#include "core/lvs/refine.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/lvs/compare.hpp"

namespace kavro {

namespace {

// Ordered port pairs by views into netlists and errors that outlive the set.
struct ViewPairHash {
  std::size_t operator()(const std::pair<PortView, PortView>& pair) const noexcept {
    const std::size_t a = PortKeyHash{}(pair.first);
    return a ^ (PortKeyHash{}(pair.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
using ViewPairSet = std::unordered_set<std::pair<PortView, PortView>, ViewPairHash>;

// The two ports of a net error made of exactly two single-port references.
std::optional<std::pair<const pm::InstancePort*, const pm::InstancePort*>> two_single_ports(const NetError& error) {
  if (error.ports.size() != 2) return std::nullopt;
  const auto* a = std::get_if<pm::InstancePort>(&error.ports[0]);
  const auto* b = std::get_if<pm::InstancePort>(&error.ports[1]);
  if (!a || !b) return std::nullopt;
  return std::pair{a, b};
}

bool group_contains(const std::vector<std::string>& ports, std::string_view port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Both ports sit on one schematic instance and one group of its component holds both.
bool same_instance_equivalent(const pm::InstancePort& a, const pm::InstancePort& b, const ExtractedNetlist& schematic,
                              const EquivalentPortGroups& groups) {
  if (a.instance != b.instance) return false;
  auto component = component_of(schematic, a.instance);
  if (!component) return false;
  return std::any_of(groups.begin(), groups.end(), [&](const EquivalentPortGroup& group) {
    return group.first == *component && group_contains(group.second, a.port) && group_contains(group.second, b.port);
  });
}

// Some port equivalent to `a` and some port equivalent to `b` (by the layout's components) form a
// pair in `pairs`.
bool realised_through_equivalents(const pm::InstancePort& a, const pm::InstancePort& b, const ExtractedNetlist& layout,
                                  const EquivalentPortGroups& groups, const ViewPairSet& pairs) {
  auto group_a = equivalent_group(component_of(layout, a.instance), a.port, groups);
  auto group_b = equivalent_group(component_of(layout, b.instance), b.port, groups);
  std::pair<PortView, PortView> candidate{{a.instance, {}}, {b.instance, {}}};
  for (const auto& x : group_a) {
    candidate.first.port = x;
    for (const auto& y : group_b) {
      candidate.second.port = y;
      if (pairs.contains(candidate)) return true;
    }
  }
  return false;
}

}  // namespace

void filter_equivalent_ports(LvsResult& result, const EquivalentPortGroups& groups, const ExtractedNetlist& schematic,
                             const ExtractedNetlist& layout, const ConnectivityGraph* graph) {
  // Whether each port of a group that holds an open port is a layout net end: only those ports
  // are looked up, in one pass over the nets.
  std::unordered_map<PortView, bool, PortKeyHash, PortKeyEqual> connected;
  for (const auto& error : result.open_errors) {
    if (graph) break;  // the graph knows every net end
    for (const auto& port : error.instance_ports) {
      auto component = component_of(layout, port.instance);
      if (!component) continue;
      for (const auto& [group_component, group_ports] : groups) {
        if (group_component != *component || !group_contains(group_ports, port.port)) continue;
        for (const std::string& name : group_ports) connected.try_emplace(PortView{port.instance, name}, false);
      }
    }
  }
  if (!connected.empty()) {
    for (const auto& net : layout.nets) {
      for (const pm::InstancePort* end : {&net.p1, &net.p2}) {
        if (auto found = connected.find(PortView{end->instance, end->port}); found != connected.end()) found->second = true;
      }
    }
  }
  auto is_connected = [&](std::string_view instance, std::string_view port) {
    if (graph) {
      const std::uint32_t index = graph->index_of(graph->instance_of(instance), port);
      return index != ConnectivityGraph::kNone && graph->partner[index] != ConnectivityGraph::kNone;
    }
    auto found = connected.find(PortView{instance, port});
    return found != connected.end() && found->second;
  };

  // Open ports by (instance, group index); the flag says a port of that group is connected there.
  struct Bucket {
    std::vector<pm::InstancePort> ports;
    bool connected = false;
  };
  std::map<std::pair<std::string, std::size_t>, Bucket> buckets;
  std::vector<OpenError> kept;
  for (auto& error : result.open_errors) {
    bool consumed = false;
    for (const auto& port : error.instance_ports) {
      auto component = component_of(layout, port.instance);
      if (!component) continue;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& [group_component, group_ports] = groups[g];
        if (group_component != *component || !group_contains(group_ports, port.port)) continue;
        auto [bucket, added] = buckets.try_emplace({port.instance, g});
        if (added) {
          bucket->second.connected = std::any_of(group_ports.begin(), group_ports.end(), [&](const std::string& name) {
            return is_connected(port.instance, name);
          });
        }
        bucket->second.ports.push_back(port);
        consumed = true;
      }
    }
    if (!consumed) kept.push_back(std::move(error));
  }
  for (auto& [key, bucket] : buckets) {
    if (bucket.connected) continue;
    const auto& order = groups[key.second].second;
    auto position = [&](const pm::InstancePort& port) {
      return std::find(order.begin(), order.end(), port.port) - order.begin();
    };
    std::stable_sort(bucket.ports.begin(), bucket.ports.end(),
                     [&](const pm::InstancePort& a, const pm::InstancePort& b) { return position(a) < position(b); });
    kept.push_back(OpenError{std::move(bucket.ports)});
  }
  result.open_errors = std::move(kept);

  // Pairs the layout connects: schematic nets found there, and connections the schematic lacks.
  PortPairSet missing_in_layout;
  for (const auto& error : result.net_errors) {
    if (error.kind != NetErrorKind::MissingInLayout) continue;
    if (auto ports = two_single_ports(error)) missing_in_layout.emplace(*ports->first, *ports->second);
  }
  // Only schematic nets missing in the layout can be realised through equivalent ports.
  if (missing_in_layout.empty()) {
    result.ok = all_lists_empty(result);
    return;
  }
  ViewPairSet realised;
  realised.reserve(2 * schematic.nets.size());
  auto realise = [&](const pm::InstancePort& a, const pm::InstancePort& b) {
    realised.emplace(PortView{a.instance, a.port}, PortView{b.instance, b.port});
    realised.emplace(PortView{b.instance, b.port}, PortView{a.instance, a.port});
  };
  for (const auto& net : schematic.nets) {
    if (missing_in_layout.contains(PortPair{net.p1, net.p2})) continue;
    realise(net.p1, net.p2);
  }
  for (const auto& error : result.net_errors) {
    if (error.kind != NetErrorKind::MissingInSchematic) continue;
    if (auto ports = two_single_ports(error)) realise(*ports->first, *ports->second);
  }
  // Decided before anything moves: `realised` views the errors' own strings.
  std::vector<char> drop(result.net_errors.size(), 0);
  for (std::size_t i = 0; i < result.net_errors.size(); ++i) {
    const NetError& error = result.net_errors[i];
    if (error.kind != NetErrorKind::MissingInLayout) continue;
    auto ports = two_single_ports(error);
    drop[i] = ports && realised_through_equivalents(*ports->first, *ports->second, layout, groups, realised);
  }
  realised.clear();
  std::size_t kept_errors = 0;
  for (std::size_t i = 0; i < result.net_errors.size(); ++i) {
    if (drop[i]) continue;
    if (kept_errors != i) result.net_errors[kept_errors] = std::move(result.net_errors[i]);
    ++kept_errors;
  }
  result.net_errors.erase(result.net_errors.begin() + static_cast<std::ptrdiff_t>(kept_errors), result.net_errors.end());
  result.ok = all_lists_empty(result);
}

void filter_schematic_shorts(LvsResult& result, const ExtractedNetlist& schematic, const EquivalentPortGroups& groups) {
  if (result.short_errors.empty()) return;
  SchematicNetPairs schematic_pairs = build_schematic_net_pairs(schematic.nets);

  // Chains joined by shorts form one group of ports.
  std::unordered_map<std::string, std::string> parents;
  for (const auto& short_error : result.short_errors) {
    parents.try_emplace(short_error.chain1, short_error.chain1);
    parents.try_emplace(short_error.chain2, short_error.chain2);
    std::string root1 = uf_find(parents, short_error.chain1);
    std::string root2 = uf_find(parents, short_error.chain2);
    if (root1 != root2) parents[root1] = std::move(root2);
  }
  std::unordered_map<std::string, std::vector<pm::InstancePort>> short_groups;
  for (const auto& short_error : result.short_errors) {
    auto& group = short_groups[uf_find(parents, short_error.chain1)];
    group.insert(group.end(), short_error.chain1_ports.begin(), short_error.chain1_ports.end());
    auto& group2 = short_groups[uf_find(parents, short_error.chain2)];
    group2.insert(group2.end(), short_error.chain2_ports.begin(), short_error.chain2_ports.end());
  }
  for (auto& [root, group] : short_groups) {
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
  }

  // Short pairs: any two distinct ports of one group. A port may sit in several groups, so pair
  // membership is "share a group"; the pairs themselves are only listed where they are walked.
  std::unordered_map<pm::InstancePort, std::vector<const std::string*>, pm::InstancePortHash> groups_of;
  std::vector<const std::string*> roots;  // groups with at least two ports, by root name
  for (const auto& [root, group] : short_groups) {
    if (group.size() < 2) continue;
    roots.push_back(&root);
    for (const auto& port : group) groups_of[port].push_back(&root);
  }
  std::sort(roots.begin(), roots.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  auto is_short_pair = [&](const pm::InstancePort& a, const pm::InstancePort& b) {
    if (a == b) return false;
    auto in_a = groups_of.find(a);
    auto in_b = groups_of.find(b);
    if (in_a == groups_of.end() || in_b == groups_of.end()) return false;
    for (const auto* root : in_a->second) {
      if (std::find(in_b->second.begin(), in_b->second.end(), root) != in_b->second.end()) return true;
    }
    return false;
  };

  // Schematic nets that the shorted geometry makes are not missing.
  std::erase_if(result.net_errors, [&](const NetError& error) {
    if (error.kind != NetErrorKind::MissingInLayout) return false;
    auto ports = two_single_ports(error);
    return ports && is_short_pair(*ports->first, *ports->second);
  });

  auto explained = [&](const pm::InstancePort& a, const pm::InstancePort& b) {
    return schematic_pairs.contains(a, b) || has_equivalent_in_schematic(a, b, schematic, schematic_pairs, groups) ||
           same_instance_equivalent(a, b, schematic, groups);
  };

  // Connections the short makes between schematic instances that the schematic keeps apart.
  PortPairSet reported;
  for (const auto& error : result.net_errors) {
    if (error.kind != NetErrorKind::MissingInSchematic) continue;
    if (auto ports = two_single_ports(error)) {
      reported.emplace(*ports->first, *ports->second);
      reported.emplace(*ports->second, *ports->first);
    }
  }
  std::set<PortPair> created;  // sorted: the new errors come out in the same order every run
  for (const auto* root : roots) {
    const auto& group = short_groups.at(*root);
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto& a = group[i];
      if (!schematic.instances.contains(a.instance)) continue;
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        const auto& b = group[j];
        if (!schematic.instances.contains(b.instance)) continue;
        PortPair pair{a, b};
        if (created.contains(pair) || reported.contains(pair) || explained(a, b)) continue;
        created.insert(std::move(pair));
      }
    }
  }
  for (const auto& [a, b] : created) {
    result.net_errors.push_back(NetError{NetErrorKind::MissingInSchematic, {InstancePortRef{a}, InstancePortRef{b}}});
  }

  // A short whose every pair of ports the schematic explains is no error.
  std::unordered_map<std::string, bool> group_explained;
  for (const auto* root : roots) {
    const auto& group = short_groups.at(*root);
    bool all = true;
    for (std::size_t i = 0; i < group.size() && all; ++i) {
      for (std::size_t j = i + 1; j < group.size() && all; ++j) all = explained(group[i], group[j]);
    }
    group_explained.emplace(*root, all);
  }
  std::erase_if(result.short_errors, [&](const ShortError& short_error) {
    auto found = group_explained.find(uf_find(parents, short_error.chain1));
    return found != group_explained.end() && found->second;
  });

  // Open ports inside a short are connected through the shorted geometry.
  if (!groups_of.empty()) {
    std::erase_if(result.open_errors, [&](const OpenError& error) {
      return std::any_of(error.instance_ports.begin(), error.instance_ports.end(),
                         [&](const pm::InstancePort& port) { return groups_of.contains(port); });
    });
  }
  result.ok = all_lists_empty(result);
}

void apply_short_errors(LvsResult& result, std::vector<ShortError> shorts, const ExtractedNetlist& schematic,
                        const EquivalentPortGroups& groups, const ComponentPorts& component_ports) {
  result.short_errors = std::move(shorts);
  result.ok = all_lists_empty(result);

  auto chain_names = [&] {
    std::unordered_set<std::string> names;
    for (const auto& short_error : result.short_errors) {
      names.insert(short_error.chain1);
      names.insert(short_error.chain2);
    }
    return names;
  };
  std::unordered_set<std::string> before = chain_names();
  filter_schematic_shorts(result, schematic, groups);
  std::unordered_set<std::string> after = chain_names();

  // A port-less layout-only structure seen only in shorts the schematic explains is not reported.
  std::erase_if(result.instance_errors, [&](const InstanceError& error) {
    const auto* missing = std::get_if<InstanceMissingInSchematic>(&error);
    if (!missing || !before.contains(missing->name) || after.contains(missing->name)) return false;
    auto ports = component_ports.find(missing->component);
    return ports == component_ports.end() || ports->second.empty();
  });
  result.ok = all_lists_empty(result);
}

void separate_unconnected_in_schematic(LvsResult& result, const ExtractedNetlist& schematic,
                                       const EquivalentPortGroups& groups, bool strict_opens) {
  if (strict_opens || result.open_errors.empty()) return;
  // Schematic ports that something connects: net ends and top-level port targets.
  std::unordered_set<PortView, PortKeyHash, PortKeyEqual> used;
  used.reserve(2 * schematic.nets.size() + schematic.ports.size());
  for (const auto& net : schematic.nets) {
    used.insert(PortView{net.p1.instance, net.p1.port});
    used.insert(PortView{net.p2.instance, net.p2.port});
  }
  for (const auto& [name, target] : schematic.ports) used.insert(PortView{target.instance, target.port});

  auto connected = [&](const pm::InstancePort& port) {
    if (used.contains(PortView{port.instance, port.port})) return true;
    const auto component = component_of(schematic, port.instance);
    return component && std::any_of(groups.begin(), groups.end(), [&](const EquivalentPortGroup& group) {
             return group.first == *component && group_contains(group.second, port.port) &&
                    std::any_of(group.second.begin(), group.second.end(), [&](const std::string& name) {
                      return used.contains(PortView{port.instance, name});
                    });
           });
  };
  auto free_in_schematic = [&](const OpenError& error) {
    return !error.instance_ports.empty() &&
           std::all_of(error.instance_ports.begin(), error.instance_ports.end(), [&](const pm::InstancePort& port) {
             return schematic.instances.contains(port.instance) && !connected(port);
           });
  };

  std::vector<OpenError> kept;
  for (auto& error : result.open_errors) {
    if (free_in_schematic(error))
      result.unconnected_in_schematic.push_back(std::move(error));
    else
      kept.push_back(std::move(error));
  }
  result.open_errors = std::move(kept);
  result.ok = all_lists_empty(result);
}

void merge_equivalent_port_net_errors(LvsResult& result, const ExtractedNetlist& schematic,
                                      const ExtractedNetlist& layout, const EquivalentPortGroups& groups) {
  using Side = std::pair<std::string, std::vector<std::string>>;  // instance, equivalent ports
  using Key = std::tuple<NetErrorKind, Side, Side>;
  struct Entry {
    Key key;
    std::pair<pm::InstancePort, pm::InstancePort> first;  // the first error recorded for the key
  };
  std::vector<NetError> kept;
  std::vector<Entry> entries;  // in order of first appearance
  std::map<Key, std::size_t> index;

  for (auto& error : result.net_errors) {
    auto ports = two_single_ports(error);
    if (!ports) {
      kept.push_back(std::move(error));
      continue;
    }
    const auto& [a, b] = *ports;
    const ExtractedNetlist& side_netlist = error.kind == NetErrorKind::MissingInLayout ? schematic : layout;
    Side side_a{a->instance, equivalent_group(component_of(side_netlist, a->instance), a->port, groups)};
    Side side_b{b->instance, equivalent_group(component_of(side_netlist, b->instance), b->port, groups)};
    if (side_b < side_a) std::swap(side_a, side_b);
    Key key{error.kind, std::move(side_a), std::move(side_b)};
    if (!index.contains(key)) {
      index.emplace(key, entries.size());
      entries.push_back(Entry{std::move(key), {*a, *b}});
    }
  }

  for (auto& entry : entries) {
    auto& [kind, first_side, second_side] = entry.key;
    InstancePortRef ra = instance_port_ref_from_group(std::move(first_side.first), std::move(first_side.second));
    InstancePortRef rb = instance_port_ref_from_group(std::move(second_side.first), std::move(second_side.second));
    bool grouped = std::holds_alternative<InstancePorts>(ra) || std::holds_alternative<InstancePorts>(rb);
    if (grouped) {
      kept.push_back(NetError{kind, {std::move(ra), std::move(rb)}});
    } else {
      kept.push_back(NetError{kind, {InstancePortRef{entry.first.first}, InstancePortRef{entry.first.second}}});
    }
  }
  result.net_errors = std::move(kept);
  result.ok = all_lists_empty(result);
}

void merge_into_nets(LvsResult& result) {
  // One union-find per kind over references (single and group alike), with path compression: the
  // roots, and so the groups, are the same as without it.
  struct Nets {
    std::unordered_map<InstancePortRef, InstancePortRef> parent;
    std::vector<std::pair<InstancePortRef, InstancePortRef>> pairs;

    InstancePortRef root(const InstancePortRef& ref) {
      InstancePortRef current = ref;
      for (;;) {
        auto it = parent.find(current);
        if (it == parent.end() || it->second == current) break;
        current = it->second;
      }
      // Point every reference on the path straight at the root.
      InstancePortRef walk = ref;
      while (walk != current) {
        auto it = parent.find(walk);
        if (it == parent.end()) break;
        walk = std::exchange(it->second, current);
      }
      return current;
    }

    void add(const InstancePortRef& a, const InstancePortRef& b) {
      parent.try_emplace(a, a);
      parent.try_emplace(b, b);
      InstancePortRef root_a = root(a);
      InstancePortRef root_b = root(b);
      if (root_a != root_b) parent[root_b] = root_a;
      pairs.emplace_back(a, b);
    }

    std::vector<std::vector<InstancePortRef>> groups() {
      std::vector<std::vector<InstancePortRef>> out;
      std::vector<std::unordered_set<InstancePortRef>> members;
      std::unordered_map<InstancePortRef, std::size_t> group_of_root;
      for (const auto& [a, b] : pairs) {
        auto [it, added] = group_of_root.try_emplace(root(a), out.size());
        if (added) {
          out.emplace_back();
          members.emplace_back();
        }
        for (const auto* ref : {&a, &b}) {
          if (members[it->second].insert(*ref).second) out[it->second].push_back(*ref);
        }
      }
      return out;
    }
  };

  std::vector<NetError> kept;
  Nets missing_in_layout;
  Nets missing_in_schematic;
  for (auto& error : result.net_errors) {
    if (error.ports.size() != 2) {
      kept.push_back(std::move(error));
      continue;
    }
    auto& nets = error.kind == NetErrorKind::MissingInLayout ? missing_in_layout : missing_in_schematic;
    nets.add(error.ports[0], error.ports[1]);
  }
  for (auto& ports : missing_in_layout.groups()) kept.push_back(NetError{NetErrorKind::MissingInLayout, std::move(ports)});
  for (auto& ports : missing_in_schematic.groups()) {
    kept.push_back(NetError{NetErrorKind::MissingInSchematic, std::move(ports)});
  }
  result.net_errors = std::move(kept);
}

}  // namespace kavro
