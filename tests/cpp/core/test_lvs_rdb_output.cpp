// LVS results as report databases: category tree, messages, comments and markers; one golden lyrdb
// document per error kind in tests/fixtures/rdb/ (KAVRO_UPDATE_GOLDEN=1 rewrites them for review).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/rdb_print.hpp"
#include "../support/test_files.hpp"
#include "core/report/open_error_item.hpp"
#include "core/report/rdb_output.hpp"
#include "rdb/filter.hpp"

using namespace kavro;
using rdb::Box;
using rdb::Edge;
using rdb::Text;
using Values = std::vector<rdb::Value>;

namespace {

// Builds the plain port key that PortPositions is indexed by and that OpenError and the port
// errors hold.
pm::InstancePort ip(std::string instance, std::string port) { return {std::move(instance), std::move(port)}; }
// A reference to one port of one instance, printed as "a,o1" in the messages.
InstancePortRef single(std::string instance, std::string port) { return ip(std::move(instance), std::move(port)); }
// A reference to several ports of one instance, printed as "pad1,{e1,e2}" and treated as one group
// when markers are drawn.
InstancePortRef group(std::string instance, std::vector<std::string> ports) {
  return InstancePorts{std::move(instance), std::move(ports)};
}

// Applies each setter to one fresh LvsResult, left to right, through the fold expression. It then
// sets ok from the lists, so a result built here has ok false exactly when some setter added an
// entry, as all_lists_empty judges it.
LvsResult with_errors(auto&&... setters) {
  LvsResult result;
  (setters(result), ...);
  result.ok = all_lists_empty(result);
  return result;
}

// The single item of a result holding one error.
rdb::Item only_item(const LvsResult& result, const PortPositions* positions = nullptr,
                    const Placements* placements = nullptr) {
  // "chip" is the top cell every item names. Either pointer may be null, and the tests below use
  // that to check that an error with no known geometry keeps only its text.
  const rdb::ReportDatabase db = to_rdb_with_positions(result, "chip", positions, placements);
  EXPECT_EQ(db.items.size(), 1u);
  // A default Item on an empty database lets the size expectation report the failure instead of
  // the test reading past the end.
  return db.items.empty() ? rdb::Item{} : db.items[0];
}

NetError net(NetErrorKind kind, std::vector<InstancePortRef> ports) { return NetError{kind, std::move(ports)}; }

// Category paths from the root to every leaf, as the items name them.
void leaf_paths(const rdb::Category& category, const std::string& prefix, std::vector<std::string>& out) {
  // A root named "LVS" with child "instance" and grandchild "missing_in_layout" gives
  // "LVS.instance.missing_in_layout". Only childless categories are recorded, depth first, so the
  // list keeps the tree's order.
  const std::string path = prefix.empty() ? category.name : prefix + "." + category.name;
  if (category.subcategories.empty()) out.push_back(path);
  for (const auto& child : category.subcategories) leaf_paths(child, path, out);
}

}  // namespace

// Even with no errors, the database carries one cell, the full category tree and no items, so a
// report always shows every kind of check.
TEST(LvsRdbOutput, ResultWithoutErrorsHasTheWholeTreeAndNoItems) {
  const rdb::ReportDatabase db = to_rdb_with_positions(LvsResult{}, "chip", nullptr, nullptr);
  EXPECT_EQ(db.description, "LVS Results");
  EXPECT_EQ(db.top_cell, "chip");
  ASSERT_EQ(db.cells.size(), 1u);
  EXPECT_EQ(db.cells[0], (rdb::Cell{"chip", std::nullopt}));
  EXPECT_TRUE(db.items.empty());
  ASSERT_EQ(db.categories.size(), 1u);
  EXPECT_EQ(db.categories[0].description, "LVS Errors");
  std::vector<std::string> leaves;
  leaf_paths(db.categories[0], "", leaves);
  // Ten leaves under five top-level groups; instance, net and port each split by direction, while
  // open and short are leaves of their own.
  EXPECT_EQ(leaves, (std::vector<std::string>{
                        "LVS.instance.missing_in_layout", "LVS.instance.missing_in_schematic",
                        "LVS.instance.component_mismatch", "LVS.net.missing_in_layout",
                        "LVS.net.missing_in_schematic", "LVS.port.missing_in_layout",
                        "LVS.port.missing_in_schematic", "LVS.port.mismatch", "LVS.open", "LVS.short"}));
  std::vector<std::string> titles;
  // Dereferencing assumes every top-level child has a description; the expected titles prove that
  // for all five.
  for (const auto& child : db.categories[0].subcategories) titles.push_back(*child.description);
  EXPECT_EQ(titles, (std::vector<std::string>{"Instance mismatches", "Net mismatches", "Port mismatches",
                                              "Open (dangling) ports", "Geometric shorts (unexpected overlaps)"}));
}

// A schematic instance absent from the layout can only be located through its placement. Placement
// (10, 20) becomes a 1 um square from (9.5, 19.5) to (10.5, 20.5), and the port positions are
// ignored for this kind.
TEST(LvsRdbOutput, InstanceMissingInLayoutIsBoxedAtItsPlacement) {
  const LvsResult result = with_errors([](LvsResult& r) {
    r.instance_errors.push_back(InstanceMissingInLayout{"mmi1", "mmi1x2"});
  });
  const Placements placements{{"mmi1", {10, 20}}, {"other", {0, 0}}};
  const PortPositions positions{{ip("mmi1", "o1"), {1, 1, std::nullopt}}};  // not used for this variant
  const rdb::Item placed = only_item(result, &positions, &placements);
  EXPECT_EQ(placed.category, "LVS.instance.missing_in_layout");
  EXPECT_EQ(placed.cell, "chip");
  EXPECT_EQ(placed.values, (Values{Text{"Instance 'mmi1' (mmi1x2) in schematic but not in layout"},
                                   Box{9.5, 19.5, 10.5, 20.5}}));
  // With positions but no placements, or with placements that do not name mmi1, the item holds
  // only its message.
  EXPECT_EQ(only_item(result, &positions).values.size(), 1u);
  const Placements elsewhere{{"mmi2", {1, 1}}};
  EXPECT_EQ(only_item(result, nullptr, &elsewhere).values.size(), 1u);
}

// An instance present in the layout is marked by the bounding box of its own ports. An extent of
// zero, or as small as 0.0005, is widened by 1 on each side; a wider extent is left unpadded.
TEST(LvsRdbOutput, LayoutInstancesAreBoxedAroundTheirPorts) {
  struct Case {
    const char* what;
    PortPositions positions;
    Values markers;
  };
  // Worked boxes: one port at (5, 5) gives (4, 4)-(6, 6). Ports at x 0 and 10 on y 0 give y from
  // -1 to 1, unaffected by their 0.5 width. The spread ports give the exact hull (0, 1)-(4, 9).
  // Ports of s10 and s are left out, so the match is on the whole instance name, not a prefix.
  const Case cases[] = {
      {"one port: 2 um square", {{ip("s1", "o1"), {5, 5, std::nullopt}}}, {Box{4, 4, 6, 6}}},
      {"ports on a horizontal line", {{ip("s1", "o1"), {0, 0, 0.5}}, {ip("s1", "o2"), {10, 0, 0.5}}},
       {Box{0, -1, 10, 1}}},
      {"ports on a vertical line", {{ip("s1", "a"), {3, -2, {}}}, {ip("s1", "b"), {3.0005, 7, {}}}},
       {Box{2, -2, 3.0005 + 1, 7}}},
      {"spread ports, other instances ignored",
       {{ip("s1", "a"), {0, 5, {}}}, {ip("s1", "b"), {4, 1, {}}}, {ip("s1", "c"), {2, 9, {}}},
        {ip("s10", "a"), {100, 100, {}}}, {ip("s", "a"), {-100, -100, {}}}},
       {Box{0, 1, 4, 9}}},
      {"no port known", {{ip("s2", "o1"), {5, 5, {}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both instance-level kinds that name a layout instance are checked against the same
    // positions, and they must produce the same markers.
    const LvsResult missing = with_errors([](LvsResult& r) {
      r.instance_errors.push_back(InstanceMissingInSchematic{"s1", "straight"});
    });
    Values expected{Text{"Instance 's1' (straight) in layout but not in schematic"}};
    expected.insert(expected.end(), c.markers.begin(), c.markers.end());
    EXPECT_EQ(only_item(missing, &c.positions).values, expected);

    const LvsResult mismatch = with_errors([](LvsResult& r) {
      r.instance_errors.push_back(ComponentMismatch{"s1", "bend", "straight"});
    });
    const rdb::Item item = only_item(mismatch, &c.positions);
    EXPECT_EQ(item.category, "LVS.instance.component_mismatch");
    // Only the message differs between the two kinds; the markers appended after it stay as they
    // are.
    expected[0] = Text{"Instance 's1': schematic has 'bend', layout has 'straight'"};
    EXPECT_EQ(item.values, expected);
  }
  const LvsResult missing = with_errors([](LvsResult& r) {
    r.instance_errors.push_back(InstanceMissingInSchematic{"s1", "straight"});
  });
  // With no positions at all, the item holds only its message.
  EXPECT_EQ(only_item(missing).values.size(), 1u);  // no positions at all
}

// Two references join with " <-> ". Any other count is listed in braces separated by "; ", and the
// empty net prints as "{}".
TEST(LvsRdbOutput, NetMessagesAndCrossPairComments) {
  struct Case {
    NetError error;
    const char* category;
    const char* message;
    std::optional<std::string> comment;
  };
  // The comment lists cross-pairs, every pair of ports from different references with groups
  // expanded, and counts them in its header. Two singles form one pair the message already shows,
  // so no comment; group plus single gives 2, three singles give 3, two groups of two give 4. A
  // lone group has no pair, so no comment.
  const Case cases[] = {
      {net(NetErrorKind::MissingInLayout, {single("a", "o1"), single("b", "o2")}), "LVS.net.missing_in_layout",
       "Net a,o1 <-> b,o2 in schematic but not in layout", std::nullopt},
      {net(NetErrorKind::MissingInSchematic, {group("pad1", {"e1", "e2"}), single("mmi1", "o1")}),
       "LVS.net.missing_in_schematic", "Net pad1,{e1,e2} <-> mmi1,o1 in layout but not in schematic",
       "Cross-pairs (2):\n  pad1,e1 <-> mmi1,o1\n  pad1,e2 <-> mmi1,o1"},
      {net(NetErrorKind::MissingInLayout, {single("a", "1"), single("b", "2"), single("c", "3")}),
       "LVS.net.missing_in_layout", "Net {a,1; b,2; c,3} in schematic but not in layout",
       "Cross-pairs (3):\n  a,1 <-> b,2\n  a,1 <-> c,3\n  b,2 <-> c,3"},
      {net(NetErrorKind::MissingInLayout, {group("p", {"a", "b"}), group("q", {"c", "d"})}),
       "LVS.net.missing_in_layout", "Net p,{a,b} <-> q,{c,d} in schematic but not in layout",
       "Cross-pairs (4):\n  p,a <-> q,c\n  p,a <-> q,d\n  p,b <-> q,c\n  p,b <-> q,d"},
      {net(NetErrorKind::MissingInLayout, {single("a", "o1")}), "LVS.net.missing_in_layout",
       "Net {a,o1} in schematic but not in layout", std::nullopt},
      {net(NetErrorKind::MissingInLayout, {group("pad", {"e1", "e2"})}), "LVS.net.missing_in_layout",
       "Net {pad,{e1,e2}} in schematic but not in layout", std::nullopt},  // no pairs of references
      {net(NetErrorKind::MissingInSchematic, {}), "LVS.net.missing_in_schematic",
       "Net {} in layout but not in schematic", std::nullopt},
      // Trailing white space of the comment goes, a port name's included.
      {net(NetErrorKind::MissingInLayout, {group("p", {"a", "b"}), single("q", "c \t")}), "LVS.net.missing_in_layout",
       "Net p,{a,b} <-> q,c \t in schematic but not in layout", "Cross-pairs (2):\n  p,a <-> q,c \t\n  p,b <-> q,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The reference capture copies the case's error into the list, so each iteration starts from a
    // fresh result.
    const LvsResult result = with_errors([&](LvsResult& r) { r.net_errors.push_back(c.error); });
    const rdb::Item item = only_item(result);
    EXPECT_EQ(item.category, c.category);
    EXPECT_EQ(item.values, Values{Text{c.message}});
    EXPECT_EQ(item.comment, c.comment);
  }
}

TEST(LvsRdbOutput, NetMarkersJoinGroupsAndReferences) {
  // Positions chosen so that pad1's two ports centre on (0, 1) and a, b, c average to (1, 1).
  const PortPositions positions{
      {ip("pad1", "e1"), {0, 0, {}}}, {ip("pad1", "e2"), {0, 2, {}}}, {ip("mmi1", "o1"), {10, 1, {}}},
      {ip("a", "1"), {0, 0, {}}},     {ip("b", "2"), {3, 0, {}}},     {ip("c", "3"), {0, 3, {}}},
  };
  struct Case {
    const char* what;
    std::vector<InstancePortRef> refs;
    Values markers;
  };
  // Each group's known ports get edges to the group's centre. With exactly two positioned
  // references, one edge joins them; with three, each goes to their mean, (0,0), (3,0) and (0,3)
  // giving (1,1). One known position becomes a point. In the partial group only e1 is known, so
  // the centre is (0, 0) and no inner edges are drawn.
  const Case cases[] = {
      {"group and single", {group("pad1", {"e1", "e2"}), single("mmi1", "o1")},
       {Edge{0, 0, 0, 1}, Edge{0, 2, 0, 1}, Edge{0, 1, 10, 1}}},
      {"three singles: a star to their mean", {single("a", "1"), single("b", "2"), single("c", "3")},
       {Edge{0, 0, 1, 1}, Edge{3, 0, 1, 1}, Edge{0, 3, 1, 1}}},
      {"one reference known: a point", {single("a", "1"), single("zz", "9")}, {rdb::Point{0, 0}}},
      {"group partly known: its one position is its centre", {group("pad1", {"e1", "x"}), single("b", "2")},
       {Edge{0, 0, 3, 0}}},
      {"nothing known", {single("y", "1"), single("zz", "9")}, {}},
      {"a lone group: edges to its centre, then its centre as a point", {group("pad1", {"e1", "e2"})},
       {Edge{0, 0, 0, 1}, Edge{0, 2, 0, 1}, rdb::Point{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LvsResult result = with_errors([&](LvsResult& r) {
      r.net_errors.push_back(net(NetErrorKind::MissingInSchematic, c.refs));
    });
    rdb::Item item = only_item(result, &positions);
    // The assertion keeps the slice from begin() + 1, which drops the message text, within range.
    ASSERT_FALSE(item.values.empty());
    EXPECT_EQ(Values(item.values.begin() + 1, item.values.end()), c.markers);
    EXPECT_EQ(only_item(result).values.size(), 1u);  // without positions: the text only
  }
}

TEST(LvsRdbOutput, PortErrors) {
  // Each port error is marked by a point at one port's position.
  const PortPositions positions{{ip("mmi1", "o1"), {1.5, -2, {}}}, {ip("mmi1", "o2"), {7, 8, {}}}};
  struct Case {
    PortError error;
    const char* category;
    const char* message;
    Values markers;
  };
  // For a mismatch, the layout side is the one drawn: mmi1,o2 at (7, 8) in the third case. In the
  // fourth case mmi9,o1 has no position, so nothing is drawn even though the schematic's mmi1,o2
  // is known.
  const Case cases[] = {
      {PortMissingInLayout{"in", ip("mmi1", "o1")}, "LVS.port.missing_in_layout",
       "Port 'in' (mmi1,o1) in schematic but not in layout", {rdb::Point{1.5, -2}}},
      {PortMissingInSchematic{"out", ip("mmi1", "o2")}, "LVS.port.missing_in_schematic",
       "Port 'out' (mmi1,o2) in layout but not in schematic", {rdb::Point{7, 8}}},
      {PortMismatch{"p", ip("mmi1", "o1"), ip("mmi1", "o2")}, "LVS.port.mismatch",
       "Port 'p': schematic has mmi1,o1, layout has mmi1,o2", {rdb::Point{7, 8}}},
      {PortMismatch{"p", ip("mmi1", "o2"), ip("mmi9", "o1")}, "LVS.port.mismatch",
       "Port 'p': schematic has mmi1,o2, layout has mmi9,o1", {}},  // the layout port is the marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const LvsResult result = with_errors([&](LvsResult& r) { r.port_errors.push_back(c.error); });
    const rdb::Item item = only_item(result, &positions);
    EXPECT_EQ(item.category, c.category);
    Values expected{Text{c.message}};
    expected.insert(expected.end(), c.markers.begin(), c.markers.end());
    EXPECT_EQ(item.values, expected);
    // Without positions, the same error still yields its full message and nothing else.
    EXPECT_EQ(only_item(result).values, Values{Text{c.message}});
  }
}

TEST(LvsRdbOutput, OpenErrors) {
  // Widths 0.5 and 4.0 and a missing width, to show how each sizes an open port's box.
  const PortPositions positions{{ip("a", "o1"), {10, 20, 0.5}}, {ip("b", "o2"), {-1, 0, std::nullopt}},
                                {ip("pad1", "e2"), {3, 3, 4.0}}};
  struct Case {
    std::vector<pm::InstancePort> ports;
    const char* message;
    Values markers;
  };
  // Each positioned port gets a box 1 um tall. Its half-width is width/2 when a width is given and
  // 0.5 otherwise: (10, 20) with width 0.5 gives x 9.75-10.25, (3, 3) with width 4 gives x 1-5,
  // and (-1, 0) with no width gives x -1.5 to -0.5. pad1,e1 has no position, so only e2 is boxed.
  const Case cases[] = {
      {{ip("a", "o1")}, "Open port: a,o1 is not connected", {Box{9.75, 19.5, 10.25, 20.5}}},
      {{ip("pad1", "e1"), ip("pad1", "e2")}, "Open port: pad1,{e1,e2} is not connected", {Box{1, 2.5, 5, 3.5}}},
      {{ip("a", "o1"), ip("b", "o2")}, "Open ports: a,o1, b,o2 are not connected",
       {Box{9.75, 19.5, 10.25, 20.5}, Box{-1.5, -0.5, -0.5, 0.5}}},
      {{ip("x", "1"), ip("y", "2"), ip("x", "3")}, "Open ports: x,1, y,2, x,3 are not connected", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const LvsResult result = with_errors([&](LvsResult& r) { r.open_errors.push_back(OpenError{c.ports}); });
    const rdb::Item item = only_item(result, &positions);
    EXPECT_EQ(item.category, "LVS.open");
    Values expected{Text{c.message}};
    expected.insert(expected.end(), c.markers.begin(), c.markers.end());
    EXPECT_EQ(item.values, expected);
    // open_error_item, given the cell, message, ports and positions, builds the same item that the
    // database conversion yields.
    EXPECT_EQ(item, open_error_item("chip", c.message, c.ports, &positions));

    // The list is filled directly rather than through with_errors, since these findings are not
    // meant as errors.
    LvsResult unconnected;
    unconnected.unconnected_in_schematic.push_back(OpenError{c.ports});
    const rdb::Item free_item = only_item(unconnected, &positions);
    EXPECT_EQ(free_item.category, "LVS.unconnected_in_schematic");
    // The same ports where the schematic leaves them unconnected too: drawn alike, said to be no error.
    Values free_expected{Text{std::string(c.message) + ", as in the schematic (not an error)"}};
    free_expected.insert(free_expected.end(), c.markers.begin(), c.markers.end());
    EXPECT_EQ(free_item.values, free_expected);
  }
  // An OpenError with no ports writes no item, so two entries give a single item.
  const LvsResult empty = with_errors([](LvsResult& r) {
    r.open_errors.push_back(OpenError{});
    r.open_errors.push_back(OpenError{{ip("a", "o1")}});
  });
  EXPECT_EQ(to_rdb_with_positions(empty, "chip", &positions, nullptr).items.size(), 1u);
  // With null positions, open_error_item keeps only the text it is given.
  EXPECT_EQ(open_error_item("c", "t", {ip("a", "o1")}, nullptr).values, Values{Text{"t"}});
}

TEST(LvsRdbOutput, Shorts) {
  const kavro::Polygon square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const kavro::Polygon triangle{{5, 5}, {6, 5}, {5, 6.5}};
  struct Case {
    ShortError error;
    const char* message;
  };
  // "location" follows the number of overlap polygons, including "0 locations". The names after
  // "through" are quoted and joined with ", ".
  const Case cases[] = {
      {ShortError{"A", "B", {square}, {}, {}, {}}, "Geometric short between 'A' and 'B' (1 location)"},
      {ShortError{"A", "B", {square, triangle}, {}, {}, {"V"}},
       "Geometric short between 'A' and 'B' through 'V' (2 locations)"},
      {ShortError{"A", "B", {}, {}, {}, {"a", "b"}}, "Geometric short between 'A' and 'B' through 'a', 'b' (0 locations)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const LvsResult result = with_errors([&](LvsResult& r) { r.short_errors.push_back(c.error); });
    const rdb::Item item = only_item(result);
    EXPECT_EQ(item.category, "LVS.short");
    Values expected{Text{c.message}};
    // Each overlap polygon becomes one polygon marker, in list order, after the message.
    for (const auto& polygon : c.error.overlap_polygons) expected.push_back(rdb::Polygon{polygon});
    EXPECT_EQ(item.values, expected);
  }
}

// Items come out grouped by kind in a fixed order (instance, net, port, open, short), whatever
// order the lists were filled in. Within a kind, they keep their list order.
TEST(LvsRdbOutput, ItemsFollowTheListOrder) {
  const LvsResult result = with_errors([](LvsResult& r) {
    r.short_errors.push_back(ShortError{"A", "B", {}, {}, {}, {}});
    r.open_errors.push_back(OpenError{{ip("a", "o1")}});
    r.port_errors.push_back(PortMissingInLayout{"in", ip("a", "o1")});
    r.net_errors.push_back(net(NetErrorKind::MissingInSchematic, {single("a", "1"), single("b", "1")}));
    r.net_errors.push_back(net(NetErrorKind::MissingInLayout, {single("a", "1"), single("b", "1")}));
    r.instance_errors.push_back(ComponentMismatch{"x", "p", "q"});
    r.instance_errors.push_back(InstanceMissingInLayout{"y", "p"});
  });
  std::vector<std::string> categories;
  for (const auto& item : to_rdb_with_positions(result, "t", nullptr, nullptr).items) {
    categories.push_back(item.category);
    EXPECT_EQ(item.cell, "t");
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"LVS.instance.component_mismatch", "LVS.instance.missing_in_layout",
                                                  "LVS.net.missing_in_schematic", "LVS.net.missing_in_layout",
                                                  "LVS.port.missing_in_layout", "LVS.open", "LVS.short"}));
}

// The top cell is the file name with its last extension removed. Names that cannot serve, such as
// an empty path, a trailing directory, "..", or a stem that is not valid UTF-8, fall back to
// "top".
TEST(LvsRdbOutput, TopCellFromLayoutPath) {
  struct Case {
    std::filesystem::path path;
    const char* top;
  };
  const Case cases[] = {
      {"chip.gds", "chip"},
      {"/data/designs/ring_v2.gds", "ring_v2"},
      {"a.b.gds", "a.b"},
      {"noext", "noext"},
      {"dir/caf\xC3\xA9.gds", "caf\xC3\xA9"},
      {"dir/bad\xFF.gds", "top"},
      {"", "top"},
      {"dir/", "top"},
      {"..", "top"},
  };
  for (const Case& c : cases) EXPECT_EQ(top_cell_from_layout_path(c.path), c.top) << c.path;
}

// --- golden documents -----------------------------------------------------------------------

namespace {

// One fixture file name and the result whose written report must match it byte for byte.
struct Golden {
  const char* file;
  LvsResult result;
};

// Shared by every golden. Names with <, ' and & put characters that XML treats specially into the
// written documents, and coordinates such as 1e-7 go through the number formatting.
const PortPositions golden_positions{
    {ip("mmi1", "o1"), {0, 0, 0.5}},   {ip("mmi1", "o2"), {20, 1.25, 0.5}}, {ip("mmi1", "o3"), {20, -1.25, 0.5}},
    {ip("pad1", "e1"), {-50, 0, 100}}, {ip("pad1", "e2"), {0, 50, 100}},    {ip("s1", "o1"), {30, 0, 0.5}},
    {ip("s1", "o2"), {40, 0, 0.5}},    {ip("wg<1.0>", "o1"), {1e-7, -3, {}}},
};
// Only mmi2 has a placement, so the instance "unplaced" in the first golden gets its text alone.
const Placements golden_placements{{"mmi2", {100, -20.5}}};

// Built anew on each call, so the golden test and the filter test each get their own copy of the
// results.
std::vector<Golden> goldens() {
  std::vector<Golden> g;
  g.push_back({"no_errors.lyrdb", LvsResult{}});
  g.push_back({"instance_missing_in_layout.lyrdb", with_errors([](LvsResult& r) {
                 r.instance_errors.push_back(InstanceMissingInLayout{"mmi2", "mmi1x2"});
                 r.instance_errors.push_back(InstanceMissingInLayout{"unplaced", "pad"});
               })});
  g.push_back({"instance_missing_in_schematic.lyrdb", with_errors([](LvsResult& r) {
                 r.instance_errors.push_back(InstanceMissingInSchematic{"s1", "straight"});
                 r.instance_errors.push_back(InstanceMissingInSchematic{"mmi1", "mmi1x2"});
               })});
  g.push_back({"component_mismatch.lyrdb", with_errors([](LvsResult& r) {
                 r.instance_errors.push_back(ComponentMismatch{"pad1", "pad", "pad_<big>"});
               })});
  g.push_back({"net_missing_in_layout.lyrdb", with_errors([](LvsResult& r) {
                 r.net_errors.push_back(net(NetErrorKind::MissingInLayout, {single("mmi1", "o2"), single("s1", "o1")}));
                 r.net_errors.push_back(net(NetErrorKind::MissingInLayout,
                                            {single("mmi1", "o1"), single("mmi1", "o3"), single("s1", "o2")}));
               })});
  g.push_back({"net_missing_in_schematic.lyrdb", with_errors([](LvsResult& r) {
                 r.net_errors.push_back(
                     net(NetErrorKind::MissingInSchematic, {group("pad1", {"e1", "e2"}), single("mmi1", "o1")}));
               })});
  g.push_back({"port_missing_in_layout.lyrdb", with_errors([](LvsResult& r) {
                 r.port_errors.push_back(PortMissingInLayout{"in", ip("mmi1", "o1")});
               })});
  g.push_back({"port_missing_in_schematic.lyrdb", with_errors([](LvsResult& r) {
                 r.port_errors.push_back(PortMissingInSchematic{"o'2", ip("wg<1.0>", "o1")});
               })});
  g.push_back({"port_mismatch.lyrdb", with_errors([](LvsResult& r) {
                 r.port_errors.push_back(PortMismatch{"out", ip("mmi1", "o2"), ip("mmi1", "o3")});
               })});
  g.push_back({"open.lyrdb", with_errors([](LvsResult& r) {
                 r.open_errors.push_back(OpenError{{ip("mmi1", "o3")}});
                 r.open_errors.push_back(OpenError{{ip("pad1", "e1"), ip("pad1", "e2")}});
                 // "unknown" has no position, so this open error draws a box for s1,o2 only.
                 r.open_errors.push_back(OpenError{{ip("s1", "o2"), ip("unknown", "o1")}});
               })});
  g.push_back({"short.lyrdb", with_errors([](LvsResult& r) {
                 r.short_errors.push_back(ShortError{"mmi1", "pad1", {{{0, 0}, {0.5, 0}, {0.5, 0.25}, {0, 0.25}}},
                                                     {ip("mmi1", "o1")}, {ip("pad1", "e1")}, {}});
                 r.short_errors.push_back(ShortError{"s1", "pad1",
                                                     {{{30, 0}, {31, 0}, {31, 1}}, {{-0.1, -0.2}, {0.3, -0.2}, {0.3, 1e-5}}},
                                                     {ip("s1", "o1")}, {ip("pad1", "e2")}, {"via&m1"}});
               })});
  return g;
}

}  // namespace

TEST(LvsRdbOutput, GoldenDocuments) {
  // Any value of the variable, even an empty one, turns on rewriting.
  const bool update = std::getenv("KAVRO_UPDATE_GOLDEN") != nullptr;
  for (const Golden& golden : goldens()) {
    SCOPED_TRACE(golden.file);
    const std::string text =
        rdb::to_lyrdb(to_rdb_with_positions(golden.result, "chip", &golden_positions, &golden_placements));
    // KAVRO_SOURCE_DIR places the fixtures in the source tree rather than the build directory.
    const std::filesystem::path path = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/fixtures/rdb" / golden.file;
    if (update) {
      std::filesystem::create_directories(path.parent_path());
      // The file is written before it is compared, so in update mode the comparison checks what
      // was just written. Binary mode writes the text exactly as produced.
      std::ofstream(path, std::ios::binary) << text;
    }
    EXPECT_EQ(text, test::file_contents(path));
  }
}

TEST(LvsRdbOutput, FilteringAWrittenReportByKind) {
  std::string all_kinds;
  LvsResult result;
  // Concatenates every golden's five error lists into one result covering all kinds. Its ok flag
  // stays at its default, as nothing recomputes it.
  for (const Golden& golden : goldens()) {
    const LvsResult& r = golden.result;
    result.instance_errors.insert(result.instance_errors.end(), r.instance_errors.begin(), r.instance_errors.end());
    result.net_errors.insert(result.net_errors.end(), r.net_errors.begin(), r.net_errors.end());
    result.port_errors.insert(result.port_errors.end(), r.port_errors.begin(), r.port_errors.end());
    result.open_errors.insert(result.open_errors.end(), r.open_errors.begin(), r.open_errors.end());
    result.short_errors.insert(result.short_errors.end(), r.short_errors.begin(), r.short_errors.end());
  }
  const std::string text = rdb::to_lyrdb(to_rdb_with_positions(result, "chip", &golden_positions, nullptr));
  const std::vector<std::string> lvs{"LVS"};
  // Excluding "LVS" drops every item but keeps the category tree, so the filtered text equals the
  // report of a result without errors.
  EXPECT_EQ(rdb::exclude_from_rdb(text, lvs), rdb::to_lyrdb(to_rdb_with_positions(LvsResult{}, "chip", nullptr, nullptr)));
  LvsResult nets_only;
  nets_only.net_errors = result.net_errors;
  // Including "LVS.net" keeps the whole tree and only the net items, exactly what converting the
  // net errors alone writes.
  const std::vector<std::string> net_paths{"LVS.net"};
  EXPECT_EQ(rdb::include_from_rdb(text, net_paths),
            rdb::to_lyrdb(to_rdb_with_positions(nets_only, "chip", &golden_positions, nullptr)));
}

// Schematic-unconnected ports get their own leaf only when the list is non-empty, so ordinary
// reports keep the standard tree.
TEST(LvsRdbOutput, PortsFreeInTheSchematicHaveACategoryOfTheirOwnWhenThereAreAny) {
  LvsResult result = with_errors([](LvsResult& r) { r.open_errors.push_back(OpenError{{ip("mmi1", "o3")}}); });
  const rdb::ReportDatabase strict = to_rdb_with_positions(result, "chip", &golden_positions, nullptr);
  // The second entry has no ports; it is there to show that such an entry adds no item.
  result.unconnected_in_schematic = {OpenError{{ip("mmi1", "o2")}}, OpenError{}};
  const rdb::ReportDatabase db = to_rdb_with_positions(result, "chip", &golden_positions, nullptr);

  // Without such ports the tree is the usual one; with them one leaf follows it.
  EXPECT_EQ(strict.categories, to_rdb_with_positions(LvsResult{}, "chip", nullptr, nullptr).categories);
  ASSERT_EQ(db.categories.size(), 1u);
  std::vector<std::string> leaves;
  leaf_paths(db.categories[0], "", leaves);
  std::vector<std::string> strict_leaves;
  leaf_paths(strict.categories[0], "", strict_leaves);
  // The extra leaf is appended after the standard ones, as the last child of the root.
  strict_leaves.push_back("LVS.unconnected_in_schematic");
  EXPECT_EQ(leaves, strict_leaves);
  const rdb::Category& added = db.categories[0].subcategories.back();
  ASSERT_TRUE(added.description);
  // The description tells the reader these items are not errors.
  EXPECT_NE(added.description->find("not errors"), std::string::npos) << *added.description;

  // After the errors; an empty finding writes nothing.
  ASSERT_EQ(db.items.size(), 2u);
  EXPECT_EQ(db.items[0], strict.items[0]);
  EXPECT_EQ(db.items[1].category, "LVS.unconnected_in_schematic");

  // Filtering on "LVS.open" keeps only the errors.
  const std::string text = rdb::to_lyrdb(db);
  const std::vector<std::string> open{"LVS.open"};
  // Selecting "LVS.open" leaves out the unconnected finding, so mmi1,o2 from that finding is
  // absent from the text.
  const std::string opens_only = rdb::include_from_rdb(text, open);
  EXPECT_NE(opens_only.find("mmi1,o3"), std::string::npos);
  EXPECT_EQ(opens_only.find("mmi1,o2"), std::string::npos);
}
