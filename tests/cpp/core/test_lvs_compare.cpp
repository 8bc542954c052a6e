// Connectivity comparison: tracing through layout-only two-ports, schematic net unions, instance,
// net and top-level port differences, open ports, and the helpers the refinement passes share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lvs/compare.hpp"
#include "core/lvs/connectivity_graph.hpp"
#include "core/lvs/instance_mapping.hpp"
#include "core/lvs/schematic_pairs.hpp"
#include "core/extract/port_counts.hpp"
#include "lvs_fixtures.hpp"

using namespace kavro;
using namespace kavro::lvs_test;

namespace {

using Strings = std::vector<std::string>;

const ComponentPorts kTable = {
    {"mmi", {"o1", "o2", "o3"}},
    {"straight", {"o1", "o2"}},
    {"bend", {"o1", "o2"}},
    {"pad", {"e1", "e2", "e3", "e4"}},
};

LvsResult compare(const ExtractedNetlist& schematic, const ExtractedNetlist& layout,
                  std::vector<pm::InstancePort> open_ports = {}) {
  return compare_with_opens(schematic, extraction(layout), open_ports, kTable);
}

// Schematic A.o2 -> B.o1; the layout routes it through two straights s1, s2.
const ExtractedNetlist kSchematicAB = netlist({{"A", "mmi"}, {"B", "mmi"}}, {N(P("A", "o2"), P("B", "o1"))});
const ExtractedNetlist kRoutedAB =
    netlist({{"A", "mmi"}, {"s1", "straight"}, {"s2", "bend"}, {"B", "mmi"}},
            {N(P("A", "o2"), P("s1", "o1")), N(P("s1", "o2"), P("s2", "o1")), N(P("s2", "o2"), P("B", "o1"))});

}  // namespace

TEST(CountInstancePorts, TableLengthOrDistinctUsedPorts) {
  ExtractedNetlist layout = netlist({{"m", "mmi"}, {"x", "unknown"}, {"t", "unknown"}, {"idle", "unknown"}},
                                    {N(P("m", "o1"), P("x", "o1")), N(P("x", "o2"), P("m", "o2")),
                                     N(P("x", "o1"), P("m", "o3")), N(P("m", "o2"), P("x", "o2"))},
                                    {{"in", P("t", "a")}, {"in2", P("t", "b")}, {"in3", P("t", "a")}});
  PortCounts counts = count_instance_ports(layout, kTable);
  EXPECT_EQ(counts.at("m"), 3u);  // listed with three ports, uses all of them here
  EXPECT_EQ(counts.at("x"), 2u);  // o1 and o2, twice each
  EXPECT_EQ(counts.at("t"), 2u);  // top-level port targets count
  EXPECT_FALSE(counts.contains("idle"));
  EXPECT_EQ(counts.size(), 3u);

  // A listed component keeps the table's count however few of its ports are used.
  PortCounts one = count_instance_ports(netlist({{"m", "mmi"}}, {N(P("m", "o1"), P("m", "o1"))}), kTable);
  EXPECT_EQ(one.at("m"), 3u);
}

TEST(TracePath, ThroughTwoPortsToTheFirstRealInstance) {
  ConnectivityGraph graph = build_connectivity_graph(kRoutedAB, kTable, kSchematicAB);
  EXPECT_TRUE(graph.is_traversable("s1"));
  EXPECT_FALSE(graph.is_traversable("A"));        // in the schematic
  EXPECT_FALSE(graph.is_traversable("missing"));  // no count at all
  EXPECT_EQ(graph.trace_path(P("A", "o2")), (TraceEnd{P("B", "o1"), {"s1", "s2"}}));
  EXPECT_EQ(graph.trace_path(P("B", "o1")), (TraceEnd{P("A", "o2"), {"s2", "s1"}}));
  // Starting on a two-port: its partner is A, not traversable, so no instance is passed.
  EXPECT_EQ(graph.trace_path(P("s1", "o1")), (TraceEnd{P("A", "o2"), {}}));
  EXPECT_EQ(graph.trace_path(P("A", "o1")), std::nullopt);  // no partner
}

TEST(TracePath, CycleOfTwoPortsStopsAtThePortMetTwice) {
  // s1.o1 lies on two nets; the later one (to s2.o2) is its partner, so the chain loops.
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"s1", "straight"}, {"s2", "straight"}},
                                    {N(P("a", "o1"), P("s1", "o1")), N(P("s1", "o2"), P("s2", "o1")),
                                     N(P("s2", "o2"), P("s1", "o1"))});
  ConnectivityGraph graph = build_connectivity_graph(layout, kTable, netlist({{"a", "mmi"}}));
  EXPECT_EQ(graph.trace_path(P("a", "o1")), (TraceEnd{P("s1", "o1"), {"s1", "s2"}}));
}

TEST(TracePath, LongChainsAndLongCycles) {
  // Forty two-ports in a row, then the same row closed into a loop back onto its first port.
  const int count = 40;
  ExtractedNetlist chain = netlist({{"a", "mmi"}, {"b", "mmi"}});
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("s" + std::to_string(i));
    chain.instances.insert_or_assign(names.back(), "straight");
    chain.nets.push_back(N(i == 0 ? P("a", "o1") : P(names[i - 1], "o2"), P(names.back(), "o1")));
  }
  ExtractedNetlist open_row = chain;
  open_row.nets.push_back(N(P(names.back(), "o2"), P("b", "o1")));
  ConnectivityGraph graph = build_connectivity_graph(open_row, kTable, netlist({{"a", "mmi"}, {"b", "mmi"}}));
  EXPECT_EQ(graph.trace_path(P("a", "o1")), (TraceEnd{P("b", "o1"), names}));

  ExtractedNetlist loop = chain;
  loop.nets.push_back(N(P(names.back(), "o2"), P("s0", "o1")));
  ConnectivityGraph loop_graph = build_connectivity_graph(loop, kTable, netlist({{"a", "mmi"}}));
  // Round the ring and back to s0.o1, the first port met twice.
  EXPECT_EQ(loop_graph.trace_path(P("a", "o1")), (TraceEnd{P("s0", "o1"), names}));
}

TEST(TracePath, DanglingChainEnds) {
  // s2's far port is on no net: the trace has nowhere to go and yields nothing.
  ExtractedNetlist open_end = netlist({{"A", "mmi"}, {"s1", "straight"}, {"s2", "straight"}, {"B", "mmi"}},
                                      {N(P("A", "o2"), P("s1", "o1")), N(P("s1", "o2"), P("s2", "o1"))});
  ConnectivityGraph graph = build_connectivity_graph(open_end, kTable, kSchematicAB);
  EXPECT_EQ(graph.trace_path(P("A", "o2")), std::nullopt);
  LvsResult result = compare(kSchematicAB, open_end);
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_layout A,o2 B,o1"});

  // With the far port exposed as a top-level port, s2 knows its other port, which has no partner:
  // the chain ends open at s2's entry port.
  ExtractedNetlist exposed = open_end;
  exposed.ports.insert_or_assign("out", P("s2", "o2"));
  ConnectivityGraph exposed_graph = build_connectivity_graph(exposed, kTable, kSchematicAB);
  EXPECT_EQ(exposed_graph.trace_path(P("A", "o2")), (TraceEnd{P("s2", "o1"), {"s1", "s2"}}));
  EXPECT_EQ(describe(compare(kSchematicAB, exposed).net_errors), Strings{"missing_in_layout A,o2 B,o1"});
}

TEST(TracePath, LaterNetWinsForAPortOnTwoNets) {
  ExtractedNetlist layout =
      netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}}, {N(P("a", "o1"), P("b", "o1")), N(P("a", "o1"), P("c", "o1"))});
  ConnectivityGraph graph = build_connectivity_graph(layout, kTable, netlist({}));
  EXPECT_EQ(graph.trace_path(P("a", "o1")), (TraceEnd{P("c", "o1"), {}}));
  EXPECT_EQ(graph.trace_path(P("b", "o1")), (TraceEnd{P("a", "o1"), {}}));

  // So a schematic net a-b is traced from b only, and still matches.
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}},
                                       {N(P("a", "o1"), P("b", "o1")), N(P("a", "o1"), P("c", "o1"))});
  EXPECT_TRUE(compare(schematic, layout).ok);
}

TEST(CompareWithOpens, RoutedNetMatchesAndRoutingInstancesAreNotReported) {
  LvsResult result = compare(kSchematicAB, kRoutedAB);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result, LvsResult{});
}

TEST(CompareWithOpens, TwoPortInTheSchematicIsNotLookedThrough) {
  ExtractedNetlist schematic =
      netlist({{"A", "mmi"}, {"B", "mmi"}, {"s1", "straight"}}, {N(P("A", "o2"), P("B", "o1"))});
  LvsResult result = compare(schematic, kRoutedAB);
  EXPECT_EQ(describe(result.net_errors), (Strings{"missing_in_layout A,o2 B,o1",
                                                  "missing_in_schematic A,o2 s1,o1",
                                                  "missing_in_schematic B,o1 s1,o2"}));
  EXPECT_TRUE(result.instance_errors.empty());  // s2 is a traversable two-port
  EXPECT_FALSE(result.ok);
}

TEST(CompareWithOpens, LayoutOnlyInstancesByPortCount) {
  // A two-port on no matched path is routing; a three-port is a real extra instance.
  ExtractedNetlist layout = netlist({{"A", "mmi"}, {"B", "mmi"}, {"lone", "straight"}, {"extra", "mmi"}},
                                    {N(P("A", "o2"), P("B", "o1"))});
  LvsResult result = compare(kSchematicAB, layout);
  ASSERT_EQ(result.instance_errors.size(), 1u);
  EXPECT_EQ(result.instance_errors[0], InstanceError(InstanceMissingInSchematic{"extra", "mmi"}));
}

TEST(CompareWithOpens, InstanceErrorsSchematicSideFirst) {
  ExtractedNetlist schematic = netlist({{"x", "mmi"}, {"gone", "pad"}, {"same", "pad"}});
  ExtractedNetlist layout = netlist({{"new", "pad"}, {"same", "pad"}, {"x", "straight_wide"}});
  LvsResult result = compare(schematic, layout);
  EXPECT_EQ(result.instance_errors, (std::vector<InstanceError>{ComponentMismatch{"x", "mmi", "straight_wide"},
                                                                InstanceMissingInLayout{"gone", "pad"},
                                                                InstanceMissingInSchematic{"new", "pad"}}));
}

TEST(CompareWithOpens, ExtraLayoutConnectionSmallerPortFirst) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"c", "mmi"}});
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"c", "mmi"}}, {N(P("c", "o1"), P("a", "o3"))});
  EXPECT_EQ(describe(compare(schematic, layout).net_errors), Strings{"missing_in_schematic a,o3 c,o1"});
}

TEST(CompareWithOpens, SchematicNetsJoinThroughSharedPorts) {
  // a-b and b-c make a, b, c one net: a layout connection a-c is not extra. It does not realise
  // the schematic's a-b or b-c two-pin nets, though.
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}},
                                       {N(P("a", "o1"), P("b", "o1")), N(P("b", "o1"), P("c", "o1"))});
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}}, {N(P("a", "o1"), P("c", "o1"))});
  EXPECT_EQ(describe(compare(schematic, layout).net_errors),
            (Strings{"missing_in_layout a,o1 b,o1", "missing_in_layout b,o1 c,o1"}));
}

TEST(CompareWithOpens, MissingInstanceGivesInstanceAndNetError) {
  ExtractedNetlist layout = netlist({{"A", "mmi"}});
  LvsResult result = compare(kSchematicAB, layout);
  EXPECT_EQ(result.instance_errors, (std::vector<InstanceError>{InstanceMissingInLayout{"B", "mmi"}}));
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_layout A,o2 B,o1"});
}

TEST(CompareWithOpens, RepeatedSchematicNetRepeatsTheError) {
  ExtractedNetlist schematic = kSchematicAB;
  schematic.nets.push_back(schematic.nets.front());
  EXPECT_EQ(compare(schematic, netlist({{"A", "mmi"}, {"B", "mmi"}})).net_errors.size(), 2u);
}

TEST(CompareWithOpens, ExtraConnectionsComeSortedAfterMissingOnes) {
  // Layout nets listed in reverse order; the extra connections still come out sorted.
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}}, {N(P("a", "o1"), P("b", "o1"))});
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"b", "mmi"}, {"c", "mmi"}, {"s", "straight"}},
                                    {N(P("c", "o3"), P("b", "o3")), N(P("s", "o2"), P("c", "o2")),
                                     N(P("a", "o2"), P("s", "o1")), N(P("b", "o2"), P("a", "o3"))});
  EXPECT_EQ(describe(compare(schematic, layout).net_errors),
            (Strings{"missing_in_layout a,o1 b,o1", "missing_in_schematic a,o2 c,o2",
                     "missing_in_schematic a,o3 b,o2", "missing_in_schematic b,o3 c,o3"}));
}

TEST(CompareWithOpens, TopLevelPorts) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}}, {},
                                       {{"in", P("a", "o1")}, {"out", P("a", "o2")}, {"gone", P("a", "o3")}});
  ExtractedNetlist layout =
      netlist({{"a", "mmi"}}, {}, {{"extra", P("a", "o3")}, {"out", P("a", "o3")}, {"in", P("a", "o1")}});
  LvsResult result = compare(schematic, layout);
  EXPECT_EQ(result.port_errors, (std::vector<PortError>{PortMismatch{"out", P("a", "o2"), P("a", "o3")},
                                                        PortMissingInLayout{"gone", P("a", "o3")},
                                                        PortMissingInSchematic{"extra", P("a", "o3")}}));
}

TEST(CompareWithOpens, EachOpenPortIsItsOwnError) {
  ExtractedNetlist empty = netlist({});
  EXPECT_TRUE(compare(empty, empty).ok);

  LvsResult result = compare(empty, empty, {P("b", "o2"), P("a", "o1"), P("a", "o1")});
  EXPECT_EQ(describe(result.open_errors), (Strings{"b,o2", "a,o1", "a,o1"}));
  EXPECT_FALSE(result.ok);
}

TEST(SchematicNetPairs, PortsOfJoinedNetsPairUp) {
  SchematicNetPairs pairs = build_schematic_net_pairs(
      {N(P("a", "o1"), P("b", "o1")), N(P("c", "o1"), P("b", "o1")), N(P("x", "o1"), P("y", "o1")),
       N(P("z", "o1"), P("z", "o1"))});
  EXPECT_TRUE(pairs.contains(P("a", "o1"), P("c", "o1")));
  EXPECT_TRUE(pairs.contains(P("c", "o1"), P("a", "o1")));
  EXPECT_TRUE(pairs.contains(P("b", "o1"), P("a", "o1")));
  EXPECT_TRUE(pairs.contains(P("x", "o1"), P("y", "o1")));
  EXPECT_FALSE(pairs.contains(P("a", "o1"), P("x", "o1")));  // separate nets
  EXPECT_FALSE(pairs.contains(P("a", "o1"), P("a", "o1")));  // members pair only with others
  EXPECT_FALSE(pairs.contains(P("z", "o1"), P("z", "o1")));
  EXPECT_FALSE(pairs.contains(P("a", "o1"), P("q", "o1")));  // not in any net
}

TEST(EquivalentGroup, FirstNonEmptyGroupOfTheComponentHoldingThePort) {
  EquivalentPortGroups groups = {
      {"pad", {}}, {"other", {"e1", "e9"}}, {"pad", {"e3", "e4"}}, {"pad", {"e1", "e2"}}, {"pad", {"e2", "e1", "e5"}}};
  EXPECT_EQ(equivalent_group("pad", "e1", groups), (Strings{"e1", "e2"}));
  EXPECT_EQ(equivalent_group("pad", "e5", groups), (Strings{"e2", "e1", "e5"}));
  EXPECT_EQ(equivalent_group("pad", "e7", groups), Strings{"e7"});
  EXPECT_EQ(equivalent_group(std::nullopt, "e1", groups), Strings{"e1"});
  EXPECT_EQ(equivalent_group("mmi", "e1", groups), Strings{"e1"});
}

TEST(HasEquivalentInSchematic, AnyEquivalentPortsJoinedByTheSchematic) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"p", "pad"}}, {N(P("a", "o1"), P("p", "e2"))});
  SchematicNetPairs pairs = build_schematic_net_pairs(schematic.nets);
  EquivalentPortGroups groups = {{"pad", {"e1", "e2", "e3"}}};
  EXPECT_TRUE(has_equivalent_in_schematic(P("a", "o1"), P("p", "e3"), schematic, pairs, groups));
  EXPECT_TRUE(has_equivalent_in_schematic(P("p", "e1"), P("a", "o1"), schematic, pairs, groups));
  EXPECT_FALSE(has_equivalent_in_schematic(P("a", "o2"), P("p", "e1"), schematic, pairs, groups));
  EXPECT_FALSE(has_equivalent_in_schematic(P("a", "o1"), P("p", "e3"), schematic, pairs, {}));
  // An instance the schematic lacks has no component, hence no group.
  ExtractedNetlist other = netlist({{"a", "mmi"}}, schematic.nets);
  EXPECT_FALSE(has_equivalent_in_schematic(P("a", "o1"), P("p", "e3"), other, pairs, groups));
}

TEST(ExpandPortRef, SingleOrEveryGroupPortInOrder) {
  EXPECT_EQ(expand_port_ref(P("a", "o1")), std::vector<pm::InstancePort>{P("a", "o1")});
  EXPECT_EQ(expand_port_ref(G("p", {"e3", "e1"})), (std::vector<pm::InstancePort>{P("p", "e3"), P("p", "e1")}));
}

// A chip large enough that the comparison splits its work between threads: every error still comes
// in the order of a single pass (instances and missing nets in schematic order, extra connections
// sorted), whichever part of the work they fall in.
TEST(CompareWithOpens, LargeChipKeepsTheOrderOfOneSequentialPass) {
  constexpr int kPairs = 60000;
  ExtractedNetlist schematic;
  ExtractedNetlist layout;
  Strings expected_instances, expected_nets, extra_connections, layout_only;
  for (int i = 0; i < kPairs; ++i) {
    const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    schematic.instances.insert_or_assign(a, "mmi");
    schematic.instances.insert_or_assign(b, "mmi");
    layout.instances.insert_or_assign(a, "mmi");
    // Every 4001st b is another component in the layout.
    layout.instances.insert_or_assign(b, i % 4001 == 7 ? "pad" : "mmi");
    if (i % 4001 == 7) expected_instances.push_back("mismatch " + b);
    schematic.nets.push_back(N(P(a, "o1"), P(b, "o1")));
    // Every 997th net is missing from the layout; every 1499th layout pair has an extra net.
    if (i % 997 == 3) {
      expected_nets.push_back("missing_in_layout " + a + ",o1 " + b + ",o1");
    } else {
      layout.nets.push_back(N(P(a, "o1"), P(b, "o1")));
    }
    if (i % 1499 == 11) {
      layout.nets.push_back(N(P(b, "o2"), P(a, "o2")));
      extra_connections.push_back("missing_in_schematic " + a + ",o2 " + b + ",o2");
    }
    // Layout-only instances: routing two-ports are the layout's business, a pad is an error.
    if (i % 2003 == 1) {
      layout.instances.insert_or_assign("s" + std::to_string(i), "straight");
      layout.instances.insert_or_assign("p" + std::to_string(i), "pad");
      layout_only.push_back("unexpected p" + std::to_string(i));
    }
    // Every 5003rd schematic instance has no layout counterpart.
    if (i % 5003 == 5) {
      schematic.instances.insert_or_assign("x" + std::to_string(i), "mmi");
      expected_instances.push_back("missing x" + std::to_string(i));
    }
  }
  std::sort(extra_connections.begin(), extra_connections.end());
  expected_instances.insert(expected_instances.end(), layout_only.begin(), layout_only.end());
  expected_nets.insert(expected_nets.end(), extra_connections.begin(), extra_connections.end());

  const LvsResult result = compare(schematic, layout);
  Strings instances;
  for (const auto& error : result.instance_errors) {
    if (const auto* missing = std::get_if<InstanceMissingInLayout>(&error)) instances.push_back("missing " + missing->name);
    if (const auto* mismatch = std::get_if<ComponentMismatch>(&error)) instances.push_back("mismatch " + mismatch->name);
    if (const auto* unexpected = std::get_if<InstanceMissingInSchematic>(&error))
      instances.push_back("unexpected " + unexpected->name);
  }
  EXPECT_EQ(instances, expected_instances);
  EXPECT_EQ(describe(result.net_errors), expected_nets);

  // The names each side shares, found once, give the same graph flags and the same comparison.
  const ExtractionResult layout_side = extraction(layout);
  const InstanceMembership membership = instance_membership(schematic, layout_side.netlist);
  ConnectivityGraph graph = build_layout_graph(layout_side.netlist);
  add_schematic_flags(graph, kTable, schematic, &membership.layout_in_schematic);
  const ConnectivityGraph looked_up = build_connectivity_graph(layout_side.netlist, kTable, schematic);
  EXPECT_EQ(graph.in_schematic, looked_up.in_schematic);
  EXPECT_EQ(graph.traversable, looked_up.traversable);
  const LvsResult with_membership = compare_with_opens(schematic, layout_side, {}, graph, &membership.schematic_slots);
  EXPECT_EQ(with_membership.instance_errors, result.instance_errors);
  EXPECT_EQ(with_membership.net_errors, result.net_errors);
}
