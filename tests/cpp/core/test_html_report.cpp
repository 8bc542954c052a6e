// The HTML report: escaping of every name, the drawing of the top cell (cell extents, instances,
// markers), and the switch to the density picture on big layouts.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/gds/cell_extent.hpp"
#include "core/report/html_report.hpp"
#include "core/report/html_scene.hpp"
#include "gds_test_writer.hpp"

using namespace kavro;

namespace {

// Counts non-overlapping matches: each search resumes after the end of the previous match, so
// "aaa" contains "aa" once.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The text between the first `open` and the next `close` after it.
std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
  // Returns an empty view when `open` is missing or no `close` follows it. `close` is searched
  // only from the end of `open`, so an earlier closing tag is ignored.
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  return end == std::string_view::npos ? std::string_view{} : text.substr(from, end - from);
}

// A row of `count` instances 10 um wide at a 20 um pitch, each with one port facing east.
HtmlScene row_of_instances(std::size_t count, std::vector<std::string>& names) {
  // names is cleared first, so it holds exactly this scene's names, in instance order.
  names.clear();
  names.reserve(count);
  HtmlScene scene;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back("inst" + std::to_string(i));
    // Instance i spans x = 20i to 20i + 10 and y = 0 to 10. For example, i = 20 covers 400..410,
    // with its port at (410, 5).
    const double x = 20.0 * static_cast<double>(i);
    // The port index is ports.size() before the push, so each instance points at the one port
    // added right after it.
    scene.instances.push_back(SceneInstance{names.back(), "cell", CellBox{x, 0, x + 10, 10},
                                            static_cast<std::uint32_t>(scene.ports.size()), 1});
    scene.ports.push_back(ScenePort{x + 10, 5, 0, 0.5});
  }
  return scene;
}

rdb::ReportDatabase database_of(std::vector<rdb::Item> items) {
  rdb::ReportDatabase database = rdb::make_database("LVS Results");
  database.items = std::move(items);
  return database;
}

rdb::Item open_at(double x, double y) {
  // A 1 um square centred on (x, y).
  return rdb::with_box(rdb::with_text(rdb::make_item("LVS.open", "chip"), "Open port"), x - 0.5, y - 0.5, x + 0.5,
                       y + 0.5);
}

LvsResult failing_with_opens(std::size_t n) {
  LvsResult result;
  result.open_errors.resize(n);
  // update_ok runs after the errors are added, so the verdict reflects them.
  update_ok(result);
  return result;
}

}  // namespace

TEST(HtmlEscape, EveryNameIsText) {
  struct Case {
    std::string_view name;
    std::string in;
    std::string out;
  };
  // "ampersand first" shows that & is escaped before the rest, so an existing "&lt;" becomes
  // "&amp;lt;". Control characters, NUL and invalid UTF-8 bytes each become U+FFFD. Tab, newline,
  // carriage return and valid multibyte sequences pass through unchanged.
  const std::vector<Case> cases{
      {"plain", "mmi_1", "mmi_1"},
      {"script tag", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"ampersand first", "a&lt;b", "a&amp;lt;b"},
      {"quotes", "\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
      {"control characters", std::string("a\x01" "b\x7f", 4), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"nul", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"line ends kept", "a\tb\nc\r", "a\tb\nc\r"},
      {"not utf-8", "x\xff", "x\xEF\xBF\xBD"},
      {"utf-8 kept", "\xC2\xB5m", "\xC2\xB5m"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.name;
}

TEST(HtmlReport, HostileNamesStayText) {
  const std::string hostile = "<script>alert(1)</script>";
  HtmlScene scene;
  scene.instances.push_back(SceneInstance{hostile, "<img src=x onerror=alert(2)>", CellBox{0, 0, 10, 10}, 0, 0});
  const rdb::ReportDatabase errors = database_of({rdb::with_box(
      rdb::with_text(rdb::make_item("LVS.instance.missing_in_schematic", "chip"), "Instance '" + hostile + "'"), 0, 0,
      10, 10)});
  LvsResult result;
  result.instance_errors.push_back(InstanceMissingInSchematic{hostile, "c"});
  update_ok(result);
  // Every summary field gets the hostile name, one of them prefixed with "</title>" in an attempt
  // to close the page title early.
  HtmlRunSummary summary{"</title>" + hostile, hostile, hostile, {{"top cell", hostile}}, {"Warning: " + hostile}};
  const std::string page = html_report(result, errors, scene, summary);
  // The page's own script is the only one; every hostile name appears escaped.
  EXPECT_EQ(occurrences(page, "<script"), 1u);
  EXPECT_EQ(occurrences(page, "<img"), 0u);
  EXPECT_EQ(occurrences(page, "</title>"), 2u);  // the page's, and the one instance label's
  EXPECT_NE(page.find("<title>kavro LVS FAILED: &lt;/title&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_GE(occurrences(page, "&lt;script&gt;alert(1)&lt;/script&gt;"), 7u);
}

TEST(HtmlReport, VerdictCountsAndOneMarkerPerLocatedFinding) {
  std::vector<std::string> names;
  const HtmlScene scene = row_of_instances(3, names);
  rdb::Item net = rdb::with_edge(
      rdb::with_text(rdb::make_item("LVS.net.missing_in_layout", "chip"), "Net a,o1 <-> b,o1"), 10, 5, 20, 5);
  rdb::Item unplaced = rdb::with_text(rdb::make_item("LVS.instance.missing_in_layout", "chip"), "Instance 'z'");
  rdb::Item note = open_at(50, 5);
  // Changing the category makes this boxed finding a note rather than an error.
  note.category = "LVS.unconnected_in_schematic";
  // The page has no dedicated handling for this category; its point still makes it a located
  // finding.
  rdb::Item future = rdb::with_point(rdb::with_text(rdb::make_item("LVS.future_check", "chip"), "new kind"), 1, 1);
  const rdb::ReportDatabase errors = database_of({net, unplaced, open_at(30, 5), note, future});
  LvsResult result = failing_with_opens(1);
  result.net_errors.resize(1);
  result.instance_errors.push_back(InstanceMissingInLayout{"z", "c"});
  update_ok(result);

  const std::string page = html_report(result, errors, scene, HtmlRunSummary{});
  EXPECT_NE(page.find("data-ok=\"false\">LVS FAILED"), std::string::npos);
  // The count 3 comes from the result (one open, one net and one instance error), not from the
  // five database items.
  EXPECT_NE(page.find("id=\"error-count\" data-count=\"3\""), std::string::npos);
  // Located error findings are markers, the finding that is no error a note, the unplaced one has none.
  EXPECT_EQ(occurrences(page, "<g class=\"marker "), 3u);
  EXPECT_EQ(occurrences(page, "<g class=\"note "), 1u);
  EXPECT_EQ(occurrences(page, "<tr class=\"row"), 5u);
  // The only nopos row is the unplaced instance, the one item with no box, edge or point.
  EXPECT_EQ(occurrences(page, " nopos\""), 1u);
  EXPECT_NE(page.find("data-list=\"net_errors\" data-count=\"1\""), std::string::npos);
  // The net's edge from (10, 5) to (20, 5) is drawn with y negated to -5, turning the layout's
  // upward y axis into SVG's downward one.
  EXPECT_NE(page.find("data-list=\"open_errors\" data-count=\"1\""), std::string::npos);
  // A net is a line between its ports; a kind the page does not know is still listed, by its path.
  EXPECT_NE(page.find("<line x1=\"10\" y1=\"-5\" x2=\"20\" y2=\"-5\"/>"), std::string::npos);
  EXPECT_NE(page.find("data-kind=\"LVS.future_check\""), std::string::npos);
  EXPECT_NE(page.find(">LVS.future_check <b>1</b>"), std::string::npos);

  // A passing result with an empty database gives a zero count and no markers.
  const std::string passing = html_report(LvsResult{}, database_of({}), scene, HtmlRunSummary{});
  EXPECT_NE(passing.find("data-ok=\"true\">LVS PASSED"), std::string::npos);
  EXPECT_NE(passing.find("data-count=\"0\""), std::string::npos);
  EXPECT_EQ(occurrences(passing, "class=\"marker "), 0u);
}

TEST(HtmlReport, DensityModeFromTheThresholdOn) {
  std::vector<std::string> names;
  const HtmlScene scene = row_of_instances(50, names);
  // One open port at the east port of instance 20 (x = 410): 20 and 21 are within 10 um of it.
  const rdb::ReportDatabase errors = database_of({open_at(410, 5)});
  const LvsResult result = failing_with_opens(1);
  struct Case {
    std::size_t threshold;
    bool density;
  };
  // With 50 instances, a threshold of 51 keeps full drawing while 50 switches to density. Density
  // mode starts once the instance count reaches the threshold.
  for (const Case c : {Case{51, false}, Case{50, true}, Case{10, true}, Case{1, true}}) {
    HtmlReportOptions options;
    options.density_threshold = c.threshold;
    // 10 um around x = 410 reaches instance 20 (400..410, touching) and instance 21 (starting at
    // 420). Instance 19 ends at 390, 20 um away, so it is shaded.
    options.neighbourhood_um = 10;
    const std::string page = html_report(result, errors, scene, HtmlRunSummary{}, options);
    const std::string_view drawn = between(page, "<g class=\"instances\">", "</g>");
    const std::string_view labels = between(page, "<g class=\"labels\">", "</g>");
    SCOPED_TRACE(c.threshold);
    if (!c.density) {
      EXPECT_NE(page.find("data-mode=\"full\""), std::string::npos);
      EXPECT_EQ(occurrences(drawn, "<rect"), 50u);
      EXPECT_EQ(occurrences(page, "<g class=\"density\">"), 0u);
      continue;
    }
    EXPECT_NE(page.find("data-mode=\"density\""), std::string::npos);
    EXPECT_NE(page.find("data-drawn=\"2\""), std::string::npos);
    EXPECT_EQ(occurrences(drawn, "<rect"), 2u);
    EXPECT_NE(labels.find(">inst20</text>"), std::string_view::npos);
    EXPECT_NE(labels.find(">inst21</text>"), std::string_view::npos);
    EXPECT_EQ(labels.find(">inst0</text>"), std::string_view::npos);
    // The 48 others are shaded cells.
    EXPECT_EQ(occurrences(page, "<g class=\"density\">"), 1u);
    EXPECT_GE(occurrences(between(page, "<g class=\"density\">", "</g>"), "h"), 3u);
  }
}

TEST(HtmlReport, DensityModeBoundsTheInstancesDrawnInFull) {
  std::vector<std::string> names;
  const HtmlScene scene = row_of_instances(40, names);
  std::vector<rdb::Item> items;
  // Opens sit at x = 20i + 10, the east port of each instance, so every instance is near a finding
  // and only the cap limits drawing.
  for (int i = 0; i < 40; ++i) items.push_back(open_at(20.0 * i + 10, 5));
  const LvsResult result = failing_with_opens(items.size());
  HtmlReportOptions options;
  options.density_threshold = 1;
  options.max_drawn_instances = 7;
  const std::string page = html_report(result, database_of(std::move(items)), scene, HtmlRunSummary{}, options);
  EXPECT_EQ(occurrences(between(page, "<g class=\"instances\">", "</g>"), "<rect"), 7u);
  // The cap limits only instance rectangles; all 40 markers are still drawn.
  EXPECT_EQ(occurrences(page, "<g class=\"marker "), 40u);
}

TEST(HtmlReport, SettingsNameTheConfigurationFile) {
  LvsConfig config;
  config.short_layers = {{1, 0}, {41, 0}};
  config.settings_file = "/work/kavro.toml";
  const auto rows = html_settings_rows(config);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"configuration file", "/work/kavro.toml"}));
  // Short layers appear as layer/datatype pairs joined by ", " in the second row.
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"short layers", "1/0, 41/0"}));
  // A default config has no settings file, which the last row shows as "none".
  EXPECT_EQ(html_settings_rows(LvsConfig{}).back().second, "none");
}

TEST(CellExtents, BoxesOfGeometryThroughPlacements) {
  test::GdsWriter gds;
  gds.header();
  gds.begin_structure("leaf").rectangle(1, 0, 0, 0, 10, 4).end_structure();
  // A path 2 wide from (0,0) to (20,0), and the leaf turned a quarter and moved to (100, 0).
  gds.begin_structure("mid");
  // Width 2 gives a half width of 1, which puts mid's min_x and min_y at -1.
  gds.nodata(test::rec::PATH).int2(test::rec::LAYER, {1}).int2(test::rec::DATATYPE, {0}).int4(test::rec::WIDTH, {2});
  gds.xy({{0, 0}, {20, 0}}).nodata(test::rec::ENDEL);
  // A quarter turn takes the leaf's 0..10 × 0..4 to x -4..0, y 0..10. Moved to (100, 0), it spans
  // 96..100 × 0..10, so mid's box is {-1, -1, 100, 10}.
  gds.sref({"leaf", 100, 0, test::Transform{false, std::nullopt, 90.0}});
  gds.end_structure();
  gds.begin_structure("empty").end_structure();
  gds.begin_structure("holder").sref({"empty", 5, 5}).end_structure();
  // Two cells placing each other: the cycle adds nothing and ends.
  gds.begin_structure("ping").rectangle(1, 0, 0, 0, 1, 1).sref({"pong", 10, 0}).end_structure();
  gds.begin_structure("pong").sref({"ping", 10, 0}).end_structure();
  gds.begin_structure("top").sref({"mid", 0, 0}).sref({"holder", 0, 0}).sref({"ping", 0, 0}).end_structure();
  gds.end_library();
  auto library = read_gds_bytes(gds.bytes);
  ASSERT_TRUE(library) << display(library.error());
  auto layout = GdsData::from_library(std::move(*library));
  ASSERT_TRUE(layout) << display(layout.error());

  // Answers per cell name. "holder" places only "empty", so like "empty" and unknown names it has
  // no box.
  CellExtents extents(*layout);
  EXPECT_EQ(extents.of("leaf"), (CellBox{0, 0, 10, 4}));
  EXPECT_EQ(extents.of("mid"), (CellBox{-1, -1, 100, 10}));
  EXPECT_EQ(extents.of("empty"), std::nullopt);
  EXPECT_EQ(extents.of("holder"), std::nullopt);
  EXPECT_EQ(extents.of("nowhere"), std::nullopt);
  const auto ping = extents.of("ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->min_x, 0);
  EXPECT_EQ(ping->max_y, 1);

  // The scene places them in micrometres (1 nm database unit); a cell without geometry or ports is
  // a 1 um square at its origin.
  const HtmlScene scene = html_scene(*layout, {{"holder_0_0", "renamed"}});
  ASSERT_EQ(scene.instances.size(), 3u);
  EXPECT_EQ(scene.instances[0].name, "mid_0_0");  // unnamed placements are named by cell and origin
  // With a 1 nm database unit, mid's max_x of 100 becomes 0.1 um and its min_y of -1 becomes
  // -0.001 um.
  EXPECT_NEAR(scene.instances[0].box.max_x, 0.1, 1e-12);
  EXPECT_NEAR(scene.instances[0].box.min_y, -0.001, 1e-12);
  EXPECT_EQ(scene.instances[1].name, "renamed");
  // holder has no extent, so it is drawn as the 1 um square.
  EXPECT_NEAR(scene.instances[1].box.max_x - scene.instances[1].box.min_x, 1.0, 1e-12);
}

TEST(CellExtents, PlacedBoxFollowsMirrorRotationAndMagnification) {
  struct Case {
    double rotation, magnification;
    bool mirror;
    CellBox expected;
  };
  // Each case places the box at (5, 5). At 180 degrees with magnification 2, -2x and -2y give x
  // -20..0 and y -8..0, shifted to -15..5 and -3..5. The mirrored 270 case fits only with
  // mirroring (y to -y) before rotation: x becomes -y (1..5 after shifting) and y becomes -x
  // (-5..5).
  const CellBox box{0, 0, 10, 4};
  const std::vector<Case> cases{
      {0, 1, false, {5, 5, 15, 9}},
      {90, 1, false, {1, 5, 5, 15}},
      {180, 2, false, {-15, -3, 5, 5}},
      {0, 1, true, {5, 1, 15, 5}},
      {270, 1, true, {1, -5, 5, 5}},
  };
  for (const Case& c : cases) {
    const CellBox placed = place_box(box, 5, 5, c.rotation, c.magnification, c.mirror);
    EXPECT_NEAR(placed.min_x, c.expected.min_x, 1e-9) << c.rotation << c.mirror;
    EXPECT_NEAR(placed.min_y, c.expected.min_y, 1e-9) << c.rotation << c.mirror;
    EXPECT_NEAR(placed.max_x, c.expected.max_x, 1e-9) << c.rotation << c.mirror;
    EXPECT_NEAR(placed.max_y, c.expected.max_y, 1e-9) << c.rotation << c.mirror;
  }
}
