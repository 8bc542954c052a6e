/*
 * Checks how GDSII bytes become the layout model. GdsWriter builds a library in memory, and
 * read_gds_bytes parses it. GdsData::from_library, or GdsData::load on a temporary file, then
 * turns the structures into cells of named instances and picks the top cells. It also parses the
 * metadata properties of references in the context cell into ports, pins and cross-section widths.
 * The cases cover instance naming, array expansion and overflow, duplicate structures, units,
 * rounding of all-angle ports, the instance limit, error texts, and read_cell_parameters, which
 * reads settings and info straight from the parsed library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/gds/cell_parameters.hpp"
#include "core/gds/layout.hpp"
#include "gds_test_writer.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

// Runs the two stages a file load goes through, reading bytes into a library and then building the
// model from it, and reports either stage's error text when it fails.
GdsData load_bytes(const std::string& bytes) {
  auto lib = read_gds_bytes(bytes);
  EXPECT_TRUE(lib) << display(lib.error());
  auto data = GdsData::from_library(std::move(*lib));
  EXPECT_TRUE(data) << display(data.error());
  return std::move(*data);
}

// A library holding leaf cells, then a structure "top" built by `body`.
template <class Body>
GdsData load_top(Body body, std::vector<std::string> leaves = {"straight", "pad", "leaf"}) {
  // Leaf structures come first, so most references written by the body name a cell that exists; a
  // reference to an undefined cell still loads.
  GdsWriter w;
  w.header();
  for (const auto& leaf : leaves) w.leaf(leaf);
  w.begin_structure("top");
  body(w);
  w.end_structure().end_library();
  return load_bytes(w.bytes);
}

// The cell is dereferenced directly, so the named cell must exist. Names come back in the order
// the model stores the instances.
std::vector<std::string> instance_names(const GdsData& data, std::string_view cell = "top") {
  std::vector<std::string> names;
  for (const auto& inst : data.get_cell(cell)->instances) names.emplace_back(inst.name);
  return names;
}

// A context reference carrying metadata values for `cell`.
Ref context_ref(std::string cell, const std::vector<std::string>& values) {
  Ref ref{std::move(cell)};
  // Attribute numbers are the value positions 0, 1, 2 and so on, so the values keep their order
  // inside the reference's properties.
  for (std::size_t i = 0; i < values.size(); ++i) ref.properties.emplace_back(static_cast<std::int16_t>(i), values[i]);
  return ref;
}

std::string port_entry(int key, const std::string& name) {
  // For example, key 3 and name o1 give vantile:ports:3')={'name'=>'o1'}, an entry in the form the
  // metadata parser reads for ports.
  return "vantile:ports:" + std::to_string(key) + "')={'name'=>'" + name + "'}";
}

}  // namespace

TEST(GdsLayout, ReferenceNames) {
  struct Case {
    const char* what;
    Ref ref;
    const char* name;
  };
  // A property with attribute 0 names the instance, and the first such property counts. Otherwise
  // the name is cell_x_y, then _r plus the angle truncated toward zero and saturated to 32 bits,
  // then _m when mirrored. The _r part depends on the raw angle being nonzero: 0.5 gives _r0,
  // while -0.0 or a missing angle gives no _r.
  const std::vector<Case> cases = {
      {"attribute-0 property wins", {"straight", 5, 5, std::nullopt, {{1, "x"}, {0, "mmi_1"}, {0, "later"}}}, "mmi_1"},
      {"other attributes only", {"straight", 5, 5, std::nullopt, {{1, "x"}}}, "straight_5_5"},
      {"rotated and mirrored", {"straight", 100, -200, Transform{true, std::nullopt, 90.0}, {}}, "straight_100_-200_r90_m"},
      {"plain", {"straight", 100, -200, std::nullopt, {}}, "straight_100_-200"},
      {"270 degrees", {"straight", 0, 0, Transform{false, std::nullopt, 270.0}, {}}, "straight_0_0_r270"},
      {"fraction truncated", {"straight", 0, 0, Transform{false, std::nullopt, 45.7}, {}}, "straight_0_0_r45"},
      {"negative fraction toward zero", {"straight", 0, 0, Transform{false, std::nullopt, -45.7}, {}}, "straight_0_0_r-45"},
      {"below one degree", {"straight", 0, 0, Transform{false, std::nullopt, 0.5}, {}}, "straight_0_0_r0"},
      {"transformation without angle", {"straight", 0, 0, Transform{false, 2.0, std::nullopt}, {}}, "straight_0_0"},
      {"negative zero angle", {"straight", 0, 0, Transform{false, std::nullopt, -0.0}, {}}, "straight_0_0"},
      {"angle saturates", {"straight", 0, 0, Transform{false, std::nullopt, 1e20}, {}}, "straight_0_0_r2147483647"},
      {"mirror only", {"straight", -1, 2, Transform{true, std::nullopt, std::nullopt}, {}}, "straight_-1_2_m"},
      {"missing cell kept", {"nowhere", 1, 1, std::nullopt, {}}, "nowhere_1_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GdsData data = load_top([&](GdsWriter& w) { w.sref(c.ref); });
    ASSERT_EQ(data.get_cell("top")->instances.size(), 1u);
    EXPECT_EQ(data.get_cell("top")->instances[0].name, c.name);
    // The instance keeps the referenced cell name even when a property renames it or the cell is
    // undefined, as with nowhere.
    EXPECT_EQ(data.get_cell("top")->instances[0].cell_name, c.ref.cell);
  }
}

TEST(GdsLayout, ReferenceTransformFields) {
  const GdsData data = load_top([](GdsWriter& w) {
    w.sref({"leaf", 7, -8, std::nullopt, {}});
    w.sref({"leaf", 1, 2, Transform{true, 2.5, 180.0}, {}});
    w.sref({"leaf", 1, 2, Transform{false, std::nullopt, std::nullopt}, {}});
  });
  // Both a missing transformation and one with no fields set give rotation 0, magnification 1 and
  // no mirror.
  const auto& inst = data.get_cell("top")->instances;
  ASSERT_EQ(inst.size(), 3u);
  EXPECT_EQ(inst[0].x, 7);
  EXPECT_EQ(inst[0].y, -8);
  EXPECT_EQ(inst[0].rotation, 0.0);
  EXPECT_EQ(inst[0].magnification, 1.0);
  EXPECT_FALSE(inst[0].mirror);
  EXPECT_EQ(inst[1].rotation, 180.0);
  EXPECT_EQ(inst[1].magnification, 2.5);
  EXPECT_TRUE(inst[1].mirror);
  EXPECT_EQ(inst[2].rotation, 0.0);
  EXPECT_EQ(inst[2].magnification, 1.0);
  EXPECT_FALSE(inst[2].mirror);
}

TEST(GdsLayout, ArraysExpandColumnsOuterRowsInner) {
  const GdsData data = load_top([](GdsWriter& w) {
    // 3 columns over 10 units right (step 3, not 3.33), 2 rows over 7 up and 4 right (step 2, 3).
    w.aref({"pad", 3, 2, {{100, 200}, {110, 200}, {104, 207}}, std::nullopt, {}});
  });
  const auto& inst = data.get_cell("top")->instances;
  ASSERT_EQ(inst.size(), 6u);
  // Columns are the outer loop and rows the inner one, and each name adds <column.row> to the base
  // name taken from the array origin. The column step is (110-100)/3 = 3 in integer division. The
  // row step is ((104-100)/2, (207-200)/2) = (2, 3). So <2.1> lands at 100+2*3+2 = 108, 200+3 =
  // 203.
  const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> expect = {
      {"pad_100_200<0.0>", 100, 200}, {"pad_100_200<0.1>", 102, 203}, {"pad_100_200<1.0>", 103, 200},
      {"pad_100_200<1.1>", 105, 203}, {"pad_100_200<2.0>", 106, 200}, {"pad_100_200<2.1>", 108, 203},
  };
  for (std::size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(std::string(inst[i].name), std::get<0>(expect[i]));
    EXPECT_EQ(inst[i].x, std::get<1>(expect[i]));
    EXPECT_EQ(inst[i].y, std::get<2>(expect[i]));
    EXPECT_EQ(inst[i].cell_name, "pad");
  }
}

TEST(GdsLayout, ArrayNamesAndCounts) {
  struct Case {
    const char* what;
    ArrayRef ref;
    std::vector<std::string> names;
  };
  // A property with attribute 0 replaces the base name, and other attributes are ignored. A zero
  // or negative column or row count places nothing.
  const std::vector<Case> cases = {
      {"named by property", {"pad", 2, 1, {{0, 0}, {20, 0}, {0, 0}}, std::nullopt, {{0, "pads"}}}, {"pads<0.0>", "pads<1.0>"}},
      {"unnamed", {"pad", 2, 1, {{0, 0}, {20, 0}, {0, 0}}, std::nullopt, {{2, "x"}}}, {"pad_0_0<0.0>", "pad_0_0<1.0>"}},
      {"rotated and mirrored", {"pad", 1, 2, {{0, 0}, {0, 0}, {0, 10}}, Transform{true, std::nullopt, 90.0}, {}},
       {"pad_0_0_r90_m<0.0>", "pad_0_0_r90_m<0.1>"}},
      {"zero columns", {"pad", 0, 3, {{0, 0}, {0, 0}, {0, 10}}, std::nullopt, {}}, {}},
      {"negative rows", {"pad", 2, -1, {{0, 0}, {10, 0}, {0, 10}}, std::nullopt, {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GdsData data = load_top([&](GdsWriter& w) { w.aref(c.ref); });
    EXPECT_EQ(instance_names(data), c.names);
  }
  // Array transformations carry over to every element.
  const GdsData data = load_top([](GdsWriter& w) {
    w.aref({"pad", 2, 1, {{0, 0}, {20, 0}, {0, 0}}, Transform{true, 3.0, 90.0}, {}});
  });
  // Every element inherits the array's rotation, magnification and mirror.
  for (const auto& inst : data.get_cell("top")->instances) {
    EXPECT_EQ(inst.rotation, 90.0);
    EXPECT_EQ(inst.magnification, 3.0);
    EXPECT_TRUE(inst.mirror);
  }
}

TEST(GdsLayout, ArraysFarFromTheOriginDoNotOverflow) {
  // hi - lo is 2^32 - 1, which does not fit in 32 bits; the expected positions hold only if the
  // steps are computed in 64 bits.
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  const GdsData data = load_top([&](GdsWriter& w) { w.aref({"pad", 2, 2, {{lo, lo}, {hi, lo}, {lo, hi}}, std::nullopt, {}}); });
  const auto& inst = data.get_cell("top")->instances;
  ASSERT_EQ(inst.size(), 4u);
  // Steps of (2^32 - 1) / 2 = 2147483647 in 64 bits.
  EXPECT_EQ(inst[1].x, lo);
  // Element 1 is column 0, row 1: x stays lo, and y is lo + 2147483647 = -1. Element 3 adds the
  // same step to x as well.
  EXPECT_EQ(inst[1].y, -1);
  EXPECT_EQ(inst[3].x, -1);
  EXPECT_EQ(inst[3].y, -1);
}

TEST(GdsLayout, TopCell) {
  // top -> mid -> leaf: top is the one cell nobody references.
  GdsWriter w;
  w.header().leaf("leaf");
  w.begin_structure("mid").sref({"leaf"}).end_structure();
  w.begin_structure("top").sref({"mid"}).sref({"ghost"}).end_structure();
  // The context cell references every cell, top included, without making it a sub-cell.
  w.begin_structure(std::string(kContextCellName)).sref({"top"}).sref({"mid"}).end_structure();
  w.end_library();
  const GdsData data = load_bytes(w.bytes);
  EXPECT_EQ(data.top_cell_name(), "top");
  // Three cells are counted: leaf, mid and top. The context structure stays in the library but is
  // not a cell of the model. The reference to ghost, which is never defined, does not stop top
  // from being chosen.
  EXPECT_EQ(data.cells.size(), 3u);
  EXPECT_EQ(data.get_cell(kContextCellName), nullptr);
  EXPECT_NE(data.library.find_structure(kContextCellName), nullptr);

  // Every cell referenced by another: no top cell.
  GdsWriter cyclic;
  cyclic.header();
  cyclic.begin_structure("a").sref({"b"}).end_structure();
  cyclic.begin_structure("b").sref({"a"}).end_structure();
  cyclic.end_library();
  EXPECT_EQ(load_bytes(cyclic.bytes).top_cell_name(), std::nullopt);
  // A library with no structures also has no top cell.
  EXPECT_EQ(load_bytes(GdsWriter{}.header().end_library().bytes).top_cell_name(), std::nullopt);
}

TEST(GdsLayout, LaterStructureOfTheSameNameWins) {
  GdsWriter w;
  w.header().leaf("leaf");
  w.begin_structure("dup").sref({"leaf", 1, 1}).end_structure();
  w.begin_structure("dup").sref({"leaf", 2, 2}).sref({"leaf", 3, 3}).end_structure();
  w.end_library();
  const GdsData data = load_bytes(w.bytes);
  // The model keeps the second dup, with both of its references, and its name stays dup.
  EXPECT_EQ(instance_names(data, "dup"), (std::vector<std::string>{"leaf_2_2", "leaf_3_3"}));
  EXPECT_EQ(data.get_cell("dup")->name, "dup");
  // The library keeps both; its lookup gives the first.
  EXPECT_EQ(data.library.structures.size(), 3u);
  // Three structures are leaf and the two dups. The first dup holds one element, which shows that
  // lookup returns the first.
  EXPECT_EQ(data.library.find_structure("dup")->element_count, 1u);
}

TEST(GdsLayout, DatabaseUnit) {
  // Each expected value is the third header argument times 1e6, whatever the second argument is:
  // 1e-9 gives 0.001, 5e-9 gives 0.005 and 1e-6 gives 1.0.
  EXPECT_DOUBLE_EQ(load_bytes(GdsWriter{}.header("L", 0.001, 1e-9).end_library().bytes).dbu_um, 0.001);
  EXPECT_DOUBLE_EQ(load_bytes(GdsWriter{}.header("L", 1e-3, 5e-9).end_library().bytes).dbu_um, 0.005);
  EXPECT_DOUBLE_EQ(load_bytes(GdsWriter{}.header("L", 1.0, 1e-6).end_library().bytes).dbu_um, 1.0);
}

TEST(GdsLayout, ContextMetadataPortsAndPins) {
  GdsWriter w;
  w.header();
  for (const char* cell : {"mmi_W1", "pad_S100", "plain", "pinonly"}) w.leaf(cell);
  w.begin_structure(std::string(kContextCellName));
  w.sref(context_ref("mmi_W1", {port_entry(1, "o2"), port_entry(0, "o1"), port_entry(2, "o3"),
                                "vantile:pins:0')={'name'=>'p','ports'=>(#l1,#l0,#l7)}",
                                "vantile:pins:1')={'name'=>'q','ports'=>(#l0,#l9)}"}));
  w.sref(context_ref("pad_S100", {"vantile:ports:0')={'name'=>'e1','trans'=>[trans:r90 0,5],'cross_section'=>'m'}",
                                  "vantile:cross_section:m')={'width'=>#l10}"}));
  w.sref(context_ref("plain", {"META('x')=#l1"}));
  w.sref(context_ref("pinonly", {"vantile:pins:0')={'name'=>'p','ports'=>(#l0,#l1)}"}));
  w.rectangle(1, 0, 0, 0, 1, 1);  // other elements of the context cell are ignored
  w.end_structure().end_library();
  const GdsData data = load_bytes(w.bytes);

  ASSERT_NE(data.get_cell_ports("mmi_W1"), nullptr);
  std::vector<std::string> names;
  for (const auto& p : *data.get_cell_ports("mmi_W1")) names.push_back(p.name);
  // Entries were written as keys 1, 0, 2, but the ports come back sorted by key.
  EXPECT_EQ(names, (std::vector<std::string>{"o1", "o2", "o3"}));  // key order
  // trans r90 0,5 gives rotation 90 and y 5. The port's cross_section m resolves to width 10
  // through an entry on the same reference.
  const RawPort& e1 = data.get_cell_ports("pad_S100")->at(0);
  EXPECT_EQ(e1.rotation, 90);
  EXPECT_EQ(e1.y, 5);
  EXPECT_EQ(e1.width, 10);
  EXPECT_EQ(data.get_cell_ports("plain"), nullptr);
  // plain has no port entries and pinonly has only pins, so neither has a port list. pinonly still
  // counts among the two cells with pins.
  EXPECT_EQ(data.get_cell_ports("pinonly"), nullptr);
  EXPECT_EQ(data.cell_ports.size(), 2u);
  EXPECT_EQ(data.cell_pins.size(), 2u);
  EXPECT_EQ(data.cell_pins.at("mmi_W1").size(), 2u);

  // The table is keyed by a component name derived from the cell name: mmi from mmi_W1 and pad
  // from pad_S100.
  const auto table = data.component_ports();
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("mmi"), (std::vector<std::string>{"o1", "o2", "o3"}));
  EXPECT_EQ(table.at("pad"), (std::vector<std::string>{"e1"}));

  // Pin p: keys 1, 0, 7 on three ports -> o2, o1 (no port has key 7); q keeps one name and is
  // dropped; pinonly has no ports and is skipped.
  const auto groups = data.pin_equivalent_ports();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].first, "mmi");
  EXPECT_EQ(groups[0].second, (std::vector<std::string>{"o2", "o1"}));
}

TEST(GdsLayout, PortTableKeepsOneCellPerComponent) {
  GdsWriter w;
  w.header();
  w.begin_structure(std::string(kContextCellName));
  w.sref(context_ref("straight_L10", {port_entry(0, "o1"), port_entry(1, "o2")}));
  w.sref(context_ref("straight_L20", {port_entry(0, "a1"), port_entry(1, "a2")}));
  // A later reference for the same cell replaces the earlier list.
  w.sref(context_ref("bend_R5", {port_entry(0, "x")}));
  w.sref(context_ref("bend_R5", {port_entry(0, "o1"), port_entry(1, "o2")}));
  w.end_structure().end_library();
  const auto table = load_bytes(w.bytes).component_ports();
  ASSERT_EQ(table.size(), 2u);
  const auto& straight = table.at("straight");
  // Two cells map to the component straight, and only one list is kept. The assertion accepts
  // either cell's ports because the test does not fix which cell is chosen.
  EXPECT_TRUE(straight == (std::vector<std::string>{"o1", "o2"}) || straight == (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(table.at("bend"), (std::vector<std::string>{"o1", "o2"}));
}

TEST(GdsLayout, PinGroupsNeedPorts) {
  GdsWriter w;
  w.header();
  w.begin_structure(std::string(kContextCellName));
  w.sref(context_ref("pad", {"vantile:pins:0')={'name'=>'p','ports'=>(#l0,#l1)}"}));
  w.end_structure().end_library();
  const GdsData data = load_bytes(w.bytes);
  // A pin list is stored even without ports, but pin groups are built only for cells that have
  // ports.
  EXPECT_TRUE(data.cell_ports.empty());
  EXPECT_EQ(data.cell_pins.size(), 1u);
  EXPECT_TRUE(data.pin_equivalent_ports().empty());

  // Duplicate indices are kept.
  GdsWriter dup;
  dup.header();
  dup.begin_structure(std::string(kContextCellName));
  dup.sref(context_ref("pad", {port_entry(0, "e1"), "vantile:pins:0')={'name'=>'p','ports'=>(#l0,#l0)}"}));
  dup.end_structure().end_library();
  const auto groups = load_bytes(dup.bytes).pin_equivalent_ports();
  ASSERT_EQ(groups.size(), 1u);
  // Both indices 0 resolve to e1, and the repeat is not removed.
  EXPECT_EQ(groups[0].second, (std::vector<std::string>{"e1", "e1"}));
}

TEST(GdsLayout, PinsNamePortsByKeyNumber) {
  // Twelve ports written in string order of their keys (0, 1, 10, 11, 2, ...), as the library does.
  std::vector<std::string> values;
  // Keys are written in string order; the port table must still come out in numeric order, p0
  // through p11.
  for (const char* key : {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    values.push_back(port_entry(std::stoi(key), std::string("p") + key));
  }
  values.push_back("vantile:pins:0')={'name'=>'a','ports'=>('2','10')}");
  values.push_back("vantile:pins:1')={'name'=>'b','ports'=>(#l11,'12',#l0)}");  // 12 names no port
  values.push_back("vantile:pins:2')={'name'=>'c','ports'=>('4','99')}");       // one port left: dropped
  GdsWriter w;
  w.header();
  w.begin_structure(std::string(kContextCellName));
  w.sref(context_ref("pad_array", values));
  w.end_structure().end_library();
  const GdsData data = load_bytes(w.bytes);

  const auto table = data.component_ports();
  EXPECT_EQ(table.at("pad_array"), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8",
                                                              "p9", "p10", "p11"}));
  const auto groups = data.pin_equivalent_ports();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].second, (std::vector<std::string>{"p2", "p10"}));
  // Pins name ports either as quoted strings like '2' or as #l numbers, and both forms are matched
  // by number. For pin b, 11 gives p11, 12 matches nothing and 0 gives p0. Pin c keeps only p4, so
  // it is dropped.
  EXPECT_EQ(groups[1].second, (std::vector<std::string>{"p11", "p0"}));
}

TEST(GdsLayout, CrossSectionsOnAnyContextElement) {
  GdsWriter w;
  w.header();
  w.begin_structure(std::string(kContextCellName));
  // As the library writes them: on a boundary of the context cell, widths as #N.
  w.boundary(0, 0, {{0, 0}, {1, 0}, {1, 1}, {0, 0}},
             {{0, "META('vantile:cross_section:strip')={'layer_enclosure'=>'e','width'=>#500}"},
              {1, "META('vantile:cross_section:metal')={'width'=>#l10000}"},
              {2, "META('vantile:cross_section:float')={'width'=>##10}"}});
  w.sref(context_ref("wg", {"vantile:ports:0')={'name'=>'o1','cross_section'=>'strip'}",
                            "vantile:ports:1')={'name'=>'o2','cross_section'=>'metal'}",
                            "vantile:ports:2')={'name'=>'o3','cross_section'=>'late'}",
                            "vantile:ports:3')={'name'=>'o4','cross_section'=>'float'}"}));
  w.sref(context_ref("pad", {"vantile:ports:0')={'name'=>'e1','cross_section'=>'metal'}",
                             "vantile:cross_section:metal')={'width'=>#l7}"}));
  // The reference's own entry wins over the shared table.
  w.sref(context_ref("via", {"vantile:ports:0')={'name'=>'e1','cross_section'=>'strip'}",
                             "vantile:cross_section:strip')={'width'=>#l8}"}));
  w.end_structure();
  // A later element, even in another context structure, replaces an earlier width.
  w.begin_structure(std::string(kContextCellName));
  w.boundary(0, 0, {{0, 0}, {1, 0}, {1, 1}, {0, 0}},
             {{0, "META('vantile:cross_section:late')={'width'=>#3}"},
              {1, "META('vantile:cross_section:strip')={'width'=>#450}"}});
  w.end_structure().end_library();
  const GdsData data = load_bytes(w.bytes);

  std::vector<std::optional<std::int64_t>> widths;
  for (const RawPort& p : *data.get_cell_ports("wg")) widths.push_back(p.width);
  // metal: the pad reference's own entry is a later element than the boundary, so it is the shared width.
  EXPECT_EQ(widths, (std::vector<std::optional<std::int64_t>>{450, 7, 3, std::nullopt}));
  EXPECT_EQ(data.get_cell_ports("pad")->at(0).width, 7);
  // via uses its own #l8 for strip, not the shared 450.
  EXPECT_EQ(data.get_cell_ports("via")->at(0).width, 8);
}

TEST(GdsLayout, AllAnglePortsGetGridValues) {
  struct Case {
    const char* what;
    std::string transformation;
    double meters_per_unit;
    std::int64_t x, y;
    std::int32_t rotation;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Coordinates are in microns and become grid units by dividing by the database unit in microns.
  // With 1e-9 the unit is 0.001, so 1.33974596216 gives 1339.7 and rounds to 1340. With 5e-9 the
  // unit is 0.005, so 5 gives 1000. The m30 form yields rotation 60 here, and 359.6 rounds to 360,
  // which wraps to 0.
  const std::vector<Case> cases = {
      {"library example", "r30 *1 5,1.33974596216", 1e-9, 5000, 1340, 30},
      {"halves round away from zero", "r10.5 *1 0.0005,-0.0005", 1e-9, 1, -1, 11},
      {"other unit", "m30 *1 5,1.5", 5e-9, 1000, 300, 60},
      {"rotation rounds to 360, that is 0", "r359.6 *1 0,0", 1e-9, 0, 0, 0},
      {"huge coordinates saturate", "r45 *1 1e300,-1e300", 1e-9, kMax, kMin, 45},
      {"a tiny unit: beyond a double, then beyond 64 bits", "r45 *1 1e300,-1", 1e-70, kMax, kMin, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GdsWriter w;
    w.header("LIB", 0.001, c.meters_per_unit);
    w.begin_structure(std::string(kContextCellName));
    w.sref(context_ref("bend", {"vantile:ports:0')={'dcplx_trans'=>[dcplxtrans:" + c.transformation + "],'name'=>'o2'}"}));
    w.end_structure().end_library();
    const GdsData data = load_bytes(w.bytes);
    const RawPort& p = data.get_cell_ports("bend")->at(0);
    // Ports given by dcplx_trans are flagged all_angle, unlike the trans ports in the other tests.
    ASSERT_TRUE(p.all_angle);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.rotation, c.rotation);
  }
}

TEST(GdsLayout, LoadReportsReaderErrorsAndHugeArrays) {
  const auto missing = GdsData::load("/nonexistent/kavro/layout.gds");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(std::holds_alternative<GdsError>(missing.error()));
  // A missing file comes back as a GdsError whose text carries the path and the system's reason.
  EXPECT_EQ(display(missing.error()), "GDS file error: cannot open '/nonexistent/kavro/layout.gds': No such file or directory");

  GdsWriter truncated;
  truncated.header().begin_structure("top");
  const std::string path = write_temp_file("truncated.gds", truncated.bytes);
  const auto bad = GdsData::load(path);
  ASSERT_FALSE(bad);
  // The file stops after the start of a structure; the error gives the byte offset where input ran
  // out.
  EXPECT_EQ(display(bad.error()), "GDS file error: unexpected end of file at byte 98");
  std::filesystem::remove(path);

  // 32767 x 32767 elements from a few bytes: refused instead of allocating them.
  GdsWriter huge;
  huge.header().leaf("pad");
  huge.begin_structure("top").aref({"pad", 32767, 32767, {{0, 0}, {32767, 0}, {0, 32767}}, std::nullopt, {}});
  huge.end_structure().end_library();
  auto lib = read_gds_bytes(huge.bytes);
  ASSERT_TRUE(lib);
  const auto refused = GdsData::from_library(std::move(*lib));
  ASSERT_FALSE(refused);
  // 32767 * 32767 = 1073676289 placements. The model refuses the whole library instead of building
  // them, and the message gives the structure and its byte offset.
  EXPECT_NE(display(refused.error()).find("structure 'top' at byte 166 brings the number of placed instances to 1073676289"),
            std::string::npos)
      << display(refused.error());

  // The limit counts every structure together.
  GdsWriter two;
  two.header().leaf("pad");
  two.begin_structure("a").aref({"pad", 3, 1, {{0, 0}, {3, 0}, {0, 0}}, std::nullopt, {}}).end_structure();
  two.begin_structure("b").sref({"pad"}).sref({"pad"}).end_structure();
  two.end_library();
  // Structure a places 3 array elements and b places 2 references, 5 in all. A limit of 5 passes
  // and 4 fails, so reaching the limit is allowed and only exceeding it is refused.
  EXPECT_TRUE(GdsData::from_library(*read_gds_bytes(two.bytes), 5));
  EXPECT_FALSE(GdsData::from_library(*read_gds_bytes(two.bytes), 4));
}

// A 4096 x 4096 array of a two-port cell is a few hundred bytes of file and 16.8 million
// placements: the default limit refuses it from the reader's counts, before any placement (or the
// gigabytes they take) exists, naming the structure and the file.
TEST(GdsLayout, DefaultLimitRefusesAHugeArrayBeforeBuildingIt) {
  GdsWriter w;
  w.header().leaf("wg");
  w.begin_structure("top").aref({"wg", 4096, 4096, {{0, 0}, {4096000, 0}, {0, 4096000}}, std::nullopt, {}});
  w.end_structure();
  w.begin_structure(std::string(kContextCellName));
  w.sref({"wg", 0, 0, std::nullopt,
          {{0, "vantile:ports:0')={'name'=>'o1','trans'=>[trans:r180 0,0]}"},
           {1, "vantile:ports:1')={'name'=>'o2','trans'=>[trans:r0 1000,0]}"}}});
  w.end_structure().end_library();
  // Sixteen million placements must come from under a kilobyte of file, so the refusal rests on
  // counts rather than on file size.
  ASSERT_LT(w.bytes.size(), 1024u);
  const std::string path = write_temp_file("huge_aref.gds", w.bytes);
  const auto refused = GdsData::load(path);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<GdsError>(refused.error()));
  EXPECT_EQ(display(refused.error()),
            "GDS file error: structure 'top' at byte 164 of '" + path + "' brings the number of placed instances to "
            "16777216 (array references count one per element), more than the limit of 10000000 instances "
            "(max_instances)");
  // A raised limit is the caller's choice; a lower one applies the same way.
  EXPECT_FALSE(GdsData::load(path, 16777215));
  std::filesystem::remove(path);
}

TEST(GdsLayout, NamesOutliveTheLoaderThroughCopies) {
  GdsData copy;
  {
    const std::string path = write_temp_file("names.gds", [] {
      GdsWriter w;
      w.header().leaf("pad");
      w.begin_structure("top").sref({"pad", 1, 2, std::nullopt, {{0, "named"}}}).sref({"pad", 3, 4}).end_structure();
      return w.end_library().bytes;
    }());
    auto loaded = GdsData::load(path);
    ASSERT_TRUE(loaded) << display(loaded.error());
    // The copy is made inside the block. Both the loaded result and the file are gone before the
    // names are read, so the copy's names must not depend on either.
    copy = *loaded;
    std::filesystem::remove(path);
  }
  EXPECT_EQ(instance_names(copy), (std::vector<std::string>{"named", "pad_3_4"}));
  EXPECT_EQ(copy.get_cell("top")->instances[1].cell_name, "pad");
}

// Which cell is the top must not depend on hashing: every unreferenced cell, in file order, and the
// caller's choice among them.
TEST(GdsLayout, TopCellsInFileOrder) {
  GdsWriter w;
  w.header();
  for (const auto* leaf : {"straight", "pad", "leaf"}) w.leaf(leaf);
  for (const auto& [cell, child] : std::vector<std::pair<std::string, std::string>>{
           {"zeta", "straight"}, {"mid", "pad"}, {"alpha", "mid"}, {"omega", "leaf"}}) {
    w.begin_structure(cell);
    w.sref(Ref{child});
    w.end_structure();
  }
  w.end_library();
  GdsData data = load_bytes(w.bytes);
  // straight, pad, leaf and mid are all referenced, which leaves zeta, alpha and omega in the
  // order their structures appear.
  EXPECT_EQ(data.top_cell_names(), (std::vector<std::string_view>{"zeta", "alpha", "omega"}));
  EXPECT_EQ(data.top_cell_name(), "zeta");
  // A chosen name that is one of the top cells overrides the first one.
  data.chosen_top_cell = "omega";
  EXPECT_EQ(data.top_cell_name(), "omega");
  // A chosen name that is not a top cell falls back to the first top cell in file order.
  data.chosen_top_cell = "no such cell";
  EXPECT_EQ(data.top_cell_name(), "zeta");
}

// Settings and info are read on request; an entry that is not a readable map leaves the cell without
// it and says so.
TEST(GdsLayout, CellParametersFromTheContextCell) {
  GdsWriter w;
  w.header();
  for (const char* cell : {"mmi", "broken", "plain"}) w.leaf(cell);
  w.begin_structure(std::string(kContextCellName));
  w.sref(context_ref("mmi", {"META('vantile:settings')={'gap_mmi'=>##0.25,'taper'=>'taper','width'=>nil}",
                             "META('vantile:info')={'length'=>##16.637}", port_entry(0, "o1")}));
  w.sref(context_ref("broken", {"META('vantile:settings')={'gap'=>##", "META('vantile:info')=#l3"}));
  w.sref(context_ref("plain", {"META('x')=#l1"}));
  w.end_structure().end_library();
  auto library = read_gds_bytes(w.bytes);
  ASSERT_TRUE(library);

  // Parameters are read from the parsed library itself, without building the layout model.
  const LayoutParameters parameters = read_cell_parameters(*library);
  ASSERT_TRUE(parameters.cells.contains("mmi"));
  const CellParameters& mmi = parameters.cells.at("mmi");
  ASSERT_EQ(mmi.settings.size(), 3u);
  EXPECT_EQ(mmi.settings[0].key, VariantValue{std::string("gap_mmi")});
  EXPECT_EQ(mmi.settings[0].value, VariantValue{0.25});
  // Settings keep their written order, so the third entry is width, whose nil becomes VariantNil.
  EXPECT_EQ(mmi.settings[2].value, VariantValue{VariantNil{}});
  ASSERT_EQ(mmi.info.size(), 1u);
  EXPECT_EQ(mmi.info[0].value, VariantValue{16.637});
  EXPECT_FALSE(parameters.cells.contains("broken"));
  EXPECT_FALSE(parameters.cells.contains("plain"));
  // Each unreadable entry gives one warning and leaves the cell out. The settings warning carries
  // the parser's position, and the info warning says the value is not a map. plain has neither
  // entry, so it gets no warning.
  ASSERT_EQ(parameters.warnings.size(), 2u);
  EXPECT_EQ(parameters.warnings[0],
            "Warning: the settings of cell 'broken' cannot be read (Parse error: not a real number at line 1 "
            "column 11); the cell is taken to have none");
  EXPECT_EQ(parameters.warnings[1], "Warning: the info of cell 'broken' cannot be read (not a map); the cell is "
                                    "taken to have none");
}
