// Hierarchy flattening: names, net order, port redirection, cycles and size bounds, and agreement
// with a plain recursive reading of the algorithm on random hierarchies.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "netlist/extracted_netlist.hpp"
#include "netlist/flatten.hpp"
#include "base/instance_limit.hpp"
#include "schematic/io.hpp"

using namespace kavro;
using pm::InstancePort;
using pm::Net;

namespace {

// On a parse failure circuits records it and returns an empty hierarchy, so the test goes on and
// fails at its checks instead of reading an error as a value.
pm::RecursiveNetlist circuits(std::string_view yaml) {
  auto netlists = pm::read_recursive_netlist_yaml(yaml);
  if (!netlists) ADD_FAILURE() << to_string(netlists.error());
  return netlists ? std::move(*netlists) : pm::RecursiveNetlist{};
}

template <class Map>
std::vector<std::string> names(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// flat flattens under the default instance bound. A failure is recorded and yields an empty
// netlist.
ExtractedNetlist flat(const pm::RecursiveNetlist& netlists, std::string_view top) {
  auto result = flatten_recursive(netlists, top, kDefaultMaxInstances);
  if (!result) ADD_FAILURE() << result.error().message;
  return result ? std::move(*result) : ExtractedNetlist{};
}

Net net(std::string a, std::string pa, std::string b, std::string pb) {
  return Net{InstancePort{std::move(a), std::move(pa)}, InstancePort{std::move(b), std::move(pb)}};
}

// top holds the sub-circuit m1 and the leaf gc. mzi holds two couplers and exposes port o1 as
// dc1,o1.
constexpr std::string_view kMzi = R"(
top:
  instances:
    m1: mzi
    gc: grating
  connections:
    "gc,o1": "m1,o1"
mzi:
  instances:
    dc1: coupler
    dc2: coupler
  connections:
    "dc1,o3": "dc2,o2"
  ports:
    o1: "dc1,o1"
)";

}  // namespace

// Each sub-circuit instance is replaced in place by its own instances, named with "~" between
// levels, while leaves keep their names. The sub-circuit's nets come first with prefixed ends.
// Then comes top's net, whose end m1,o1 goes through mzi's port o1 to m1~dc1,o1.
TEST(Flatten, SubCircuitNetsFirstThenOwnNetsWithRedirectedEnds) {
  auto result = flat(circuits(kMzi), "top");
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"m1~dc1", "m1~dc2", "gc"}));
  EXPECT_EQ(result.instances.at("m1~dc1"), "coupler");
  EXPECT_EQ(result.nets, (std::vector<Net>{net("m1~dc1", "o3", "m1~dc2", "o2"), net("gc", "o1", "m1~dc1", "o1")}));
  EXPECT_TRUE(result.ports.empty());  // the sub-circuit's own ports go no further
}

// Top ports go through the same redirection as net ends. An end naming a port the sub-circuit does
// not list is kept unchanged, in nets and in ports alike.
TEST(Flatten, TopPortsAreRedirectedAndUnknownSubPortsStay) {
  auto netlists = circuits(kMzi);
  netlists["top"].ports["in"] = InstancePort{"m1", "o1"};
  netlists["top"].ports["dangling"] = InstancePort{"m1", "o9"};
  netlists["top"].nets.push_back(net("gc", "o2", "m1", "o9"));
  auto result = flat(netlists, "top");
  EXPECT_EQ(result.ports.at("in"), (InstancePort{"m1~dc1", "o1"}));
  // mzi lists no port o9: the end keeps naming the sub-circuit instance itself.
  EXPECT_EQ(result.ports.at("dangling"), (InstancePort{"m1", "o9"}));
  EXPECT_EQ(result.nets.back(), net("gc", "o2", "m1", "o9"));
}

// Each lookup result is looked up again: a,x maps through mid's port x to b,y, and through low's
// port y to a~b~leaf,q. mid's port "own" leaves no trace, since only the top's ports are kept. The
// net w,o1 to b,y becomes a~w,o1 to a~b~leaf,q.
TEST(Flatten, ThreeLevelsComposeNamesAndPortChains) {
  // top.in -> a.x -> mid.p -> b.y -> leaf.q: each level's port points at the next level's port.
  auto result = flat(circuits(R"(
top:
  instances: {a: mid}
  ports: {in: "a,x"}
mid:
  instances: {b: low, w: wire}
  connections: {"w,o1": "b,y"}
  ports: {x: "b,y", own: "w,o2"}
low:
  instances: {leaf: dc}
  ports: {y: "leaf,q"}
)"),
                     "top");
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"a~b~leaf", "a~w"}));
  EXPECT_EQ(result.nets, (std::vector<Net>{net("a~w", "o1", "a~b~leaf", "q")}));
  EXPECT_EQ(names(result.ports), (std::vector<std::string>{"in"}));
  EXPECT_EQ(result.ports.at("in"), (InstancePort{"a~b~leaf", "q"}));
}

// The arrayed sub-circuit instance "subs" yields one copy, "subs~x", not four. The leaf array
// "pads" becomes three elements.
TEST(Flatten, ArraysExpandOnlyForLeaves) {
  auto result = flat(circuits(R"(
top:
  instances:
    subs: {component: sub, array: {columns: 2, rows: 2}}
    pads: {component: pad, array: {columns: 3, rows: 1}}
sub:
  instances: {x: dc}
)"),
                     "top");
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"subs~x", "pads<0.0>", "pads<1.0>", "pads<2.0>"}));
}

// An unknown top name gives an empty netlist, not an error. A circuit without sub-circuit
// instances flattens to exactly its conversion. "routed" lists connections last in its YAML, yet
// both results order connections, nets and then route links.
TEST(Flatten, MissingNameIsEmptyAndAFlatCircuitIsItsConversion) {
  auto netlists = circuits(kMzi);
  EXPECT_EQ(flat(netlists, "nothing"), ExtractedNetlist{});
  EXPECT_EQ(flat(netlists, "mzi"), to_extracted_netlist(netlists.at("mzi")));
  // Connections, nets and route links, in that order, as the conversion orders them.
  auto routed = circuits(R"(
c:
  instances: {a: x, b: x, arr: {component: pad, array: [2, 1]}}
  routes: {r: {links: {"a,o3": "b,o3"}}}
  nets: [{p1: "a,o2", p2: "b,o2"}]
  connections: {"a,o1": "b,o1"}
  ports: {p: "a,o4"}
)");
  EXPECT_EQ(flat(routed, "c"), to_extracted_netlist(routed.at("c")));
}

// Flattening m yields "m~x" again, with component "second". The entry keeps the position of the
// top's own "m~x" but takes the later component. m itself is replaced, so only z follows.
TEST(Flatten, RepeatedFlatNamesKeepFirstPositionAndLastComponent) {
  // The top's own instance "m~x" collides with the flattened name of m's instance x.
  auto result = flat(circuits(R"(
top:
  instances:
    m~x: first
    m: sub
    z: last
sub:
  instances: {x: second}
)"),
                     "top");
  EXPECT_EQ(names(result.instances), (std::vector<std::string>{"m~x", "z"}));
  EXPECT_EQ(result.instances.at("m~x"), "second");
}

// The path in the message starts and ends at the circuit found inside itself. In the third case
// the top t is outside the loop, so the message names a and its path a -> b -> a, not t.
TEST(Flatten, CircuitsThatContainThemselvesAreReported) {
  struct Case {
    const char* yaml;
    const char* top;
    const char* message;
  };
  const Case cases[] = {
      {"a: {instances: {x: a}}", "a", "circuit 'a' contains itself (a -> a)"},
      {"a: {instances: {x: b}}\nb: {instances: {y: a}}", "a", "circuit 'a' contains itself (a -> b -> a)"},
      {"t: {instances: {u: leaf, x: a}}\na: {instances: {y: b}}\nb: {instances: {z: a}}", "t",
       "circuit 'a' contains itself (a -> b -> a)"},
  };
  for (const auto& c : cases) {
    auto result = flatten_recursive(circuits(c.yaml), c.top, kDefaultMaxInstances);
    ASSERT_FALSE(result.has_value()) << c.yaml;
    EXPECT_EQ(result.error().message, c.message);
  }
}

// leafy is reached through both left and right yet forms no cycle. "loop" contains itself but
// cannot be reached from top, so it raises no error.
TEST(Flatten, SharedSubCircuitsAndUnreachableCyclesAreFine) {
  // A diamond (both branches use leafy) is no cycle; a cycle the top cannot reach plays no part.
  auto result = flatten_recursive(circuits(R"(
top: {instances: {l: left, r: right}}
left: {instances: {s: leafy}}
right: {instances: {s: leafy}}
leafy: {instances: {d: dc}}
loop: {instances: {again: loop}}
)"),
                                  "top", kDefaultMaxInstances);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(names(result->instances), (std::vector<std::string>{"l~s~d", "r~s~d"}));
}

// Each of the 20000 levels holds one instance "i" of the next level. The flat name is "i" repeated
// 20000 times joined by "~", a depth at which one native stack frame per level could run out of
// stack.
TEST(Flatten, DeepHierarchiesDoNotExhaustTheStack) {
  constexpr int kDepth = 20000;
  pm::RecursiveNetlist netlists;
  for (int level = 0; level < kDepth; ++level) {
    pm::Netlist circuit;
    circuit.instances["i"].component = level + 1 < kDepth ? "c" + std::to_string(level + 1) : "dc";
    circuit.ports["p"] = InstancePort{"i", "p"};
    netlists["c" + std::to_string(level)] = std::move(circuit);
  }
  auto result = flat(netlists, "c0");
  ASSERT_EQ(result.instances.size(), 1u);
  std::string expected;
  for (int level = 0; level < kDepth; ++level) expected += level == 0 ? "i" : "~i";
  EXPECT_EQ(result.instances.begin()->first, expected);
  EXPECT_EQ(result.ports.at("p"), (InstancePort{expected, "p"}));

  // Pointing the deepest level back at c0 closes a 20000-step cycle. Only the message's start is
  // checked, and a failure prints 80 characters, because the full path lists every level.
  netlists["c" + std::to_string(kDepth - 1)].instances["i"].component = "c0";
  auto cycle = flatten_recursive(netlists, "c0", kDefaultMaxInstances);
  ASSERT_FALSE(cycle.has_value());
  EXPECT_TRUE(cycle.error().message.starts_with("circuit 'c0' contains itself (c0 -> c1 -> ")) << cycle.error().message.substr(0, 80);
}

TEST(Flatten, ExponentialHierarchiesAreRefusedBeforeBuilding) {
  // Each level holds two instances of the next: 2^64 leaves (the count saturates). Large arrays
  // multiply the same way.
  pm::RecursiveNetlist netlists;
  // Every level holds instances a and b of the next, so c0 reaches 2^64 leaves. The total
  // saturates to 2^64 - 1 and is printed with "or more", while 'a' alone is exactly 2^63.
  for (int level = 0; level < 64; ++level) {
    pm::Netlist circuit;
    const std::string next = level + 1 < 64 ? "c" + std::to_string(level + 1) : "dc";
    circuit.instances["a"].component = next;
    circuit.instances["b"].component = next;
    netlists["c" + std::to_string(level)] = std::move(circuit);
  }
  auto result = flatten_recursive(netlists, "c0", kDefaultMaxInstances);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "circuit 'c0' expands to 18446744073709551615 or more instances (instance 'a' alone to 9223372036854775808), "
            "more than the limit of 10000000 instances (max_instances)");
  // Below the bound the same shape flattens; the bound is the caller's.
  auto small = flatten_recursive(netlists, "c54", kDefaultMaxInstances);  // 2^10 leaves
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->instances.size(), 1024u);
  // c54 has ten levels c54..c63 below it, giving 2^10 = 1024 leaves with 'a' alone at 512. The
  // bound is inclusive: 1024 passes and 1023 is refused.
  EXPECT_TRUE(flatten_recursive(netlists, "c54", 1024).has_value());
  auto tight = flatten_recursive(netlists, "c54", 1023);
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error().message, "circuit 'c54' expands to 1024 instances (instance 'a' alone to 512), more than the "
                           "limit of 1023 instances (max_instances)");

  // 300 x 300 x 300: a few kilobytes of schematic, refused by the default before anything is built.
  pm::RecursiveNetlist fan_out;
  // Each level holds 300 instances of the next: 300^3 = 27000000 leaves against the default
  // 10000000, with i0 alone at 300 * 300 = 90000.
  for (const auto& [name, next] : {std::pair{"top", "mid"}, std::pair{"mid", "sub"}, std::pair{"sub", "pad"}}) {
    pm::Netlist& circuit = fan_out[name];
    for (int i = 0; i < 300; ++i) circuit.instances["i" + std::to_string(i)].component = next;
  }
  auto refused = flatten_recursive(fan_out, "top", kDefaultMaxInstances);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "circuit 'top' expands to 27000000 instances (instance 'i0' alone to 90000), more than "
                             "the limit of 10000000 instances (max_instances)");
}

TEST(Flatten, NetsAreBoundedWithTheInstances) {
  // A hierarchy of nets alone places no instance, yet multiplies like one that does.
  auto netlists = circuits(R"(
top: {instances: {a: mid, b: mid, c: mid}, nets: [{p1: "a,o1", p2: "b,o1"}]}
mid: {instances: {x: sub, y: sub}, nets: [{p1: "x,o1", p2: "y,o1"}, {p1: "x,o2", p2: "y,o2"}]}
sub: {nets: [{p1: "q,o1", p2: "r,o1"}, {p1: "q,o2", p2: "r,o2"}, {p1: "q,o3", p2: "r,o3"}]}
)");
  // 3 * (2 + 2 * 3) + 1 = 25 nets; 8 nets per allowed instance.
  EXPECT_TRUE(flatten_recursive(netlists, "top", 4).has_value());
  // A bound of 4 allows 4 * 8 = 32 nets, which covers 25. A bound of 3 allows 24, one short.
  auto refused = flatten_recursive(netlists, "top", 3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "circuit 'top' expands to 25 nets, more than the limit of 3 instances (max_instances) "
                             "allows at 8 nets per instance");
}

// check_conversion_size checks one circuit's own expansion without descending. "ok" has 100 * 99 =
// 9900 elements plus "one", so it needs a bound of 9901. "huge" reaches 10001, which the default
// allows but 10000 does not.
TEST(Flatten, ConversionSizeCheckCountsArrayElementsAndNets) {
  auto netlists = circuits(R"(
ok:
  instances:
    pads: {component: pad, array: [100, 99]}
    one: pad
  nets: [{p1: "a,o1", p2: "b,o1"}]
huge:
  instances:
    one: pad
    pads: {component: pad, array: [100, 100]}
)");
  EXPECT_TRUE(check_conversion_size(netlists.at("ok"), "ok", 9901).has_value()) << "9900 elements and one more";
  EXPECT_EQ(check_conversion_size(netlists.at("ok"), "ok", 9900).error().message,
            "circuit 'ok' expands to 9901 instances (instance 'pads' alone to 9900), more than the limit of 9900 "
            "instances (max_instances)");
  EXPECT_TRUE(check_conversion_size(netlists.at("huge"), "huge", kDefaultMaxInstances).has_value());
  EXPECT_EQ(check_conversion_size(netlists.at("huge"), "huge", 10000).error().message,
            "circuit 'huge' expands to 10001 instances (instance 'pads' alone to 10000), more than the limit of "
            "10000 instances (max_instances)");

  // Arrays built in code can still hold counts whose product does not fit: it saturates, never wraps.
  pm::Netlist wraps;
  // YAML arrays come through the reader, but this one is built in code with 2^32 by 2^32. Both its
  // count and the circuit total saturate and print with "or more".
  wraps.instances["pads"] = pm::Instance{"pad", {}, pm::Array{std::uint64_t{1} << 32, std::uint64_t{1} << 32}, false};
  EXPECT_EQ(expanded_count(wraps.instances.at("pads")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(check_conversion_size(wraps, "wraps", kDefaultMaxInstances).error().message,
            "circuit 'wraps' expands to 18446744073709551615 or more instances (instance 'pads' alone to "
            "18446744073709551615 or more), more than the limit of 10000000 instances (max_instances)");
}

// ---- agreement with the algorithm read literally (recursion, sub-results copied with prefixes) ----

namespace {

// reference_flatten recurses per sub-circuit, copies the sub-result with an "h~" prefix, and maps
// each sub port (h, p) to its prefixed target. Leaves are expanded one at a time, so array
// elements sit in place. insert_or_assign keeps the first position with the last component. Own
// nets and ports come from the circuit's conversion, in connection, net and route order, and only
// exact instance-and-port matches are redirected.
ExtractedNetlist reference_flatten(const pm::RecursiveNetlist& netlists, const std::string& name) {
  ExtractedNetlist out;
  auto circuit = netlists.find(name);
  if (circuit == netlists.end()) return out;
  std::unordered_map<InstancePort, InstancePort, pm::InstancePortHash> port_map;
  for (const auto& [h, instance] : circuit->second.instances) {
    if (netlists.contains(instance.component)) {
      ExtractedNetlist sub = reference_flatten(netlists, instance.component);
      for (const auto& [s, c] : sub.instances) out.instances.insert_or_assign(h + "~" + s, c);
      for (const auto& n : sub.nets)
        out.nets.push_back(Net{{h + "~" + n.p1.instance, n.p1.port}, {h + "~" + n.p2.instance, n.p2.port}});
      for (const auto& [p, t] : sub.ports) port_map[InstancePort{h, p}] = InstancePort{h + "~" + t.instance, t.port};
    } else {
      pm::StringMap<pm::Instance> one;
      one[h] = instance;
      for (const auto& [n, c] : expand_instances(one)) out.instances.insert_or_assign(n, c);
    }
  }
  const ExtractedNetlist own = to_extracted_netlist(circuit->second);
  auto redirect = [&](const InstancePort& end) {
    auto it = port_map.find(end);
    return it == port_map.end() ? end : it->second;
  };
  for (const auto& n : own.nets) out.nets.push_back(Net{redirect(n.p1), redirect(n.p2)});
  for (const auto& [p, t] : own.ports) out.ports.insert_or_assign(p, redirect(t));
  return out;
}

// Circuits c0..c{n-1}; instances of ci may use cj for j > i (a DAG), leaves, or names holding "~".
pm::RecursiveNetlist random_hierarchy(std::mt19937& rng) {
  // Between one and five circuits per hierarchy.
  const int count = 1 + static_cast<int>(rng() % 5);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> instance_names = {"a", "b", "c", "a~b", "b~a", "d"};
  const std::vector<std::string> port_names = {"o1", "o2", "e1"};
  pm::RecursiveNetlist netlists;
  for (int i = 0; i < count; ++i) {
    pm::Netlist circuit;
    const int instances = pick(5);
    for (int k = 0; k < instances; ++k) {
      pm::Instance instance;
      // choice runs over 0..count-i+1. Values below count-i-1 name a later circuit, and the rest
      // pick leaf0 or leaf1 by parity, so references only point forward and no cycle forms. With
      // count 3 and i 0: 0 gives c1, 1 gives c2, 2..4 give leaves.
      const int choice = pick(count - i + 2);
      instance.component = choice < count - i - 1 ? "c" + std::to_string(i + 1 + choice) : "leaf" + std::to_string(choice % 2);
      // About one instance in four gets an array with 0, 1 or 2 columns, so zero-column arrays and
      // arrays on sub-circuit instances both occur.
      if (pick(4) == 0) instance.array = pm::Array{static_cast<std::uint64_t>(pick(3)), 2, 1.0f, 1.0f};
      // Names are drawn from six with repeats, so later draws overwrite earlier ones. "a~b" and
      // "b~a" can collide with flattened names.
      circuit.instances[instance_names[pick(6)]] = std::move(instance);
    }
    // Ends are drawn at random and may name instances that are absent, or ports a sub-circuit does
    // not list, so the unredirected path is exercised too.
    auto end = [&]() { return InstancePort{instance_names[pick(6)], port_names[pick(3)]}; };
    for (int k = pick(4); k > 0; --k) circuit.connections[end()] = end();
    for (int k = pick(3); k > 0; --k) circuit.nets.push_back(Net{end(), end()});
    for (int k = pick(3); k > 0; --k) circuit.routes["r" + std::to_string(pick(2))].links[end()] = end();
    for (int k = pick(4); k > 0; --k) circuit.ports[port_names[pick(3)]] = end();
    netlists["c" + std::to_string(i)] = std::move(circuit);
  }
  return netlists;
}

}  // namespace

TEST(Flatten, AgreesWithTheRecursiveReadingOnRandomHierarchies) {
  // The fixed seed repeats the same 3000 hierarchies on every run. Every circuit is tried as the
  // top, and a mismatch prints the round and the whole hierarchy as JSON.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const pm::RecursiveNetlist netlists = random_hierarchy(rng);
    for (const auto& [name, netlist] : netlists) {
      auto result = flatten_recursive(netlists, name, kDefaultMaxInstances);
      ASSERT_TRUE(result.has_value()) << result.error().message;
      ASSERT_EQ(*result, reference_flatten(netlists, name)) << "round " << round << " circuit " << name << "\n"
                                                            << pm::to_json_pretty(netlists);
    }
  }
}
