/*
 * Tests the parsers that turn a cell's property text into port, pin and cross-section-width
 * records. Each test joins property values with text_of, passes the text to
 * parse_ports_from_properties, parse_pins_from_properties or read_cross_section_widths, and
 * compares the result with expected RawPort or RawPin values. Most tests are tables of cases run
 * in a loop under SCOPED_TRACE, so a failure names its case. The cases cover field extraction, key
 * ordering, all-angle transformations, shared width tables, and input that is very long or
 * malformed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/gds/metadata.hpp"

using namespace kavro;

namespace {

// The metadata text of one context reference: each property value followed by a NUL.
std::string text_of(const std::vector<std::string>& values) {
  // An empty list gives an empty text, and each value, even an empty one, still adds its
  // terminating NUL.
  std::string text;
  for (const auto& v : values) text += v + '\0';
  return text;
}

// EXPECT_TRUE records a failed parse without stopping the test, and the empty vector it then
// returns still lets the caller's comparison run and report.
std::vector<RawPort> ports_of(const std::vector<std::string>& values) {
  auto ports = parse_ports_from_properties(text_of(values));
  EXPECT_TRUE(ports);
  return ports ? *ports : std::vector<RawPort>{};
}

// A port read from entry "vantile:ports:KEY".
RawPort port(std::optional<std::uint64_t> key, std::string name, std::int64_t x, std::int64_t y, std::int32_t rotation,
             std::optional<std::int64_t> width = {}, std::optional<std::string> type = {},
             std::optional<std::string> xs = {}) {
  // The arguments follow RawPort's member order, with the key near the end. The trailing nullopt
  // leaves the all-angle placement unset, which the all-angle test fills in afterwards.
  return RawPort{std::move(name), x, y, rotation, width, std::move(type), std::move(xs), key, std::nullopt};
}

}  // namespace

// The port takes its width of 500 from the cross_section entry named by 'xs_sc', even though that
// entry is a later value in the text.
TEST(Metadata, PortsTakeTheirFieldsAndTheCrossSectionWidth) {
  EXPECT_EQ(ports_of({"vantile:ports:0')={'name'=>'o1','port_type'=>'optical','trans'=>[trans:r180 -5000,250],"
                      "'cross_section'=>'xs_sc'}",
                      "vantile:cross_section:xs_sc')={'width'=>#l500}"}),
            (std::vector<RawPort>{port(0, "o1", -5000, 250, 180, 500, "optical", "xs_sc")}));
}

// Each number converts on its own. An out-of-range rotation falls back to 0 but keeps x and y, and
// an out-of-range x falls back to 0 but keeps y and the rotation. A mirrored trans leaves position
// and rotation at 0.
TEST(Metadata, PortFieldEdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    std::vector<RawPort> expect;
  };
  // A port needs a non-empty name, and an entry's fields are searched from its header to the end
  // of that value only. The key number, not the order in the text, sets the output order.
  const std::vector<Case> cases = {
      {"mirrored transformation", {"vantile:ports:0')={'name'=>'a','trans'=>[trans:m90 10,20]}"}, {port(0, "a", 0, 0, 0)}},
      {"rotation beyond 32 bits", {"vantile:ports:0')={'name'=>'a','trans'=>[trans:r99999999999 1,2]}"},
       {port(0, "a", 1, 2, 0)}},
      {"position beyond 64 bits", {"vantile:ports:0')={'name'=>'a','trans'=>[trans:r90 99999999999999999999,-3]}"},
       {port(0, "a", 0, -3, 90)}},
      {"no name: skipped", {"vantile:ports:0')={'port_type'=>'optical'}"}, {}},
      {"empty name: skipped", {"vantile:ports:0')={'name'=>''}"}, {}},
      {"no header at all", {"vantile:other:0')={'name'=>'a'}", "META('x')='y'"}, {}},
      // The first entry's segment runs to the end of its value and so sees the second entry.
      {"two headers in one value",
       {"vantile:ports:0')={'name'=>'a'} vantile:ports:1')={'name'=>'b','trans'=>[trans:r90 5,6],'port_type'=>'e'}"},
       {port(0, "a", 5, 6, 90, {}, "e"), port(1, "b", 5, 6, 90, {}, "e")}},
      {"a later entry never sees an earlier one",
       {"vantile:ports:0')={'name'=>'a','trans'=>[trans:r90 1,2]} vantile:ports:1')={'name'=>'b'} "
        "vantile:ports:2')={'name'=>'c','port_type'=>'t'}"},
       {port(0, "a", 1, 2, 90, {}, "t"), port(1, "b", 0, 0, 0, {}, "t"), port(2, "c", 0, 0, 0, {}, "t")}},
      // ...but never into the next value.
      {"field in the next value", {"vantile:ports:0')={'name'=>'a'", "'trans'=>[trans:r90 5,6]}"}, {port(0, "a", 0, 0, 0)}},
      {"key number, not file position",
       {"vantile:ports:1')={'name'=>'second_key'}", "vantile:ports:0')={'name'=>'first_key'}"},
       {port(0, "first_key", 0, 0, 0), port(1, "second_key", 0, 0, 0)}},
      {"cross-section defined twice",
       {"vantile:cross_section:xs_1')={'width'=>#l400}", "vantile:ports:0')={'name'=>'a','cross_section'=>'xs_1'}",
        "vantile:cross_section:xs_1')={'width'=>#l600}"},
       {port(0, "a", 0, 0, 0, 600, {}, "xs_1")}},
      {"undefined cross-section; own width not read",
       {"vantile:ports:0')={'name'=>'a','width'=>#l300,'cross_section'=>'xs_2'}"},
       {port(0, "a", 0, 0, 0, {}, {}, "xs_2")}},
      {"cross-section without a usable width",
       {"vantile:cross_section:xs_3')={'layer'=>'WG'}", "vantile:cross_section:xs_4')={'width'=>#l99999999999999999999}",
        "vantile:ports:0')={'name'=>'a','cross_section'=>'xs_3'}", "vantile:ports:1')={'name'=>'b','cross_section'=>'xs_4'}"},
       {port(0, "a", 0, 0, 0, {}, {}, "xs_3"), port(1, "b", 0, 0, 0, {}, {}, "xs_4")}},
      {"first match per field", {"vantile:ports:0')={'name'=>'a','name'=>'b','port_type'=>'x','port_type'=>'y'}"},
       {port(0, "a", 0, 0, 0, {}, "x")}},
      {"invalid UTF-8 is replaced", {"vantile:ports:0')={'name'=>'o\xff\x31'}"}, {port(0, "o\xEF\xBF\xBD" "1", 0, 0, 0)}},
      // \d is any decimal digit, so a header numbered with non-ASCII digits still opens an entry
      // (whose number does not convert).
      {"non-ASCII digits", {"vantile:ports:\xD9\xA3')={'name'=>'a','trans'=>[trans:r\xD9\xA3 1,2]}"},
       {port(std::nullopt, "a", 1, 2, 0)}},
  };
  // SCOPED_TRACE is scoped to one loop iteration, so each failure message carries only the current
  // case's label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ports_of(c.values), c.expect);
  }
}

// A RawPin holds a name, its port indices in written order, and an optional pin_type. An index
// that is unquoted or out of range is dropped without dropping the pin.
TEST(Metadata, PinsListTheirPortIndices) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    std::vector<RawPin> expect;
  };
  // A quoted index must be plain unsigned decimal: '-1' and ' 2' are rejected, as is a number that
  // overflows 64 bits. Only '7' survives the last case.
  const std::vector<Case> cases = {
      {"indices in order", {"vantile:pins:0')={'name'=>'e','pin_type'=>'DC','ports'=>(#l0,#l2)}"}, {{"e", {0, 2}, "DC"}}},
      {"no ports entry", {"vantile:pins:0')={'name'=>'e'}"}, {{"e", {}, std::nullopt}}},
      {"unconvertible index dropped", {"vantile:pins:0')={'name'=>'e','ports'=>(#l3,#l99999999999999999999,#l1)}"},
       {{"e", {3, 1}, std::nullopt}}},
      {"no name: skipped", {"vantile:pins:0')={'ports'=>(#l0,#l1)}"}, {}},
      {"two pins", {"vantile:pins:0')={'name'=>'a','ports'=>(#l1)}", "vantile:pins:1')={'name'=>'b'}"},
       {{"a", {1}, std::nullopt}, {"b", {}, std::nullopt}}},
      {"ports do not count as pins", {"vantile:ports:0')={'name'=>'o1'}"}, {}},
      // The layout library writes the numbers quoted.
      {"quoted, as the library writes them",
       {"vantile:pins:0')={'info'=>{},'name'=>'pad','pin_type'=>'DC','ports'=>('0','1','2','3','4')}"},
       {{"pad", {0, 1, 2, 3, 4}, "DC"}}},
      {"one quoted number", {"vantile:pins:0')={'name'=>'e1','ports'=>('0')}"}, {{"e1", {0}, std::nullopt}}},
      {"quoted and integer mixed", {"vantile:pins:0')={'name'=>'e','ports'=>('12',#l3)}"}, {{"e", {12, 3}, std::nullopt}}},
      {"quoted text that is no number",
       {"vantile:pins:0')={'name'=>'e','ports'=>('a','-1',' 2','7','99999999999999999999')}"},
       {{"e", {7}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_pins_from_properties(text_of(c.values)), c.expect);
  }
}

// Ports are ordered by key value with a stable sort: "10" follows "2" even though the text lists
// it earlier. Keys that do not convert come after every numbered key, in text order, and "00"
// converts to 0.
TEST(Metadata, PortsComeInKeyOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    std::vector<std::string> names;
  };
  // Builds one port value whose only field is a name, so only the key and name vary between cases.
  const auto entry = [](const std::string& key, const std::string& name) {
    return "vantile:ports:" + key + "')={'name'=>'" + name + "'}";
  };
  const std::vector<Case> cases = {
      // The library's properties come in string order of their names.
      {"string order of the keys",
       {entry("0", "p0"), entry("1", "p1"), entry("10", "p10"), entry("11", "p11"), entry("2", "p2")},
       {"p0", "p1", "p2", "p10", "p11"}},
      {"a repeated number keeps file order", {entry("1", "b"), entry("0", "a"), entry("1", "c")}, {"a", "b", "c"}},
      {"numbers that do not convert go last in file order",
       {entry("99999999999999999999", "x"), entry("3", "b"), entry("\xD9\xA3", "y"), entry("00", "a")},
       {"a", "b", "x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (const RawPort& p : ports_of(c.values)) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
  }
}

// The angle is reduced to [0, 360): r-90 gives 270. A mirror mA gives direction 2A mod 360, so
// m200 gives 400 − 360 = 40 and m-45 gives −90 + 360 = 270. A magnification, when present, must be
// a positive finite number but never scales the position.
TEST(Metadata, AllAnglePortsReadTheirComplexTransformation) {
  struct Case {
    const char* what;
    std::string fields;  // the entry's fields after its name
    RawPort expect;
  };
  // The integer position and rotation stay 0 here, because a port read from dcplx_trans carries
  // its placement only in all_angle.
  const auto all_angle = [](double x, double y, double angle) {
    RawPort p = port(0, "a", 0, 0, 0);
    p.all_angle = AllAnglePlacement{x, y, angle};
    return p;
  };
  // Expected when dcplx_trans is rejected: the port is still produced, just without an all-angle
  // placement.
  const RawPort none = port(0, "a", 0, 0, 0);
  // A readable trans takes precedence over dcplx_trans. A mirrored trans counts as unreadable, so
  // the complex transformation is used instead.
  const std::vector<Case> cases = {
      {"as the library writes it", "'dcplx_trans'=>[dcplxtrans:r30 *1 5,1.33974596216]", all_angle(5, 1.33974596216, 30)},
      {"long fraction", "'dcplx_trans'=>[dcplxtrans:r33.3333333333 *1 0,0]", all_angle(0, 0, 33.3333333333)},
      {"negative angle, exponents", "'dcplx_trans'=>[dcplxtrans:r-90 *1 0.001,-3e-05]", all_angle(0.001, -3e-05, 270)},
      {"tiny angle", "'dcplx_trans'=>[dcplxtrans:r1e-05 *1 0,0]", all_angle(0, 0, 1e-05)},
      // mA mirrors about an axis at A degrees: the direction is 2A.
      {"mirror axis at 30", "'dcplx_trans'=>[dcplxtrans:m30 *1 5,1.5]", all_angle(5, 1.5, 60)},
      {"mirror axis past 180", "'dcplx_trans'=>[dcplxtrans:m200 *1 0,0]", all_angle(0, 0, 40)},
      {"negative mirror axis", "'dcplx_trans'=>[dcplxtrans:m-45 *1 0,0]", all_angle(0, 0, 270)},
      {"huge angle wraps", "'dcplx_trans'=>[dcplxtrans:r1e300 *1 0,0]", all_angle(0, 0, std::fmod(1e300, 360.0))},
      {"magnification is not needed", "'dcplx_trans'=>[dcplxtrans:r30 5,1]", all_angle(5, 1, 30)},
      {"magnification does not move the port", "'dcplx_trans'=>[dcplxtrans:r30 *2.5 1,2]", all_angle(1, 2, 30)},
      {"a readable trans wins", "'dcplx_trans'=>[dcplxtrans:r30 *1 5,1],'trans'=>[trans:r90 1,2]", port(0, "a", 1, 2, 90)},
      {"a mirrored trans is unreadable",
       "'dcplx_trans'=>[dcplxtrans:r45 *1 1,1],'trans'=>[trans:m90 10,20]", all_angle(1, 1, 45)},
      {"no y", "'dcplx_trans'=>[dcplxtrans:r30 *1 5]", none},
      {"no angle", "'dcplx_trans'=>[dcplxtrans:r *1 0,0]", none},
      {"unknown letter", "'dcplx_trans'=>[dcplxtrans:x30 *1 0,0]", none},
      {"angle not a number", "'dcplx_trans'=>[dcplxtrans:rabc *1 0,0]", none},
      {"angle NaN", "'dcplx_trans'=>[dcplxtrans:rnan *1 0,0]", none},
      {"angle infinite", "'dcplx_trans'=>[dcplxtrans:rinf *1 0,0]", none},
      {"angle beyond double", "'dcplx_trans'=>[dcplxtrans:r1e999 *1 0,0]", none},
      {"zero magnification", "'dcplx_trans'=>[dcplxtrans:r30 *0 1,1]", none},
      {"negative magnification", "'dcplx_trans'=>[dcplxtrans:r30 *-1 1,1]", none},
      {"magnification NaN", "'dcplx_trans'=>[dcplxtrans:r30 *nan 1,1]", none},
      {"coordinate beyond double", "'dcplx_trans'=>[dcplxtrans:r30 *1 1e400,0]", none},
      {"coordinate with a plus sign", "'dcplx_trans'=>[dcplxtrans:r30 *1 +5,0]", none},
      {"coordinate with trailing text", "'dcplx_trans'=>[dcplxtrans:r30 *1 5,1.3.3]", none},
      {"hexadecimal coordinate", "'dcplx_trans'=>[dcplxtrans:r30 *1 0x10,0]", none},
      {"unterminated", "'dcplx_trans'=>[dcplxtrans:r30 *1 5,1", none},
  };
  // Every case is the same named entry with the case's fields appended, and each expects exactly
  // one port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ports_of({"vantile:ports:0')={'name'=>'a'," + c.fields + "}"}), std::vector<RawPort>{c.expect});
  }
}

// read_cross_section_widths adds to the map it is given rather than clearing it, so an entry
// already present ("kept") survives.
TEST(Metadata, CrossSectionWidthsFromAnyText) {
  // The #l and # integer forms are accepted. The ## form and port entries carrying a width are not
  // read as cross-section widths, which leaves xs_c absent and xs_b at 700.
  CrossSectionWidths widths{{"kept", 1}};
  read_cross_section_widths(text_of({"vantile:cross_section:xs_a')={'layer_enclosure'=>'e','width'=>#l500}",
                                     "vantile:cross_section:xs_b')={'width'=>#700}",
                                     "vantile:cross_section:xs_c')={'width'=>##10}",
                                     "vantile:cross_section:xs_a')={'width'=>#600}",
                                     "vantile:cross_section:xs_b')={'width'=>##0.5}",
                                     "vantile:ports:0')={'name'=>'o1','width'=>#l9,'cross_section'=>'xs_d'}"}),
                            widths);
  // A later entry replaces an earlier one; one without a usable width leaves it alone.
  EXPECT_EQ(widths, (CrossSectionWidths{{"kept", 1}, {"xs_a", 600}, {"xs_b", 700}}));

  // A cell's own cross-sections win over the shared table, which fills in the rest.
  const CrossSectionWidths shared{{"own", 1}, {"shared", 2}};
  // The second argument is a fallback table. The cell's own definition of 'own' (5) replaces the
  // shared value 1, 'shared' falls through to 2, and a name found in neither table leaves the
  // width empty.
  const auto ports = parse_ports_from_properties(
      text_of({"vantile:ports:0')={'name'=>'a','cross_section'=>'own'}",
               "vantile:ports:1')={'name'=>'b','cross_section'=>'shared'}",
               "vantile:ports:2')={'name'=>'c','cross_section'=>'nowhere'}", "vantile:cross_section:own')={'width'=>#5}"}),
      shared);
  ASSERT_TRUE(ports);
  EXPECT_EQ(*ports, (std::vector<RawPort>{port(0, "a", 0, 0, 0, 5, {}, "own"), port(1, "b", 0, 0, 0, 2, {}, "shared"),
                                          port(2, "c", 0, 0, 0, {}, {}, "nowhere")}));
}

// These inputs check that the scans stay inside the text and still return on very large input.
TEST(Metadata, LongAndOddInputsStayWithinTheText) {
  // A header at the very end, an unterminated value and a long run of apostrophe-free text.
  const std::string tail = "vantile:ports:0')={";
  // A header with nothing after it produces no port.
  EXPECT_TRUE(ports_of({tail}).empty());
  std::string long_text = "vantile:ports:0')={'name'=>'" + std::string(1 << 20, 'x');
  // A name without a closing apostrophe is not a name, so even a mebibyte-long unterminated value
  // yields no port.
  EXPECT_TRUE(parse_ports_from_properties(long_text)->empty());
  long_text += "'";
  // Adding the closing apostrophe makes the same text parse as one port whose name keeps all 2^20
  // characters.
  ASSERT_EQ(parse_ports_from_properties(long_text)->size(), 1u);
  EXPECT_EQ(parse_ports_from_properties(long_text)->front().name.size(), std::size_t{1} << 20);
  // Text made only of NUL separators contains no pin entries.
  EXPECT_TRUE(parse_pins_from_properties(std::string("\0\0\0", 3)).empty());

  // One value packed with entries: each entry's fields come from the first match after its header.
  std::string packed;
  // Only even-numbered entries get a trans, with x equal to their index. Odd ones have none of
  // their own.
  for (int i = 0; i < 3000; ++i) {
    packed += "vantile:ports:" + std::to_string(i) + "')={'name'=>'p" + std::to_string(i) + "'";
    if (i % 2 == 0) packed += ",'trans'=>[trans:r0 " + std::to_string(i) + ",0]";
    packed += "}";
  }
  const auto ports = *parse_ports_from_properties(packed);
  ASSERT_EQ(ports.size(), 3000u);
  EXPECT_EQ(ports[0].x, 0);
  // Port 1 has no trans, and its search runs on through the rest of the value, so it picks up port
  // 2's trans and x = 2.
  EXPECT_EQ(ports[1].x, 2);  // taken from the entry after it
  EXPECT_EQ(ports[2998].x, 2998);
  EXPECT_EQ(ports[2999].name, "p2999");
  // The last entry is odd and has no later trans to find, so its x stays at the default of 0.
  EXPECT_EQ(ports[2999].x, 0);
}
