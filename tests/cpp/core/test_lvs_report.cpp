// The LVS report document: key order, keys left out when empty, "error_type" values, port texts,
// float spelling and error_count, checked on the complete YAML and JSON texts.
#include <gtest/gtest.h>

#include <string>

#include "core/report/report.hpp"
#include "lvs_fixtures.hpp"

using namespace kavro;
using namespace kavro::lvs_test;

namespace {

// On a conversion error, the test records a failure and returns an empty string, so it can go on
// without reading a value that is not there, and the text comparison also fails.
std::string yaml(const LvsResult& result) {
  auto text = report_to_yaml(to_report(result));
  if (!text) ADD_FAILURE() << display(text.error());
  return text ? *text : std::string();
}

// Same as the YAML helper, but for JSON output.
std::string json(const LvsResult& result) {
  auto text = report_to_json(to_report(result));
  if (!text) ADD_FAILURE() << display(text.error());
  return text ? *text : std::string();
}

// One error of every kind and variant.
LvsResult every_kind() {
  // 3 instance, 3 net, 3 port, 1 open and 2 short errors give the expected error_count of 12. One
  // net error has no ports, and the coordinates include 1e21 and a negative value to test how
  // floats are written.
  LvsResult result;
  result.instance_errors = {InstanceMissingInLayout{"a", "mmi"}, InstanceMissingInSchematic{"b", "pad"},
                            ComponentMismatch{"c", "mmi", "mmi2x2"}};
  result.net_errors = {missing_in_layout(P("a", "o1"), P("b", "e1")),
                       net_error(NetErrorKind::MissingInSchematic, {G("p", {"e1", "e2"}), P("x", "o1"), P("y", "o2"),
                                                                    P("z", "o3"), P("w", "o4")}),
                       net_error(NetErrorKind::MissingInLayout, {})};
  result.port_errors = {PortMissingInLayout{"in", P("a", "o1")}, PortMissingInSchematic{"out", P("b", "o2")},
                        PortMismatch{"mid", P("c", "o1"), P("c", "o2")}};
  result.open_errors = {OpenError{{P("p", "e1"), P("p", "e3")}}};
  result.short_errors = {
      ShortError{"m1", "m2", {{{0.0, 1.5}, {2.0, -0.001}, {1e21, 0.1}}}, {P("a", "o1")}, {P("b", "o1")}, {}},
      ShortError{"m3", "m4", {}, {}, {}, {"bridge", "via"}}};
  result.ok = false;
  return result;
}

}  // namespace

TEST(LvsReport, CleanRunHasOnlyVerdictAndCount) {
  // A default result has no errors, so the output holds only the verdict and a zero count. The
  // YAML ends with a newline; the JSON does not.
  EXPECT_EQ(yaml(LvsResult{}), "ok: true\nerror_count: 0\n");
  EXPECT_EQ(json(LvsResult{}), "{\n  \"ok\": true,\n  \"error_count\": 0\n}");
}

TEST(LvsReport, OnlyOpenErrors) {
  LvsResult result;
  result.open_errors = {OpenError{{P("a", "o1")}}, OpenError{{P("b", "o2")}}};
  result.ok = false;
  // Kinds with no errors are left out entirely, and each open finding becomes a list of
  // "instance,port" texts.
  EXPECT_EQ(yaml(result),
            "ok: false\n"
            "error_count: 2\n"
            "open_errors:\n"
            "- instance_ports:\n"
            "  - a,o1\n"
            "- instance_ports:\n"
            "  - b,o2\n");
}

TEST(LvsReport, PortsFreeInTheSchematicComeLastAndCountAsNoError) {
  LvsResult result;
  result.open_errors = {OpenError{{P("a", "o1")}}};
  result.short_errors = {ShortError{"m1", "m2", {}, {}, {}, {}}};
  result.unconnected_in_schematic = {OpenError{{P("b", "o2")}}, OpenError{{P("p", "e1"), P("p", "e2")}}};
  result.ok = false;
  // error_count is 2, from one open and one short. The free port finding is listed last and not
  // counted. The empty overlap list is still written as [], but the empty through_chains is left
  // out.
  EXPECT_EQ(yaml(result),
            "ok: false\n"
            "error_count: 2\n"
            "open_errors:\n"
            "- instance_ports:\n"
            "  - a,o1\n"
            "short_errors:\n"
            "- chain1: m1\n"
            "  chain2: m2\n"
            "  overlap_polygons: []\n"
            "unconnected_in_schematic:\n"
            "- instance_ports:\n"
            "  - b,o2\n"
            "- instance_ports:\n"
            "  - p,e1\n"
            "  - p,e2\n");

  LvsResult only_free;
  only_free.unconnected_in_schematic = {OpenError{{P("b", "o2")}}};
  // With only free ports, the verdict is true and the count is 0, yet the free list still appears.
  EXPECT_EQ(json(only_free),
            "{\n"
            "  \"ok\": true,\n"
            "  \"error_count\": 0,\n"
            "  \"unconnected_in_schematic\": [\n"
            "    {\n"
            "      \"instance_ports\": [\n"
            "        \"b,o2\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(LvsReport, EveryKindAsYaml) {
  // Sections come in this order: instance, net, port, open, short. Each error type writes its own
  // keys after error_type. Group references print as p,{e1,e2}. Polygons nest as polygon, then
  // point, then coordinate.
  EXPECT_EQ(yaml(every_kind()),
            "ok: false\n"
            "error_count: 12\n"
            "instance_errors:\n"
            "- error_type: missing_in_layout\n"
            "  name: a\n"
            "  component: mmi\n"
            "- error_type: missing_in_schematic\n"
            "  name: b\n"
            "  component: pad\n"
            "- error_type: component_mismatch\n"
            "  name: c\n"
            "  schematic_component: mmi\n"
            "  layout_component: mmi2x2\n"
            "net_errors:\n"
            "- error_type: missing_in_layout\n"
            "  ports:\n"
            "  - a,o1\n"
            "  - b,e1\n"
            "- error_type: missing_in_schematic\n"
            "  ports:\n"
            "  - p,{e1,e2}\n"
            "  - x,o1\n"
            "  - y,o2\n"
            "  - z,o3\n"
            "  - w,o4\n"
            "- error_type: missing_in_layout\n"
            "  ports: []\n"
            "port_errors:\n"
            "- error_type: missing_in_layout\n"
            "  name: in\n"
            "  instance_port: a,o1\n"
            "- error_type: missing_in_schematic\n"
            "  name: out\n"
            "  instance_port: b,o2\n"
            "- error_type: mismatch\n"
            "  name: mid\n"
            "  schematic_port: c,o1\n"
            "  layout_port: c,o2\n"
            "open_errors:\n"
            "- instance_ports:\n"
            "  - p,e1\n"
            "  - p,e3\n"
            "short_errors:\n"
            "- chain1: m1\n"
            "  chain2: m2\n"
            "  overlap_polygons:\n"
            "  - - - 0.0\n"
            "      - 1.5\n"
            "    - - 2.0\n"
            "      - -0.001\n"
            "    - - 1.0e+21\n"
            "      - 0.1\n"
            "- chain1: m3\n"
            "  chain2: m4\n"
            "  overlap_polygons: []\n"
            "  through_chains:\n"
            "  - bridge\n"
            "  - via\n");
}

TEST(LvsReport, EveryKindAsJson) {
  // Only the short errors are spelled out here; the rest share the YAML test's structure.
  LvsResult result = every_kind();
  // Clearing every other kind leaves the two shorts, so the count becomes 2 and only short_errors
  // follows the count.
  result.instance_errors.clear();
  result.net_errors.clear();
  result.port_errors.clear();
  result.open_errors.clear();
  EXPECT_EQ(json(result),
            "{\n"
            "  \"ok\": false,\n"
            "  \"error_count\": 2,\n"
            "  \"short_errors\": [\n"
            "    {\n"
            "      \"chain1\": \"m1\",\n"
            "      \"chain2\": \"m2\",\n"
            "      \"overlap_polygons\": [\n"
            "        [\n"
            "          [\n"
            "            0.0,\n"
            "            1.5\n"
            "          ],\n"
            "          [\n"
            "            2.0,\n"
            "            -0.001\n"
            "          ],\n"
            "          [\n"
            "            1.0e+21,\n"
            "            0.1\n"
            "          ]\n"
            "        ]\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"chain1\": \"m3\",\n"
            "      \"chain2\": \"m4\",\n"
            "      \"overlap_polygons\": [],\n"
            "      \"through_chains\": [\n"
            "        \"bridge\",\n"
            "        \"via\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(LvsReport, RecordConversions) {
  // Fields that do not apply to a variant are std::nullopt; here, the component for a mismatch and
  // the layout and schematic ports for a port missing in the layout.
  EXPECT_EQ(to_report(InstanceError{ComponentMismatch{"c", "s", "l"}}),
            (InstanceErrorReport{"component_mismatch", "c", std::nullopt, "s", "l"}));
  EXPECT_EQ(to_report(PortError{PortMissingInLayout{"in", P("a", "o1")}}),
            (PortErrorReport{"missing_in_layout", "in", "a,o1", std::nullopt, std::nullopt}));
  // The chains' ports are not part of the report.
  ShortError shorted{"m1", "m2", {}, {P("a", "o1")}, {P("b", "o1")}, {}};
  // The through-chains are empty, so the report's last field is empty too.
  EXPECT_EQ(to_report(shorted), (ShortErrorReport{"m1", "m2", {}, {}}));

  // The verdict is copied, not recomputed; the count counts errors, not ports.
  LvsResult result = every_kind();
  LvsReport report = to_report(result);
  EXPECT_FALSE(report.ok);
  // 12 findings, even though the second net error alone lists five ports.
  EXPECT_EQ(report.error_count, 12u);
  EXPECT_EQ(report.net_errors[1].ports.size(), 5u);
}
