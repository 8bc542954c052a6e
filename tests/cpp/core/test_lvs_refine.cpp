// Result refinement: equivalent ports explaining open and net errors, shorts reconciled with the
// schematic, open ports the schematic leaves free set apart, and net errors merged into
// equivalent-port groups and whole nets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lvs/compare.hpp"
#include "core/lvs/connectivity_graph.hpp"
#include "core/lvs/refine.hpp"
#include "lvs_fixtures.hpp"

using namespace kavro;
using namespace kavro::lvs_test;

namespace {

using Strings = std::vector<std::string>;

// One equivalence group stating that sides e1 to e4 of component "pad" can stand in for each
// other; most filter and merge tests share it.
const EquivalentPortGroups kPadGroups = {{"pad", {"e1", "e2", "e3", "e4"}}};
// Component-to-ports table for the short tests: "via" is listed with an empty port list and
// "metal" is left out, so together they cover both ways a structure can have no ports.
const ComponentPorts kTable = {{"mmi", {"o1", "o2", "o3"}}, {"pad", {"e1", "e2", "e3", "e4"}}, {"via", {}}};

// Wraps the given ports into one open-error finding; a finding with several ports is reported as a
// single entry.
OpenError open(std::vector<pm::InstancePort> ports) { return OpenError{std::move(ports)}; }

// Sets ok to false so that a test can check whether a filter turns the verdict back to true once
// every open error is gone.
LvsResult with_opens(std::vector<OpenError> opens) {
  LvsResult result;
  result.open_errors = std::move(opens);
  result.ok = false;
  return result;
}

// Builds a short between two chains with a fixed one-triangle overlap; the tests only compare the
// polygon through whole-error equality, never its coordinates.
ShortError short_between(std::string chain1, std::vector<pm::InstancePort> ports1, std::string chain2,
                         std::vector<pm::InstancePort> ports2) {
  ShortError error;
  error.chain1 = std::move(chain1);
  error.chain2 = std::move(chain2);
  error.overlap_polygons = {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}};
  error.chain1_ports = std::move(ports1);
  error.chain2_ports = std::move(ports2);
  return error;
}

}  // namespace

// pad1.e1 is wired to a.o1 in the layout, so the other sides of the same group count as reached
// and their three open errors are dropped. The schematic is empty, so the result rests on the
// layout alone.
TEST(FilterEquivalentPorts, OpenPadSidesWithOneSideConnected) {
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"pad1", "pad"}}, {N(P("a", "o1"), P("pad1", "e1"))});
  LvsResult result = with_opens({open({P("pad1", "e2")}), open({P("pad1", "e3")}), open({P("pad1", "e4")})});
  filter_equivalent_ports(result, kPadGroups, netlist({}), layout);
  EXPECT_TRUE(result.open_errors.empty());
  EXPECT_TRUE(result.ok);
}

TEST(FilterEquivalentPorts, OpenPadSidesMergeInGroupOrderAfterOtherOpens) {
  // pad2 before pad1 in the errors; the merged errors come by instance name, after the kept ones.
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"pad1", "pad"}, {"pad2", "pad"}});
  // Trace: a,o1 and ghost,e1 are not pad sides of a layout pad instance, so they stay in their
  // original order. pad1's e4, e1 and e2 merge into one finding listed in group order e1, e2, e4.
  // pad2,e3 follows because pad1 sorts before pad2.
  LvsResult result = with_opens({open({P("pad2", "e3")}), open({P("pad1", "e4")}), open({P("a", "o1")}),
                                 open({P("pad1", "e1")}), open({P("ghost", "e1")}), open({P("pad1", "e2")})});
  filter_equivalent_ports(result, kPadGroups, netlist({}), layout);
  EXPECT_EQ(describe(result.open_errors), (Strings{"a,o1", "ghost,e1", "pad1,e1 pad1,e2 pad1,e4", "pad2,e3"}));
  // The verdict stays false because open errors remain.
  EXPECT_FALSE(result.ok);
}

TEST(FilterEquivalentPorts, TopLevelPortDoesNotCountAsConnected) {
  // pad1.e1 is only the target of the top-level port "vdd", with no net; the expectation shows
  // that this does not close the other sides of the group.
  ExtractedNetlist layout = netlist({{"pad1", "pad"}}, {}, {{"vdd", P("pad1", "e1")}});
  LvsResult result = with_opens({open({P("pad1", "e2")})});
  filter_equivalent_ports(result, kPadGroups, netlist({}), layout);
  EXPECT_EQ(describe(result.open_errors), Strings{"pad1,e2"});
}

TEST(FilterEquivalentPorts, PortInTwoGroupsJoinsBoth) {
  // The two groups overlap at e2, so p.e2 belongs to both.
  EquivalentPortGroups groups = {{"pad", {"e1", "e2"}}, {"pad", {"e2", "e3"}}};
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"p", "pad"}}, {N(P("a", "o1"), P("p", "e1"))});
  LvsResult result = with_opens({open({P("p", "e3")}), open({P("p", "e2")})});
  filter_equivalent_ports(result, groups, netlist({}), layout);
  // Group 0 is connected through e1, so its bucket goes; group 1 has e3, e2 open and nothing connected.
  EXPECT_EQ(describe(result.open_errors), Strings{"p,e2 p,e3"});
}

// Runs the refinement steps in sequence and checks the net errors after each one.
TEST(RefinePipeline, NetToOnePadSideWiredToAnother) {
  // The schematic wires a.o1 to pad1.e1; the layout wires it to pad1.e3 of the same group.
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"pad1", "pad"}}, {N(P("a", "o1"), P("pad1", "e1"))});
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"pad1", "pad"}}, {N(P("a", "o1"), P("pad1", "e3"))});
  EquivalentPortGroups groups = {{"pad", {"e1", "e3"}}};
  // With no equivalence groups, the comparison reports the differing pad side once in each
  // direction.
  LvsResult result = compare_with_opens(schematic, extraction(layout), {}, kTable);
  EXPECT_EQ(describe(result.net_errors),
            (Strings{"missing_in_layout a,o1 pad1,e1", "missing_in_schematic a,o1 pad1,e3"}));

  // The layout connects a.o1 to pad1.e3, which is in e1's group, so the schematic's a.o1 to
  // pad1.e1 net counts as realised and its missing_in_layout error goes. The layout-only net
  // stays.
  filter_equivalent_ports(result, groups, schematic, layout);
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_schematic a,o1 pad1,e3"});

  // The remaining pad side is rewritten as the whole group {e1,e3} on pad1.
  merge_equivalent_port_net_errors(result, schematic, layout, groups);
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_schematic a,o1 pad1,{e1,e3}"});
  // A single error has nothing to chain with, so merging into nets leaves it as it is.
  merge_into_nets(result);
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_schematic a,o1 pad1,{e1,e3}"});
  // An error remains, so the verdict stays false.
  EXPECT_FALSE(result.ok);
}

TEST(FilterEquivalentPorts, MissingNetRealisedThroughEquivalentPortsGoes) {
  // The schematic nets q-pad.e1 (found) and a-pad.e2 (missing): the layout's q-pad.e1 realises a
  // connection to pad's group, but for instance q, not a, so a's error stays; q's error goes.
  ExtractedNetlist schematic = netlist({{"q", "mmi"}, {"a", "mmi"}, {"p", "pad"}},
                                       {N(P("q", "o1"), P("p", "e1")), N(P("a", "o1"), P("p", "e2")),
                                        N(P("q", "o1"), P("p", "e4"))});
  // The layout has the instances but no nets, so only equivalent-port reasoning against the
  // schematic can remove an error.
  ExtractedNetlist layout = netlist({{"q", "mmi"}, {"a", "mmi"}, {"p", "pad"}});
  LvsResult result;
  // The errors are set directly instead of coming from a comparison, which keeps the test to the
  // filter alone.
  result.net_errors = {missing_in_layout(P("a", "o1"), P("p", "e2")), missing_in_layout(P("q", "o1"), P("p", "e4"))};
  result.ok = false;
  filter_equivalent_ports(result, kPadGroups, schematic, layout);
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_layout a,o1 p,e2"});
}

TEST(MergeEquivalentPortNetErrors, ErrorsOnOneGroupCollapse) {
  ExtractedNetlist schematic = netlist({{"x", "pad"}, {"y", "mmi"}, {"z", "pad"}});
  EquivalentPortGroups groups = {{"pad", {"e1", "e2"}}};
  LvsResult result;
  result.net_errors = {missing_in_layout(P("x", "e1"), P("y", "o1")), missing_in_layout(P("x", "e2"), P("y", "o1")),
                       // z sorts after y: y's side goes first.
                       missing_in_layout(P("z", "e2"), P("y", "o1")),
                       // Same ports, other kind: its own error.
                       missing_in_schematic(P("y", "o1"), P("x", "e1"))};
  // The schematic is passed as both sides, so "pad" is the component on either side. Trace:
  // x.e1–y.o1 and x.e2–y.o1 collapse into x,{e1,e2} y,o1. The z error becomes y,o1 z,{e1,e2}, with
  // the group spelled in full and the ports ordered by instance name.
  merge_equivalent_port_net_errors(result, schematic, schematic, groups);
  // The missing_in_schematic error names the same ports, but it is listed apart and reordered so
  // that x comes first.
  EXPECT_EQ(describe(result.net_errors), (Strings{"missing_in_layout x,{e1,e2} y,o1", "missing_in_layout y,o1 z,{e1,e2}",
                                                  "missing_in_schematic x,{e1,e2} y,o1"}));
}

TEST(MergeEquivalentPortNetErrors, SinglePortsKeepTheFirstOrientation) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}});
  EquivalentPortGroups groups = {{"pad", {"e1", "e2"}}};
  LvsResult result;
  // a and b are mmi instances, so no pad group applies. The three-port error and the
  // group-reference error are not pairs of single ports.
  result.net_errors = {net_error(NetErrorKind::MissingInLayout, {P("a", "o1"), P("b", "o1"), P("c", "o1")}),
                       missing_in_layout(P("b", "o1"), P("a", "o1")), missing_in_layout(P("a", "o1"), P("b", "o1")),
                       missing_in_layout(P("b", "o1"), P("a", "o1")),
                       net_error(NetErrorKind::MissingInSchematic, {G("p", {"e1", "e2"}), P("a", "o2")})};
  // The three a/b pair errors in both orientations collapse to one, written as b,o1 a,o1, the
  // orientation of the first one.
  merge_equivalent_port_net_errors(result, schematic, schematic, groups);
  // Errors that are not two single ports stay first, in order.
  EXPECT_EQ(describe(result.net_errors),
            (Strings{"missing_in_layout a,o1 b,o1 c,o1", "missing_in_schematic p,{e1,e2} a,o2",
                     "missing_in_layout b,o1 a,o1"}));
}

TEST(MergeEquivalentPortNetErrors, ComponentsFromTheSideThatHasTheConnection) {
  // "p" is a pad in the layout only: the layout's missing-in-schematic error groups it, the
  // schematic's missing-in-layout error does not.
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"p", "mmi"}});
  // Each error looks up p's component in the netlist that holds the connection it reports.
  ExtractedNetlist layout = netlist({{"a", "mmi"}, {"p", "pad"}});
  LvsResult result;
  result.net_errors = {missing_in_layout(P("a", "o1"), P("p", "e1")), missing_in_schematic(P("a", "o1"), P("p", "e1"))};
  // Expected: the missing_in_layout error reads p as mmi through the schematic, so it stays as
  // p,e1. The missing_in_schematic error reads p as a pad through the layout, so e1 widens to the
  // whole kPadGroups group.
  merge_equivalent_port_net_errors(result, schematic, layout, kPadGroups);
  EXPECT_EQ(describe(result.net_errors),
            (Strings{"missing_in_layout a,o1 p,e1", "missing_in_schematic a,o1 p,{e1,e2,e3,e4}"}));
}

TEST(MergeIntoNets, ChainsOfPairsBecomeNets) {
  LvsResult result;
  result.ok = false;
  // Pair errors that share a port and a kind chain into one net. a–b and b–c become a,b,c; d–e
  // stays separate. x–y and y–x, both missing_in_schematic, become one x,y net.
  result.net_errors = {missing_in_layout(P("a", "o1"), P("b", "o1")), missing_in_schematic(P("x", "o1"), P("y", "o1")),
                       missing_in_layout(P("b", "o1"), P("c", "o1")),
                       net_error(NetErrorKind::MissingInLayout, {P("k", "o1")}),
                       missing_in_layout(P("d", "o1"), P("e", "o1")),
                       missing_in_schematic(P("y", "o1"), P("x", "o1"))};
  merge_into_nets(result);
  // In the expected order, the lone-port error k comes first, then the missing_in_layout nets,
  // then the missing_in_schematic one, even though x–y came second in the input.
  EXPECT_EQ(describe(result.net_errors), (Strings{"missing_in_layout k,o1", "missing_in_layout a,o1 b,o1 c,o1",
                                                  "missing_in_layout d,o1 e,o1", "missing_in_schematic x,o1 y,o1"}));
  // Merging never changes the verdict.
  EXPECT_FALSE(result.ok);
}

TEST(MergeIntoNets, GroupsFollowTheFirstPairOfTheirFinalNet) {
  // c-d first, then a-b, then b-c joins them: one net, members in the order the pairs list them.
  LvsResult result;
  result.net_errors = {missing_in_layout(P("c", "o1"), P("d", "o1")), missing_in_layout(P("a", "o1"), P("b", "o1")),
                       missing_in_layout(P("b", "o1"), P("c", "o1"))};
  merge_into_nets(result);
  // The members are not sorted: c,d come first because the net's first pair was c–d.
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_layout c,o1 d,o1 a,o1 b,o1"});
}

TEST(MergeIntoNets, GroupAndSingleReferencesAreDistinct) {
  LvsResult result;
  // The group reference p,{e1,e2} and the single port p,e1 are different net members. The first
  // and third errors join through the group; the second stays on its own.
  result.net_errors = {net_error(NetErrorKind::MissingInLayout, {G("p", {"e1", "e2"}), P("a", "o1")}),
                       net_error(NetErrorKind::MissingInLayout, {P("p", "e1"), P("b", "o1")}),
                       net_error(NetErrorKind::MissingInLayout, {P("c", "o1"), G("p", {"e1", "e2"})})};
  merge_into_nets(result);
  EXPECT_EQ(describe(result.net_errors),
            (Strings{"missing_in_layout p,{e1,e2} a,o1 c,o1", "missing_in_layout p,e1 b,o1"}));
}

TEST(FilterSchematicShorts, ShortOfPortsTheSchematicConnectsGoes) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}}, {N(P("a", "o1"), P("b", "o1"))});
  LvsResult result;
  // The schematic nets a.o1 to b.o1, so this short only produces that connection; the matching net
  // error is explained together with it.
  result.net_errors = {missing_in_layout(P("a", "o1"), P("b", "o1"))};  // the short makes this net
  // The short's two ports form a pair that the schematic already connects, so the short, the net
  // error and the failed verdict all go.
  apply_short_errors(result, {short_between("m1", {P("a", "o1")}, "m2", {P("b", "o1")})}, schematic, {}, kTable);
  EXPECT_TRUE(result.short_errors.empty());
  EXPECT_TRUE(result.net_errors.empty());
  EXPECT_TRUE(result.ok);
}

TEST(FilterSchematicShorts, ShortJoiningSeparateNetsBecomesANetError) {
  ExtractedNetlist schematic = netlist({{"x", "mmi"}, {"y", "mmi"}, {"z", "mmi"}});
  LvsResult result;
  // Nothing in the schematic joins x and y, so the short is kept unchanged.
  ShortError shorted = short_between("cy", {P("y", "o2")}, "cx", {P("x", "o1")});
  apply_short_errors(result, {shorted}, schematic, {}, kTable);
  EXPECT_EQ(result.short_errors, std::vector<ShortError>{shorted});
  // It also becomes a missing_in_schematic net error whose ports are ordered x before y, not in
  // chain order.
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_schematic x,o1 y,o2"});
  EXPECT_FALSE(result.ok);
}

TEST(FilterSchematicShorts, ChainsJoinedThroughSeveralShortsFormOneGroup) {
  // Shorts c1-c2 and c3-c2 join ports of x, y, z: every unexplained pair is a net error, sorted;
  // the pair already reported by the comparison is not repeated; a layout-only instance's port
  // adds no net error but keeps the shorts.
  ExtractedNetlist schematic = netlist({{"x", "mmi"}, {"y", "mmi"}, {"z", "mmi"}}, {N(P("y", "o1"), P("z", "o1"))});
  LvsResult result;
  result.net_errors = {missing_in_schematic(P("z", "o1"), P("x", "o1"))};
  // Trace: the shorts share chain c2, so they join z.o1, s.o1, y.o1 and x.o1 into one group. y–z
  // is a schematic net, and s is absent from the schematic, so it adds no pair. That leaves x–z,
  // already reported, and x–y, which is appended.
  apply_short_errors(result,
                     {short_between("c3", {P("z", "o1"), P("s", "o1")}, "c2", {P("y", "o1")}),
                      short_between("c1", {P("x", "o1")}, "c2", {P("y", "o1")})},
                     schematic, {}, kTable);
  EXPECT_EQ(describe(result.net_errors),
            (Strings{"missing_in_schematic z,o1 x,o1", "missing_in_schematic x,o1 y,o1"}));
  // Both shorts are kept, because the group still holds unexplained pairs.
  EXPECT_EQ(result.short_errors.size(), 2u);
}

TEST(FilterSchematicShorts, EquivalentPortsExplainAShort) {
  // The schematic joins a to pad e1; a short of a with pad e3, and of pad e1 with e2, is explained.
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"p", "pad"}}, {N(P("a", "o1"), P("p", "e1"))});
  LvsResult result;
  // The short joins a.o1, p.e2 and p.e3. Each pair holds sides of the same pad group or reaches
  // p.e1's group from a.o1, so every pair is explained.
  apply_short_errors(result, {short_between("m", {P("a", "o1"), P("p", "e2")}, "n", {P("p", "e3")})}, schematic,
                     kPadGroups, kTable);
  EXPECT_TRUE(result.short_errors.empty());
  EXPECT_TRUE(result.net_errors.empty());
  EXPECT_TRUE(result.ok);
}

TEST(FilterSchematicShorts, PortLessLayoutOnlyStructureInExplainedShortIsNotReported) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}}, {N(P("a", "o1"), P("b", "o1"))});
  // Runs an explained short whose first chain, "blob", has no ports, while blob is reported as an
  // instance missing in the schematic with the given component. "other" is not in the short and is
  // kept every time.
  auto run = [&](std::string component) {
    LvsResult result;
    result.instance_errors = {InstanceMissingInSchematic{"blob", component}, InstanceMissingInSchematic{"other", "via"}};
    apply_short_errors(result, {short_between("blob", {}, "wire", {P("a", "o1"), P("b", "o1")})}, schematic, {},
                       kTable);
    return result;
  };
  // Expected: a component absent from kTable, or listed with no ports, lets blob's instance error
  // go with the explained short, while a component that has ports keeps it.
  LvsResult portless = run("metal");  // not in the table
  EXPECT_TRUE(portless.short_errors.empty());
  EXPECT_EQ(portless.instance_errors, (std::vector<InstanceError>{InstanceMissingInSchematic{"other", "via"}}));

  EXPECT_EQ(run("via").instance_errors.size(), 1u);  // empty port list: removed too
  EXPECT_EQ(run("mmi").instance_errors.size(), 2u);  // has ports: stays
}

TEST(FilterSchematicShorts, UnexplainedShortKeepsItsChainsInstanceError) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}});
  LvsResult result;
  result.instance_errors = {InstanceMissingInSchematic{"blob", "metal"}};
  // The schematic has no a–b net, so the short is unexplained and the instance error of its
  // port-less chain is kept.
  apply_short_errors(result, {short_between("blob", {}, "wire", {P("a", "o1"), P("b", "o1")})}, schematic, {}, kTable);
  EXPECT_EQ(result.instance_errors.size(), 1u);
  EXPECT_EQ(result.short_errors.size(), 1u);
}

TEST(FilterSchematicShorts, OpenPortsInsideAShortAreConnected) {
  ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}}, {N(P("a", "o1"), P("b", "o1"))});
  LvsResult result;
  // The third finding holds c.o1, which is outside the short, and b.o1, which is inside it; the
  // expectation shows that the whole finding goes.
  result.open_errors = {open({P("a", "o1")}), open({P("a", "o2")}), open({P("c", "o1"), P("b", "o1")})};
  apply_short_errors(result, {short_between("m1", {P("a", "o1")}, "m2", {P("b", "o1")})}, schematic, {}, kTable);
  // a.o1 and b.o1 are joined by the short, so their open findings are removed; a,o2 is untouched.
  EXPECT_EQ(describe(result.open_errors), Strings{"a,o2"});

  // A short with a single port makes no pairs and connects nothing.
  LvsResult lone;
  lone.open_errors = {open({P("a", "o1")})};
  // The second chain has no ports, so there is no pair for the schematic to explain, and the short
  // stays.
  apply_short_errors(lone, {short_between("m1", {P("a", "o1")}, "m2", {})}, schematic, {}, kTable);
  EXPECT_EQ(describe(lone.open_errors), Strings{"a,o1"});
  EXPECT_EQ(lone.short_errors.size(), 1u);
}

TEST(FilterSchematicShorts, NoShortsChangesNothing) {
  LvsResult result;
  result.net_errors = {missing_in_layout(P("a", "o1"), P("b", "o1"))};
  result.ok = false;
  // Copies the whole result, so the check covers every field, the verdict included.
  LvsResult before = result;
  apply_short_errors(result, {}, netlist({}), {}, kTable);
  EXPECT_EQ(result, before);
}

TEST(SeparateUnconnectedInSchematic, OpenPortsTheSchematicLeavesFree) {
  // a,o1 and b,o1 are one schematic net, p,e2 is wired to b,o2, a,o3 is the top-level port "out";
  // q is a pad the schematic leaves entirely free.
  const ExtractedNetlist schematic =
      netlist({{"a", "mmi"}, {"b", "mmi"}, {"p", "pad"}, {"q", "pad"}},
              {N(P("a", "o1"), P("b", "o1")), N(P("p", "e2"), P("b", "o2"))}, {{"out", P("a", "o3")}});
  // p.e1 is in both groups. Only the second group also holds e2, which the schematic wires to
  // b.o2; e4 is only in the first group, together with e1, and neither of those is wired.
  const EquivalentPortGroups two_groups = {{"pad", {"e1", "e4"}}, {"pad", {"e1", "e2"}}};
  struct Case {
    const char* what;
    EquivalentPortGroups groups;
    bool strict;
    std::vector<OpenError> opens;
    Strings errors;  // what stays an open error
    Strings free;    // what moves to unconnected_in_schematic
  };
  // Notable expectations: a port counts as connected if any group containing it has a wired side,
  // so p,e1 stays an error under two_groups but p,e4 goes free. An instance missing from the
  // schematic keeps its finding an error. In strict mode every finding stays an error.
  const Case cases[] = {
      {"free single port", {}, false, {open({P("a", "o2")})}, {}, {"a,o2"}},
      {"port on a schematic net", {}, false, {open({P("a", "o1")})}, {"a,o1"}, {}},
      {"top-level port counterpart", {}, false, {open({P("a", "o3")})}, {"a,o3"}, {}},
      {"instance missing from the schematic", {}, false, {open({P("ghost", "o1")})}, {"ghost,o1"}, {}},
      {"one finding on a free and a missing instance", {}, false, {open({P("a", "o2"), P("ghost", "o1")})},
       {"a,o2 ghost,o1"}, {}},
      {"group where another port is on a schematic net", kPadGroups, false,
       {open({P("p", "e1"), P("p", "e3"), P("p", "e4")})}, {"p,e1 p,e3 p,e4"}, {}},
      {"without groups a pad side is a port of its own", {}, false, {open({P("p", "e1")})}, {}, {"p,e1"}},
      {"group free on its whole instance", kPadGroups, false, {open({P("q", "e1"), P("q", "e2")})}, {},
       {"q,e1 q,e2"}},
      {"any group of the port counts, not only its first", two_groups, false, {open({P("p", "e1")})}, {"p,e1"}, {}},
      {"a group that does not hold the port does not count", two_groups, false, {open({P("p", "e4")})}, {},
       {"p,e4"}},
      {"strict: every open port is an error", kPadGroups, true, {open({P("a", "o2")}), open({P("q", "e1")})},
       {"a,o2", "q,e1"}, {}},
      {"order kept on both sides", {}, false,
       {open({P("q", "e3")}), open({P("a", "o1")}), open({P("a", "o2")}), open({P("ghost", "o1")})},
       {"a,o1", "ghost,o1"}, {"q,e3", "a,o2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh result with ok false, so the verdict check shows the function
    // recomputing it.
    LvsResult result = with_opens(c.opens);
    separate_unconnected_in_schematic(result, schematic, c.groups, c.strict);
    EXPECT_EQ(describe(result.open_errors), c.errors);
    EXPECT_EQ(describe(result.unconnected_in_schematic), c.free);
    // These cases set no other errors, so the verdict should be true exactly when no open error
    // stays.
    EXPECT_EQ(result.ok, c.errors.empty());
  }
}

TEST(SeparateUnconnectedInSchematic, OtherErrorsKeepTheVerdict) {
  const ExtractedNetlist schematic = netlist({{"a", "mmi"}});
  LvsResult result = with_opens({open({P("a", "o2")})});
  // A port error is still present, so moving every open port to the free list must not make the
  // verdict true.
  result.port_errors = {PortMissingInLayout{"in", P("a", "o1")}};
  separate_unconnected_in_schematic(result, schematic, {}, false);
  EXPECT_EQ(describe(result.unconnected_in_schematic), Strings{"a,o2"});
  EXPECT_TRUE(result.open_errors.empty());
  EXPECT_FALSE(result.ok);
}

TEST(RefinePipeline, OpenPortJoinedByAShortIsNeitherOpenNorFree) {
  // The short connects a,o2 to b,o2: the port is not open, so it is not listed as free either.
  const ExtractedNetlist schematic = netlist({{"a", "mmi"}, {"b", "mmi"}});
  LvsResult result = with_opens({open({P("a", "o2")}), open({P("b", "o3")})});
  // The short must run first. It removes a,o2's open finding and adds the a,o2 b,o2 net error, so
  // the next step never sees a,o2.
  apply_short_errors(result, {short_between("m1", {P("a", "o2")}, "m2", {P("b", "o2")})}, schematic, {}, kTable);
  // Only b,o3 is still open and the schematic leaves it free, so it moves to
  // unconnected_in_schematic.
  separate_unconnected_in_schematic(result, schematic, {}, false);
  EXPECT_TRUE(result.open_errors.empty());
  EXPECT_EQ(describe(result.unconnected_in_schematic), Strings{"b,o3"});
  EXPECT_EQ(describe(result.net_errors), Strings{"missing_in_schematic a,o2 b,o2"});
  // The new net error keeps the verdict false.
  EXPECT_FALSE(result.ok);
}

// The run passes the connectivity graph, which answers "is this port a net end" without a pass
// over the nets; both branches must give the same result, and the expected one.
TEST(FilterEquivalentPorts, WithTheGraphAsARunCallsIt) {
  struct Case {
    const char* name;
    ExtractedNetlist layout;
    ExtractedNetlist schematic;
    LvsResult before;
    EquivalentPortGroups groups;
    Strings opens;
    Strings nets;
  };
  // Builds a failed result that holds both open errors and net errors, for the case that checks
  // the two kinds together.
  auto opens_and_nets = [](std::vector<OpenError> opens, std::vector<NetError> nets) {
    LvsResult result = with_opens(std::move(opens));
    result.net_errors = std::move(nets);
    return result;
  };
  // The cases repeat the earlier filter tests. A new one shows that a layout net naming "ghost",
  // which is not an instance, still makes pad1.e2 a net end, while ghost's own open finding stays.
  const std::vector<Case> cases = {
      {"one side connected closes the others",
       netlist({{"a", "mmi"}, {"pad1", "pad"}}, {N(P("a", "o1"), P("pad1", "e1"))}), netlist({}),
       with_opens({open({P("pad1", "e2")}), open({P("pad1", "e3")}), open({P("pad1", "e4")})}), kPadGroups, {}, {}},
      {"a top-level port target is no net end",
       netlist({{"pad1", "pad"}}, {}, {{"vdd", P("pad1", "e1")}}), netlist({}), with_opens({open({P("pad1", "e2")})}),
       kPadGroups, {"pad1,e2"}, {}},
      {"open sides merge in group order after the others",
       netlist({{"a", "mmi"}, {"pad1", "pad"}, {"pad2", "pad"}}), netlist({}),
       with_opens({open({P("pad2", "e3")}), open({P("pad1", "e4")}), open({P("a", "o1")}), open({P("pad1", "e1")}),
                   open({P("ghost", "e1")}), open({P("pad1", "e2")})}),
       kPadGroups, {"a,o1", "ghost,e1", "pad1,e1 pad1,e2 pad1,e4", "pad2,e3"}, {}},
      {"a port in two groups joins both",
       netlist({{"a", "mmi"}, {"p", "pad"}}, {N(P("a", "o1"), P("p", "e1"))}), netlist({}),
       with_opens({open({P("p", "e3")}), open({P("p", "e2")})}), {{"pad", {"e1", "e2"}}, {"pad", {"e2", "e3"}}},
       {"p,e2 p,e3"}, {}},
      {"a net end on an instance only nets name",
       netlist({{"pad1", "pad"}}, {N(P("ghost", "o1"), P("pad1", "e2"))}), netlist({}),
       with_opens({open({P("pad1", "e1")}), open({P("ghost", "o2")})}), kPadGroups, {"ghost,o2"}, {}},
      {"a missing net realised through equivalent ports goes",
       netlist({{"a", "mmi"}, {"pad1", "pad"}}, {N(P("a", "o1"), P("pad1", "e3"))}),
       netlist({{"a", "mmi"}, {"pad1", "pad"}}, {N(P("a", "o1"), P("pad1", "e1"))}),
       opens_and_nets({}, {missing_in_layout(P("a", "o1"), P("pad1", "e1")),
                           missing_in_schematic(P("a", "o1"), P("pad1", "e3"))}),
       {{"pad", {"e1", "e3"}}}, {}, {"missing_in_schematic a,o1 pad1,e3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LvsResult with_graph = c.before;
    // The graph is built from the layout, the component table and the schematic; each case gets
    // its own graph.
    const ConnectivityGraph graph = build_connectivity_graph(c.layout, kTable, c.schematic);
    filter_equivalent_ports(with_graph, c.groups, c.schematic, c.layout, &graph);
    EXPECT_EQ(describe(with_graph.open_errors), c.opens);
    EXPECT_EQ(describe(with_graph.net_errors), c.nets);
    // The verdict should come back true exactly when neither open errors nor net errors remain.
    EXPECT_EQ(with_graph.ok, c.opens.empty() && c.nets.empty());

    LvsResult without = c.before;
    filter_equivalent_ports(without, c.groups, c.schematic, c.layout);
    // Running without the graph must leave a result equal in every field, including order and
    // verdict.
    EXPECT_EQ(with_graph, without);
  }
}
