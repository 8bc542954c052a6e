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

#include "base/hash.hpp"
#include "base/union_find.hpp"
#include "core/lvs/connectivity_graph.hpp"
#include "core/lvs/port_keys.hpp"
#include "core/lvs/schematic_pairs.hpp"

namespace kavro {

namespace {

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
                                  const EquivalentPortGroups& groups, const PortViewPairSet& pairs) {
  auto group_a = equivalent_group(component_of(layout, a.instance), a.port, groups);
  auto group_b = equivalent_group(component_of(layout, b.instance), b.port, groups);
  PortViewPair candidate{{a.instance, {}}, {b.instance, {}}};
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

std::vector<OpenError> filter_equivalent_open_ports(std::vector<OpenError> open_errors, const EquivalentPortGroups& groups,
                                                   const ExtractedNetlist& layout, const ConnectivityGraph* graph) {
  // Whether each port of a group that holds an open port is a layout net end: only those ports
  // are looked up, in one pass over the nets.
  std::unordered_map<PortView, bool, PortKeyHash, PortKeyEqual> connected;
  for (const auto& error : open_errors) {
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
  // `instance_index` is the graph's index of `instance` (when there is a graph).
  auto is_connected = [&](std::string_view instance, std::uint32_t instance_index, std::string_view port) {
    if (graph) {
      const std::uint32_t index = graph->index_of(instance_index, port);
      return index != ConnectivityGraph::kNone && graph->partner[index] != ConnectivityGraph::kNone;
    }
    auto found = connected.find(PortView{instance, port});
    return found != connected.end() && found->second;
  };

  // Open ports by (instance, group index); the flag says a port of that group is connected there.
  // Found by hash; only the buckets left unconnected are put in (instance, group) order, the order
  // their errors are listed in. The ports are pointers into the consumed errors, which stay put.
  struct Bucket {
    std::string_view instance;
    std::size_t group = 0;
    std::vector<const pm::InstancePort*> ports;
    bool connected = false;
  };
  struct BucketKeyHash {
    std::size_t operator()(const std::pair<std::string_view, std::size_t>& key) const noexcept {
      return hash_combine(std::hash<std::string_view>{}(key.first), key.second);
    }
  };
  std::unordered_map<std::pair<std::string_view, std::size_t>, std::size_t, BucketKeyHash> bucket_of;
  std::vector<Bucket> buckets;
  std::vector<OpenError> kept;
  // An instance's open ports come one after another: its component and its buckets are looked up
  // once for the run, by hash only when the instance changes.
  std::string_view run_instance;
  std::uint32_t run_instance_index = ConnectivityGraph::kNone;
  std::optional<std::string_view> run_component;
  bucket_of.reserve(open_errors.size());
  std::vector<std::pair<std::size_t, std::size_t>> run_buckets;  // (group, bucket) of the run's instance
  bool in_run = false;
  for (auto& error : open_errors) {
    bool consumed = false;
    for (const auto& port : error.instance_ports) {
      if (!in_run || port.instance != run_instance) {
        in_run = true;
        run_instance = port.instance;
        if (graph) {
          // One lookup: the graph's index of a placed instance is its slot in the layout's list.
          run_instance_index = graph->instance_of(port.instance);
          run_component = run_instance_index != ConnectivityGraph::kNone && graph->is_placed(run_instance_index)
                              ? std::optional<std::string_view>((layout.instances.begin() + run_instance_index)->second)
                              : std::nullopt;
        } else {
          run_component = component_of(layout, port.instance);
        }
        run_buckets.clear();
      }
      if (!run_component) continue;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& [group_component, group_ports] = groups[g];
        if (group_component != *run_component || !group_contains(group_ports, port.port)) continue;
        const auto known = std::find_if(run_buckets.begin(), run_buckets.end(), [&](const auto& b) { return b.first == g; });
        std::size_t bucket = 0;
        if (known != run_buckets.end()) {
          bucket = known->second;
        } else {
          auto [slot, added] = bucket_of.try_emplace({port.instance, g}, buckets.size());
          if (added) {
            const bool connected = std::any_of(group_ports.begin(), group_ports.end(), [&](const std::string& name) {
              return is_connected(port.instance, run_instance_index, name);
            });
            buckets.push_back(Bucket{port.instance, g, {}, connected});
          }
          bucket = slot->second;
          run_buckets.emplace_back(g, bucket);
        }
        buckets[bucket].ports.push_back(&port);
        consumed = true;
      }
    }
    if (!consumed) kept.push_back(std::move(error));
  }
  std::vector<const Bucket*> unconnected;
  for (const Bucket& bucket : buckets)
    if (!bucket.connected) unconnected.push_back(&bucket);
  std::sort(unconnected.begin(), unconnected.end(), [](const Bucket* a, const Bucket* b) {
    return std::tie(a->instance, a->group) < std::tie(b->instance, b->group);
  });
  for (const Bucket* bucket : unconnected) {
    const auto& order = groups[bucket->group].second;
    auto position = [&](const pm::InstancePort* port) {
      return std::find(order.begin(), order.end(), port->port) - order.begin();
    };
    std::vector<const pm::InstancePort*> ports = bucket->ports;
    std::stable_sort(ports.begin(), ports.end(),
                     [&](const pm::InstancePort* a, const pm::InstancePort* b) { return position(a) < position(b); });
    OpenError error;
    error.instance_ports.reserve(ports.size());
    for (const pm::InstancePort* port : ports) error.instance_ports.push_back(*port);
    kept.push_back(std::move(error));
  }
  return kept;
}

void filter_equivalent_net_errors(LvsResult& result, const EquivalentPortGroups& groups,
                                  const ExtractedNetlist& schematic, const ExtractedNetlist& layout) {
  // Pairs the layout connects: schematic nets found there, and connections the schematic lacks.
  PortPairSet missing_in_layout;
  for (const auto& error : result.net_errors) {
    if (error.kind != NetErrorKind::MissingInLayout) continue;
    if (auto ports = two_single_ports(error)) missing_in_layout.emplace(*ports->first, *ports->second);
  }
  // Only schematic nets missing in the layout can be realised through equivalent ports.
  if (missing_in_layout.empty()) {
    update_ok(result);
    return;
  }
  // Only pairs between the instances of those errors can answer for them: the others are not
  // gathered (a chip has millions of nets and a handful of such errors).
  std::unordered_set<std::string_view> involved;
  for (const auto& [a, b] : missing_in_layout) {
    involved.insert(a.instance);
    involved.insert(b.instance);
  }
  PortViewPairSet realised;
  auto realise = [&](const pm::InstancePort& a, const pm::InstancePort& b) {
    if (!involved.contains(a.instance) || !involved.contains(b.instance)) return;
    realised.emplace(PortView{a.instance, a.port}, PortView{b.instance, b.port});
    realised.emplace(PortView{b.instance, b.port}, PortView{a.instance, a.port});
  };
  for (const auto& net : schematic.nets) {
    if (!involved.contains(net.p1.instance) || !involved.contains(net.p2.instance)) continue;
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
  update_ok(result);
}

void filter_equivalent_ports(LvsResult& result, const EquivalentPortGroups& groups, const ExtractedNetlist& schematic,
                             const ExtractedNetlist& layout, const ConnectivityGraph* graph) {
  result.open_errors = filter_equivalent_open_ports(std::move(result.open_errors), groups, layout, graph);
  filter_equivalent_net_errors(result, groups, schematic, layout);
}

void filter_schematic_shorts(LvsResult& result, const ExtractedNetlist& schematic, const EquivalentPortGroups& groups) {
  if (result.short_errors.empty()) return;
  SchematicNetPairs schematic_pairs = build_schematic_net_pairs(schematic.nets);

  // Chains joined by shorts form one group of ports, named by its root in `chain_sets`.
  UnionFind chain_sets;
  std::unordered_map<std::string, std::size_t> chain_ids;
  auto chain_id = [&](const std::string& chain) {
    auto [it, added] = chain_ids.try_emplace(chain, chain_sets.size());
    if (added) chain_sets.add();
    return it->second;
  };
  for (const auto& short_error : result.short_errors) {
    chain_sets.unite(chain_id(short_error.chain1), chain_id(short_error.chain2));
  }
  auto group_of_chain = [&](const std::string& chain) { return chain_sets.find(chain_ids.at(chain)); };
  std::unordered_map<std::size_t, std::vector<pm::InstancePort>> short_groups;
  for (const auto& short_error : result.short_errors) {
    auto& group = short_groups[group_of_chain(short_error.chain1)];
    group.insert(group.end(), short_error.chain1_ports.begin(), short_error.chain1_ports.end());
    auto& group2 = short_groups[group_of_chain(short_error.chain2)];
    group2.insert(group2.end(), short_error.chain2_ports.begin(), short_error.chain2_ports.end());
  }
  for (auto& [root, group] : short_groups) {
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
  }

  // Short pairs: any two distinct ports of one group. A port may sit in several groups, so pair
  // membership is "share a group"; the pairs themselves are only listed where they are walked.
  std::unordered_map<pm::InstancePort, std::vector<std::size_t>, pm::InstancePortHash> groups_of;
  std::vector<std::size_t> roots;  // groups with at least two ports, in a fixed order
  for (const auto& [root, group] : short_groups) {
    if (group.size() < 2) continue;
    roots.push_back(root);
    for (const auto& port : group) groups_of[port].push_back(root);
  }
  std::sort(roots.begin(), roots.end());
  auto is_short_pair = [&](const pm::InstancePort& a, const pm::InstancePort& b) {
    if (a == b) return false;
    auto in_a = groups_of.find(a);
    auto in_b = groups_of.find(b);
    if (in_a == groups_of.end() || in_b == groups_of.end()) return false;
    for (const std::size_t root : in_a->second) {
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
  for (const std::size_t root : roots) {
    const auto& group = short_groups.at(root);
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
  std::unordered_map<std::size_t, bool> group_explained;
  for (const std::size_t root : roots) {
    const auto& group = short_groups.at(root);
    bool all = true;
    for (std::size_t i = 0; i < group.size() && all; ++i) {
      for (std::size_t j = i + 1; j < group.size() && all; ++j) all = explained(group[i], group[j]);
    }
    group_explained.emplace(root, all);
  }
  std::erase_if(result.short_errors, [&](const ShortError& short_error) {
    auto found = group_explained.find(group_of_chain(short_error.chain1));
    return found != group_explained.end() && found->second;
  });

  // Open ports inside a short are connected through the shorted geometry.
  if (!groups_of.empty()) {
    std::erase_if(result.open_errors, [&](const OpenError& error) {
      return std::any_of(error.instance_ports.begin(), error.instance_ports.end(),
                         [&](const pm::InstancePort& port) { return groups_of.contains(port); });
    });
  }
  update_ok(result);
}

void apply_short_errors(LvsResult& result, std::vector<ShortError> shorts, const ExtractedNetlist& schematic,
                        const EquivalentPortGroups& groups, const ComponentPorts& component_ports) {
  result.short_errors = std::move(shorts);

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
  update_ok(result);
}

void separate_unconnected_in_schematic(LvsResult& result, const ExtractedNetlist& schematic,
                                       const EquivalentPortGroups& groups, bool strict_opens) {
  if (strict_opens || result.open_errors.empty()) return;
  // Schematic ports that something connects: net ends and top-level port targets, of the instances
  // with open ports (only those are asked about; a chip has millions of net ends).
  std::unordered_set<std::string_view> open_instances;
  for (const auto& error : result.open_errors)
    for (const auto& port : error.instance_ports) open_instances.insert(port.instance);
  std::unordered_set<PortView, PortKeyHash, PortKeyEqual> used;
  const auto use = [&](const pm::InstancePort& port) {
    if (open_instances.contains(port.instance)) used.insert(PortView{port.instance, port.port});
  };
  for (const auto& net : schematic.nets) {
    use(net.p1);
    use(net.p2);
  }
  for (const auto& [name, target] : schematic.ports) use(target);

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
  update_ok(result);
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
  update_ok(result);
}

void merge_into_nets(LvsResult& result) {
  // One union-find per kind over references (single and group alike).
  struct Nets {
    std::unordered_map<InstancePortRef, std::size_t> ids;
    std::vector<InstancePortRef> refs;  // by id
    UnionFind sets;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;

    std::size_t id(InstancePortRef ref) {
      auto [it, added] = ids.try_emplace(ref, refs.size());
      if (added) {
        refs.push_back(std::move(ref));
        sets.add();
      }
      return it->second;
    }

    void add(InstancePortRef a, InstancePortRef b) {
      const std::size_t ia = id(std::move(a));
      const std::size_t ib = id(std::move(b));
      sets.unite(ia, ib);
      pairs.emplace_back(ia, ib);
    }

    // One group per joined net, in the order of its first pair; members first seen first. A
    // reference belongs to one net only, so it is placed once overall.
    std::vector<std::vector<InstancePortRef>> groups() {
      std::vector<std::vector<InstancePortRef>> out;
      std::vector<char> placed(refs.size(), 0);
      std::unordered_map<std::size_t, std::size_t> group_of_root;
      for (const auto& [a, b] : pairs) {
        auto [it, added] = group_of_root.try_emplace(sets.find(a), out.size());
        if (added) out.emplace_back();
        for (const std::size_t ref : {a, b}) {
          if (!placed[ref]) {
            placed[ref] = 1;
            out[it->second].push_back(refs[ref]);
          }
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
    nets.add(std::move(error.ports[0]), std::move(error.ports[1]));
  }
  for (auto& ports : missing_in_layout.groups()) kept.push_back(NetError{NetErrorKind::MissingInLayout, std::move(ports)});
  for (auto& ports : missing_in_schematic.groups()) {
    kept.push_back(NetError{NetErrorKind::MissingInSchematic, std::move(ports)});
  }
  result.net_errors = std::move(kept);
}

}  // namespace kavro
