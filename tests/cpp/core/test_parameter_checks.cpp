// The rules by which a schematic setting and a layout cell's recorded value agree, the way a flat
// instance name finds its schematic settings, and which fact of two joined ports is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gds/variant_text.hpp"
#include "core/lvs/lvs_config.hpp"
#include "core/lvs/parameter_checks.hpp"
#include "core/lvs/setting_values.hpp"
#include "schematic/json_value.hpp"

namespace kavro {
namespace {

// Wraps any value the JsonValue constructor accepts, so the argument's C++ type picks the kind:
// the cases write std::int64_t{90} for an integer, 5.5 for a float, nullptr for null and true for
// a boolean.
pm::JsonValue J(auto value) { return pm::JsonValue{std::move(value)}; }
pm::JsonValue text(const char* value) { return pm::JsonValue{std::string(value)}; }
pm::JsonValue list(std::vector<pm::JsonValue> items) { return pm::JsonValue{pm::JsonList(std::move(items))}; }
// Builds the object entry by entry with insert_or_assign, so a key given twice keeps its last
// value.
pm::JsonValue object(std::vector<std::pair<std::string, pm::JsonValue>> entries) {
  pm::JsonObject out;
  for (auto& [key, value] : entries) out.insert_or_assign(key, std::move(value));
  return pm::JsonValue{std::move(out)};
}
// The layout side as the cell records it: parsed from variant text, then put in the schematic's terms.
pm::JsonValue layout(const char* variant_text) {
  // A text the parser refuses is reported against this case and yields a default-constructed
  // value, so the table still runs and the failure names its own variant text.
  auto parsed = parse_variant_text(variant_text);
  EXPECT_TRUE(parsed.has_value()) << variant_text;
  return parsed ? to_json_value(*parsed) : pm::JsonValue{};
}

TEST(SettingValues, AgreeByTheComparisonRules) {
  struct Case {
    const char* what;
    pm::JsonValue schematic;
    pm::JsonValue layout;
    bool agree;
  };
  // Worked through with kDefaultSettingsTolerance: 1000.0 against 1000.0009 differs by 9e-7 of the
  // value and agrees, while 1000.0011 differs by 1.1e-6 and does not; 1e-9 against
  // 1.0000000001e-09 agrees by the same relative measure, and 0.0 never agrees with 1e-30, so no
  // absolute floor is applied.
  const std::vector<Case> cases = {
      {"equal floats", J(5.5), layout("##5.5"), true},
      {"different floats", J(5.5), layout("##6"), false},
      {"integer against float", J(std::int64_t{90}), layout("##90"), true},
      {"float against integer", J(2.0), layout("#2"), true},
      {"integer against other integer", J(std::int64_t{2}), layout("#3"), false},
      {"within the relative tolerance", J(1000.0), layout("##1000.0009"), true},
      {"just beyond the relative tolerance", J(1000.0), layout("##1000.0011"), false},
      {"small numbers are relative too", J(1e-9), layout("##1.0000000001e-09"), true},
      {"zero against a tiny number", J(0.0), layout("##1e-30"), false},
      {"negative numbers", J(-2.5), layout("##-2.5"), true},
      {"sign matters", J(2.5), layout("##-2.5"), false},
      {"large integers exactly", J(std::int64_t{9007199254740993}), layout("#9007199254740993"), true},
      {"unsigned beyond the signed range", J(std::uint64_t{18446744073709551615u}),
       layout("#u18446744073709551615"), true},
      {"null against nil", J(nullptr), layout("nil"), true},
      {"null against a number", J(nullptr), layout("##0"), false},
      {"null against text", J(nullptr), layout("'nil'"), false},
      {"true against true", J(true), layout("true"), true},
      {"true against false", J(true), layout("false"), false},
      {"a boolean is no number", J(true), layout("#1"), false},
      {"a number is no boolean", J(std::int64_t{0}), layout("false"), false},
      {"equal text", text("strip"), layout("'strip'"), true},
      {"text differs in case", text("strip"), layout("'Strip'"), false},
      {"text is not a number", text("5.5"), layout("##5.5"), false},
      {"lists element by element", list({J(std::int64_t{1}), J(0.5)}), layout("(##1,##0.5)"), true},
      {"lists of another length", list({J(std::int64_t{1})}), layout("(#1,#2)"), false},
      {"a list element differs", list({J(std::int64_t{1}), J(0.5)}), layout("(#1,##0.6)"), false},
      {"maps key by key", object({{"width", J(0.5)}, {"layer", list({J(std::int64_t{1}), J(std::int64_t{0})})}}),
       layout("{'layer'=>(#1,#0),'width'=>##0.5}"), true},
      {"a map value differs", object({{"width", J(0.5)}}), layout("{'width'=>##0.45}"), false},
      {"a map lacks a key", object({{"width", J(0.5)}, {"layer", J(nullptr)}}), layout("{'width'=>##0.5}"), false},
      {"maps under other keys", object({{"width", J(0.5)}}), layout("{'w'=>##0.5}"), false},
      {"nested null against nil", object({{"a", list({J(nullptr)})}}), layout("{'a'=>(nil)}"), true},
      {"a list is no map", list({}), layout("{}"), false},
      {"an object in brackets against its text", text("[trans:r90 0,0]"), layout("[trans:r90 0,0]"), true},
  };
  // Each case runs in both argument orders, so a rule that holds one way only, such as an integer
  // accepted against a float but not the reverse, fails the second call.
  for (const Case& c : cases) {
    EXPECT_EQ(setting_values_agree(c.schematic, c.layout, kDefaultSettingsTolerance), c.agree) << c.what;
    // The rules are symmetric.
    EXPECT_EQ(setting_values_agree(c.layout, c.schematic, kDefaultSettingsTolerance), c.agree) << c.what;
  }
}

TEST(SettingValues, ToleranceIsTheCallersAndZeroMeansExact) {
  // A difference of 0.5 is 5% of 10.0 and passes at 0.05; 0.6 is 6% and fails.
  EXPECT_TRUE(setting_values_agree(J(10.0), J(10.5), 0.05));
  EXPECT_FALSE(setting_values_agree(J(10.0), J(10.6), 0.05));
  // At zero any float difference fails, yet the integer 10 still equals the float 10.0, so the
  // comparison is by value, not by kind.
  EXPECT_FALSE(setting_values_agree(J(10.0), J(10.000000001), 0.0));
  EXPECT_TRUE(setting_values_agree(J(10.0), J(std::int64_t{10}), 0.0));
  // NaN agrees with nothing, itself included, whatever the tolerance.
  EXPECT_FALSE(setting_values_agree(J(std::nan("")), J(std::nan("")), 1.0));
}

TEST(SettingValues, VariantValuesInTheSchematicsTerms) {
  EXPECT_EQ(layout("nil"), J(nullptr));
  // Both the l and the u integer markings read as a plain signed integer when the value fits.
  EXPECT_EQ(layout("#l5"), J(std::int64_t{5}));
  EXPECT_EQ(layout("#u5"), J(std::int64_t{5}));  // small unsigned numbers read like any integer
  // The key b given twice keeps its last value, 3.
  EXPECT_EQ(layout("{'b'=>#1,'a'=>#2,'b'=>#3}"), object({{"a", J(std::int64_t{2})}, {"b", J(std::int64_t{3})}}));
  // A key that is not text becomes its text, the integer 1 becoming the key "1".
  EXPECT_EQ(layout("{#1=>'x'}"), object({{"1", text("x")}}));
  // The text lists the keys sorted (l, w, xs) although the variant gave w, xs, l, and nil comes
  // out as JSON null.
  EXPECT_EQ(setting_value_text(layout("{'w'=>##0.5,'xs'=>'strip','l'=>(#1,nil)}")),
            R"({"l":[1,null],"w":0.5,"xs":"strip"})");
}

TEST(SchematicInstanceSettings, FlatNamesWalkTheHierarchy) {
  // Two levels: top holds the array instance pads and the instance left of circuit arm, and arm
  // holds r1, a ring carrying radius; only instance settings are filled in.
  pm::RecursiveNetlist netlists;
  pm::Netlist top;
  pm::Netlist arm;
  pm::Instance ring{"ring", {}, std::nullopt, false};
  ring.settings.insert_or_assign("radius", J(10.0));
  arm.instances.insert_or_assign("r1", ring);
  pm::Instance pads{"pad", {}, pm::Array{2, 1, 100.0f, 0.0f}, false};
  pads.settings.insert_or_assign("size", J(80.0));
  top.instances.insert_or_assign("pads", pads);
  top.instances.insert_or_assign("left", pm::Instance{"arm", {}, std::nullopt, false});
  netlists.insert_or_assign("top", top);
  netlists.insert_or_assign("arm", arm);
  const pm::Netlist& root = netlists.at("top");

  struct Case {
    const char* name;
    const char* setting;  // nullptr: no settings found
  };
  // left~r1 walks from top through left into arm; both the element name pads<1.0> and the bare
  // array name reach the array's settings; r1 alone, right~r1 and left~r2 name nothing reachable
  // from top, left~r1~x goes past ring, which is no circuit here, and the element form pads<9>
  // finds nothing.
  const std::vector<Case> cases = {
      {"left~r1", "radius"}, {"pads<1.0>", "size"}, {"pads", "size"}, {"left~r2", nullptr},
      {"right~r1", nullptr}, {"r1", nullptr},        {"pads<9>", nullptr}, {"left~r1~x", nullptr},
  };
  for (const Case& c : cases) {
    const pm::JsonMap* settings = schematic_instance_settings(netlists, root, c.name);
    if (!c.setting) {
      EXPECT_EQ(settings, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(settings, nullptr) << c.name;
    EXPECT_TRUE(settings->contains(c.setting)) << c.name;
  }
}

TEST(ConnectionMismatch, TheMostBasicDifferenceIsReported) {
  // The facts are given as width, cross-section name and port type, the order every case uses.
  const PortFacts strip{0.5, "xs_strip", "optical"};
  struct Case {
    const char* what;
    PortFacts other;
    std::optional<ConnectionErrorKind> expected;
  };
  // The cases rank the checks: a port-type difference is reported before a cross-section or width
  // one, and a width difference before a cross-section one; a fact unknown on either side is not
  // compared, so an empty PortFacts never mismatches.
  const std::vector<Case> cases = {
      {"the same port", strip, std::nullopt},
      {"widths within the tolerance", {0.501, "xs_strip", "optical"}, std::nullopt},
      {"widths beyond the tolerance", {0.45, "xs_strip", "optical"}, ConnectionErrorKind::WidthMismatch},
      {"another cross-section of the same width", {0.5, "xs_rib", "optical"}, ConnectionErrorKind::CrossSectionMismatch},
      {"another cross-section and width", {0.45, "xs_rib", "optical"}, ConnectionErrorKind::WidthMismatch},
      {"an electrical port", {0.5, "xs_strip", "electrical"}, ConnectionErrorKind::PortTypeMismatch},
      {"an electrical port of another cross-section", {10.0, "xs_metal", "electrical"},
       ConnectionErrorKind::PortTypeMismatch},
      {"nothing known", {}, std::nullopt},
      {"only a width known, different", {0.45, std::nullopt, std::nullopt}, ConnectionErrorKind::WidthMismatch},
      {"no width known", {std::nullopt, "xs_strip", "optical"}, std::nullopt},
  };
  // Both orders again, since the ranking must not depend on which port comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(connection_mismatch(strip, c.other, 1), c.expected) << c.what;
    EXPECT_EQ(connection_mismatch(c.other, strip, 1), c.expected) << c.what;
  }
  // The tolerance is the run's, in nanometres.
  EXPECT_EQ(connection_mismatch(strip, {0.45, "xs_strip", "optical"}, 50), std::nullopt);
  // 0.5 against 0.45 differs by 0.05, which passes at 50 and fails at 49, so the check reads one
  // width unit as 1000 nm.
  EXPECT_EQ(connection_mismatch(strip, {0.45, "xs_strip", "optical"}, 49), ConnectionErrorKind::WidthMismatch);
}

}  // namespace
}  // namespace kavro
