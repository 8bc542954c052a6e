// Two-port removal on extracted and schematic netlists, settings restoration, and agreement of the
// chain tracer with a literal step-by-step reading on random netlists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "netlist/extracted_netlist.hpp"
#include "netlist/flatten.hpp"
#include "base/instance_limit.hpp"
#include "netlist/simplify.hpp"
#include "schematic/io.hpp"

using namespace kavro;
using pm::InstancePort;
using pm::Net;

namespace {

// Parses the YAML and, on a parse error, records a non-fatal failure with the error text. It then
// returns an empty netlist, so the test keeps running and fails on its own comparisons.
ExtractedNetlist extracted(std::string_view yaml) {
  auto netlist = read_extracted_netlist_yaml(yaml);
  if (!netlist) ADD_FAILURE() << to_string(netlist.error());
  return netlist ? std::move(*netlist) : ExtractedNetlist{};
}

// Same pattern as extracted, for the schematic netlist reader.
pm::Netlist schematic(std::string_view yaml) {
  auto netlist = pm::read_netlist_yaml(yaml);
  if (!netlist) ADD_FAILURE() << to_string(netlist.error());
  return netlist ? std::move(*netlist) : pm::Netlist{};
}

// Collects a map's keys in its iteration order, so tests check both which names survive and the
// order the container keeps them in.
template <class Map>
std::vector<std::string> names(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

Net net(std::string a, std::string pa, std::string b, std::string pb) {
  return Net{InstancePort{std::move(a), std::move(pa)}, InstancePort{std::move(b), std::move(pb)}};
}

// An empty filter lets any component go, as reference_remove reads a missing filter; it differs
// from only({}), an empty set that lets nothing go.
const TwoPortFilter kAll = std::nullopt;

TwoPortFilter only(std::initializer_list<const char*> components) {
  ComponentSet set;
  for (const char* c : components) set.emplace(c);
  return set;
}

// s1 has exactly two port names, one from each net, and the top-level port in points at its first
// side, so that port must be retargeted when s1 goes.
constexpr std::string_view kChain = R"(
instances: {A: mmi, s1: straight, B: mmi}
nets:
- {p1: "A,o2", p2: "s1,o1"}
- {p1: "s1,o2", p2: "B,o1"}
ports: {in: "s1,o1"}
)";

}  // namespace

// Port names come from both ends of every net and from port targets. The repeated b,o1 counts
// once, c is found only through a port, and a's o2 is met before o1 yet listed after it.
TEST(CountPorts, DistinctNamesFromNetsAndPortTargets) {
  auto sets = count_ports_from_nets(extracted(R"(
nets:
- {p1: "a,o2", p2: "b,o1"}
- {p1: "a,o1", p2: "b,o1"}
ports: {x: "a,o2", y: "c,e1"}
)"));
  EXPECT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets.at("a"), (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(sets.at("b"), (std::vector<std::string>{"o1"}));
  EXPECT_EQ(sets.at("c"), (std::vector<std::string>{"e1"}));
}

TEST(RemoveTwoports, ChainBecomesOneNetAndPortsFollowIt) {
  const ExtractedNetlist input = extracted(kChain);
  // s1,o1 meets A,o2 and s1,o2 meets B,o1, so the two nets fuse into one from A,o2 to B,o1.
  auto result = remove_twoports(input, kAll);
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(result.nets, (std::vector<Net>{net("A", "o2", "B", "o1")}));
  // s1's other side leads to B.
  EXPECT_EQ(result.ports.at("in"), (InstancePort{"B", "o1"}));
  // simplify_netlist with the same filter gives the identical result on this input.
  EXPECT_EQ(simplify_netlist(input, kAll), result);
}

TEST(RemoveTwoports, FilterDecidesWhichComponentsGo) {
  const ExtractedNetlist input = extracted(kChain);
  EXPECT_EQ(remove_twoports(input, only({"bend_euler"})), input);
  EXPECT_EQ(remove_twoports(input, only({})), input);
  // A filter name that matches no instance does no harm.
  EXPECT_EQ(names(remove_twoports(input, only({"straight", "bend_euler"})).instances),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(remove_twoports(input, only({"Straight"})), input);  // exact, case-sensitive
}

// Comparing with the whole input also shows that nets touching a name outside the instances, such
// as ghost, pass through untouched.
TEST(RemoveTwoports, OnlyInstancesWithExactlyTwoPortNamesGo) {
  const ExtractedNetlist input = extracted(R"(
instances: {A: mmi, y: straight, one: straight, B: mmi}
nets:
- {p1: "A,o1", p2: "y,o1"}
- {p1: "y,o2", p2: "B,o1"}
- {p1: "y,o3", p2: "B,o2"}
- {p1: "A,o2", p2: "one,o1"}
- {p1: "one,o1", p2: "B,o3"}
- {p1: "ghost,o1", p2: "A,o3"}
- {p1: "ghost,o2", p2: "B,o4"}
)");
  // y has three names, one has a single name, ghost is not among the instances.
  EXPECT_EQ(remove_twoports(input, kAll), input);
}

TEST(RemoveTwoports, DeadEndsAndPortOnlyTwoportsAndRings) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // In the fourth case the first net, B,o1 to s2,o2, traces s2,o1 to s1,o2 and then s1,o1 to A,o2,
  // giving B,o1 to A,o2. The third net reaches the same chain from A and is dropped as a repeat.
  const Case cases[] = {
      {"dead end: the net is dropped, the port retargeted back through t",
       R"(
instances: {X: pad, t: straight}
nets: [{p1: "X,o1", p2: "t,o1"}]
ports: {p: "t,o2"}
)",
       R"(
instances: {X: pad}
ports: {p: "X,o1"}
)"},
      {"a two-port only named by top-level ports goes with both ports",
       R"(
instances: {K: mmi, t: straight}
nets: [{p1: "K,o1", p2: "K,o2"}]
ports: {a: "t,o1", b: "t,o2", k: "K,o3"}
)",
       R"(
instances: {K: mmi}
nets: [{p1: "K,o1", p2: "K,o2"}]
ports: {k: "K,o3"}
)"},
      {"a ring of removed instances leaves nothing",
       R"(
instances: {r1: straight, r2: bend, K: mmi}
nets:
- {p1: "r1,o2", p2: "r2,o1"}
- {p1: "r2,o2", p2: "r1,o1"}
ports: {into_ring: "r1,o1", k: "K,o1"}
)",
       R"(
instances: {K: mmi}
ports: {k: "K,o1"}
)"},
      {"a chain reached from both ends is kept once, oriented like the first net reaching it",
       R"(
instances: {s2: straight, A: mmi, s1: straight, B: mmi}
nets:
- {p1: "B,o1", p2: "s2,o2"}
- {p1: "s1,o2", p2: "s2,o1"}
- {p1: "s1,o1", p2: "A,o2"}
)",
       R"(
instances: {A: mmi, B: mmi}
nets: [{p1: "B,o1", p2: "A,o2"}]
)"},
      {"parallel nets between the same kept ports collapse, self loops of kept ports stay",
       R"(
instances: {A: mmi, B: mmi, s: straight}
nets:
- {p1: "A,o1", p2: "B,o1"}
- {p1: "B,o1", p2: "A,o1"}
- {p1: "A,o2", p2: "s,o1"}
- {p1: "s,o2", p2: "A,o2"}
ports: {k: "A,o3"}
)",
       R"(
instances: {A: mmi, B: mmi}
nets:
- {p1: "A,o1", p2: "B,o1"}
- {p1: "A,o2", p2: "A,o2"}
ports: {k: "A,o3"}
)"},
  };
  // In the ring case r1 and r2 are both removed, so both nets go, and into_ring walks back to
  // r1,o1 without meeting a kept port, so it is dropped. In the last case A,o1 to B,o1 and B,o1 to
  // A,o1 are one pair, and the path through s starts and ends at A,o2.
  for (const auto& c : cases) EXPECT_EQ(remove_twoports(extracted(c.input), kAll), extracted(c.expected)) << c.name;
}

TEST(RemoveTwoports, LongChainsAreWalkedOnce) {
  // 100000 straights in series between two couplers: one net, and a port in the middle follows it.
  constexpr int kLength = 100000;
  ExtractedNetlist input;
  input.instances["A"] = "gc";
  for (int i = 0; i < kLength; ++i) input.instances["s" + std::to_string(i)] = "straight";
  input.instances["B"] = "gc";
  input.nets.push_back(net("A", "o1", "s0", "o1"));
  for (int i = 0; i + 1 < kLength; ++i)
    input.nets.push_back(net("s" + std::to_string(i), "o2", "s" + std::to_string(i + 1), "o1"));
  input.nets.push_back(net("s" + std::to_string(kLength - 1), "o2", "B", "o1"));
  // The port sits on the first side of the middle straight, so its trace runs away from A, towards
  // B.
  input.ports["mid"] = InstancePort{"s" + std::to_string(kLength / 2), "o1"};
  auto result = remove_twoports(input, kAll);
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(result.nets, (std::vector<Net>{net("A", "o1", "B", "o1")}));
  EXPECT_EQ(result.ports.at("mid"), (InstancePort{"B", "o1"}));  // where s_mid's other side leads
}

// ---- schematic netlists ----

TEST(SimplifyPmNetlist, KeepsSettingsPlacementsAndExtrasOfWhatStays) {
  // Only straight may go. s1 is joined to A by a connection and to B by a route, and the two links
  // merge into one net.
  auto result = simplify_pm_netlist(schematic(R"(
instances:
  A: {component: mmi, settings: {width: 2}}
  s1: {component: straight, settings: {length: 10}}
  B: {component: mmi, virtual: true}
connections: {"A,o2": "s1,o1"}
routes: {r: {links: {"s1,o2": "B,o1"}, settings: {radius: 5}}}
ports: {out: "B,o2"}
placements:
  B: {x: 1}
  s1: {x: 2}
  A: {x: 3}
  nobody: {x: 4}
name: chip
)"),
                                    only({"straight"}));
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(result.instances.at("A").settings.at("width"), (pm::JsonValue{std::int64_t{2}}));
  EXPECT_TRUE(result.instances.at("B").is_virtual);
  // Connections and routes are not rebuilt; the surviving link appears only in nets.
  EXPECT_TRUE(result.connections.empty());
  EXPECT_TRUE(result.routes.empty());
  EXPECT_EQ(result.nets, (std::vector<Net>{net("A", "o2", "B", "o1")}));
  EXPECT_EQ(result.ports.at("out"), (InstancePort{"B", "o2"}));
  // Placements of the removed s1 and of nobody, which names no instance, are dropped.
  EXPECT_EQ(names(result.placements), (std::vector<std::string>{"B", "A"}));  // the placements' own order
  // Other top-level keys such as name survive in extra.
  EXPECT_EQ(names(result.extra), (std::vector<std::string>{"name"}));
}

TEST(SimplifyPmNetlist, ArrayStaysWhenAnyElementStays) {
  // arr<0.0> is a two-port between X and Y; arr<1.0> has three ports and stays.
  auto result = simplify_pm_netlist(schematic(R"(
instances:
  X: pad
  Y: pad
  arr: {component: straight, array: {columns: 2, rows: 1}}
  gone: {component: straight, array: {columns: 1, rows: 2}}
nets:
- {p1: "X,o1", p2: "arr<0.0>,o1"}
- {p1: "arr<0.0>,o2", p2: "Y,o1"}
- {p1: "arr<1.0>,o1", p2: "X,o2"}
- {p1: "arr<1.0>,o2", p2: "X,o3"}
- {p1: "arr<1.0>,o3", p2: "X,o4"}
- {p1: "X,o5", p2: "gone<0.0>,o1"}
- {p1: "gone<0.0>,o2", p2: "gone<0.1>,o1"}
- {p1: "gone<0.1>,o2", p2: "Y,o2"}
)"),
                                    only({"straight"}));
  // gone loses both of its elements, so the whole array instance goes.
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"X", "Y", "arr"}));
  // arr<0.0> is still collapsed even though arr itself stays.
  EXPECT_EQ(result.nets.front(), net("X", "o1", "Y", "o1"));
  // The two gone elements in series become a single net from X,o5 to Y,o2.
  EXPECT_EQ(result.nets.back(), net("X", "o5", "Y", "o2"));
}

TEST(SimplifyRecursiveNetlist, EveryCircuitInItsPlace) {
  auto netlists = pm::read_recursive_netlist_yaml(R"(
top: {instances: {a: sub, w: straight, b: sub}, connections: {"a,o1": "w,o1", "w,o2": "b,o1"}}
sub: {instances: {x: dc}}
)");
  ASSERT_TRUE(netlists.has_value());
  auto result = simplify_recursive_netlist(*netlists, kAll);
  // Each circuit is simplified on its own and keeps its place in the map: top loses w, and sub,
  // with nothing to remove, equals sub simplified alone.
  EXPECT_EQ(names(result), (std::vector<std::string>{"top", "sub"}));
  EXPECT_EQ(names(result.at("top").instances), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(result.at("top").nets, (std::vector<Net>{net("a", "o1", "b", "o1")}));
  EXPECT_EQ(result.at("sub"), simplify_pm_netlist(netlists->at("sub"), kAll));
}

TEST(PatchSettings, FollowsTheHierarchicalName) {
  auto netlists = pm::read_recursive_netlist_yaml(R"(
top:
  instances:
    m1: mzi
    gc: {component: grating, settings: {period: 0.6}, virtual: true}
mzi:
  instances:
    dc1: {component: coupler, settings: {gap: 0.2}}
    arr: {component: pad, array: [2, 1], settings: {size: 10}}
)");
  ASSERT_TRUE(netlists.has_value());
  // Flattening names a child instance by its parent and child names joined with '~', e.g. m1~dc1
  // for dc1 inside m1.
  auto flat = flatten_recursive(*netlists, "top", kDefaultMaxInstances);
  ASSERT_TRUE(flat.has_value());
  pm::Netlist netlist = to_pm_netlist(*flat);
  // m1~dc9 names no instance of mzi, so it gets no settings. The stale key added to m1~dc1 shows
  // that patching replaces settings rather than merging into them.
  netlist.instances["m1~dc9"].component = "coupler";
  netlist.instances["m1~dc1"].settings["stale"] = pm::JsonValue{true};
  patch_settings(netlist.instances, *netlists, "top");

  EXPECT_EQ(netlist.instances.at("m1~dc1").settings, netlists->at("mzi").instances.at("dc1").settings);
  EXPECT_EQ(netlist.instances.at("m1~dc1").component, "coupler");
  EXPECT_EQ(netlist.instances.at("gc").settings, netlists->at("top").instances.at("gc").settings);
  EXPECT_TRUE(netlist.instances.at("gc").is_virtual);
  EXPECT_TRUE(netlist.instances.at("m1~dc9").settings.empty());
  EXPECT_TRUE(netlist.instances.at("m1~arr<0.0>").settings.empty());  // array elements match nothing

  // A top circuit name that is not in the map leaves the instances exactly as flattened.
  pm::Netlist untouched = to_pm_netlist(*flat);
  patch_settings(untouched.instances, *netlists, "missing");
  EXPECT_EQ(untouched, to_pm_netlist(*flat));
}

// ---- agreement with the tracing rules applied literally ----

namespace {

// Restates the rules plainly: collect distinct port names per instance, remove instances with
// exactly two that pass the filter, then walk from each removed end one step at a time with a
// visited set.
ExtractedNetlist reference_remove(const ExtractedNetlist& n, const TwoPortFilter& filter) {
  std::map<std::string, std::set<std::string>> sets;
  for (const auto& x : n.nets) {
    sets[x.p1.instance].insert(x.p1.port);
    sets[x.p2.instance].insert(x.p2.port);
  }
  for (const auto& [name, t] : n.ports) sets[t.instance].insert(t.port);
  std::set<std::string> removed;
  for (const auto& [name, component] : n.instances)
    if (sets[name].size() == 2 && (!filter || filter->contains(component))) removed.insert(name);
  // For each port of a removed instance, the port at the other end of its net; if that port
  // appears in several nets, the last one wins.
  std::map<InstancePort, InstancePort> partner;
  for (const auto& x : n.nets) {
    if (removed.contains(x.p1.instance)) partner[x.p1] = x.p2;
    if (removed.contains(x.p2.instance)) partner[x.p2] = x.p1;
  }
  // From a port, while its instance is removed, moves to the instance's other port name and across
  // that port's net. E.g. in kChain, s1,o1 moves to s1,o2, whose partner B,o1 is kept and
  // returned. A revisit, a dangling side or a missing partner yields nothing.
  auto trace = [&](InstancePort current) -> std::optional<InstancePort> {
    std::set<InstancePort> visited;
    while (true) {
      if (!removed.contains(current.instance)) return current;
      if (!visited.insert(current).second) return std::nullopt;
      std::optional<std::string> other;
      // A removed instance has exactly two names and current.port is one of them, so this picks
      // the other.
      for (const auto& name : sets[current.instance])
        if (name != current.port) other = name;
      if (!other) return std::nullopt;
      auto it = partner.find(InstancePort{current.instance, *other});
      if (it == partner.end()) return std::nullopt;
      current = it->second;
    }
  };
  ExtractedNetlist out;
  std::set<std::pair<InstancePort, InstancePort>> seen;
  for (const auto& x : n.nets) {
    const bool ra = removed.contains(x.p1.instance), rb = removed.contains(x.p2.instance);
    // A net with both ends removed lies inside a chain and is covered by the trace from a kept
    // end.
    if (ra && rb) continue;
    auto left = ra ? trace(x.p1) : std::optional(x.p1);
    auto right = rb ? trace(x.p2) : std::optional(x.p2);
    if (!left || !right) continue;
    // minmax turns A to B and B to A into one key, so a chain reached from both ends, or a
    // repeated net, is emitted once, oriented as the first net that reached it.
    if (!seen.insert(std::minmax(*left, *right)).second) continue;
    out.nets.push_back(Net{*left, *right});
  }
  // Ports on kept instances are copied; ports on removed ones follow the trace and are dropped
  // when it fails.
  for (const auto& [name, t] : n.ports) {
    if (!removed.contains(t.instance)) {
      out.ports[name] = t;
    } else if (auto end = trace(t)) {
      out.ports[name] = *end;
    }
  }
  for (const auto& [name, component] : n.instances)
    if (!removed.contains(name)) out.instances[name] = component;
  return out;
}

// Builds 1 to 8 instances, 0 to 11 nets and 0 to 2 port assignments over the names p0 to p2, so a
// later assignment can overwrite an earlier one.
ExtractedNetlist random_netlist(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> components = {"straight", "bend", "mmi"};
  const std::vector<std::string> ports = {"o1", "o2", "o3"};
  const int count = 1 + pick(8);
  ExtractedNetlist n;
  for (int i = 0; i < count; ++i) n.instances["i" + std::to_string(i)] = components[pick(3)];
  // Mostly two port names per instance, so chains, rings and dead ends are common.
  auto end = [&]() {
    // pick(count + 1) can return count and so name a missing instance. The port is o3 one time in
    // four, otherwise o1 or o2.
    return InstancePort{"i" + std::to_string(pick(count + 1)), ports[pick(4) == 0 ? 2 : pick(2)]};
  };
  for (int k = pick(12); k > 0; --k) n.nets.push_back(Net{end(), end()});
  for (int k = pick(3); k > 0; --k) n.ports["p" + std::to_string(pick(3))] = end();
  return n;
}

}  // namespace

TEST(RemoveTwoports, AgreesWithTheLiteralTracingOnRandomNetlists) {
  // A fixed seed makes a failing round reproducible, and the rounds cycle through the three
  // filters.
  std::mt19937 rng(777);
  const TwoPortFilter filters[] = {kAll, only({"straight"}), only({"straight", "bend"})};
  for (int round = 0; round < 20000; ++round) {
    const ExtractedNetlist input = random_netlist(rng);
    const TwoPortFilter& filter = filters[round % 3];
    const ExtractedNetlist result = remove_twoports(input, filter);
    const ExtractedNetlist expected = reference_remove(input, filter);
    // Stops at the first mismatch and prints the input and both results as JSON.
    ASSERT_TRUE(result == expected) << "round " << round << "\n"
                                    << to_json(input) << "\ngives\n"
                                    << to_json(result) << "\ninstead of\n"
                                    << to_json(expected);
  }
}
