#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gds/metadata.hpp"

using namespace kavro;

namespace {

// The metadata text of one context reference: each property value followed by a NUL.
std::string text_of(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& v : values) text += v + '\0';
  return text;
}

std::vector<RawPort> ports_of(const std::vector<std::string>& values) {
  auto ports = parse_ports_from_properties(text_of(values));
  EXPECT_TRUE(ports);
  return ports ? *ports : std::vector<RawPort>{};
}

RawPort port(std::string name, std::int64_t x, std::int64_t y, std::int32_t rotation,
             std::optional<std::int64_t> width = {}, std::optional<std::string> type = {},
             std::optional<std::string> xs = {}) {
  return RawPort{std::move(name), x, y, rotation, width, std::move(type), std::move(xs)};
}

}  // namespace

TEST(Metadata, PortsTakeTheirFieldsAndTheCrossSectionWidth) {
  EXPECT_EQ(ports_of({"vantile:ports:0')={'name'=>'o1','port_type'=>'optical','trans'=>[trans:r180 -5000,250],"
                      "'cross_section'=>'xs_sc'}",
                      "vantile:cross_section:xs_sc')={'width'=>#l500}"}),
            (std::vector<RawPort>{port("o1", -5000, 250, 180, 500, "optical", "xs_sc")}));
}

TEST(Metadata, PortFieldEdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    std::vector<RawPort> expect;
  };
  const std::vector<Case> cases = {
      {"mirrored transformation", {"vantile:ports:0')={'name'=>'a','trans'=>[trans:m90 10,20]}"}, {port("a", 0, 0, 0)}},
      {"rotation beyond 32 bits", {"vantile:ports:0')={'name'=>'a','trans'=>[trans:r99999999999 1,2]}"},
       {port("a", 1, 2, 0)}},
      {"position beyond 64 bits", {"vantile:ports:0')={'name'=>'a','trans'=>[trans:r90 99999999999999999999,-3]}"},
       {port("a", 0, -3, 90)}},
      {"no name: skipped", {"vantile:ports:0')={'port_type'=>'optical'}"}, {}},
      {"empty name: skipped", {"vantile:ports:0')={'name'=>''}"}, {}},
      {"no header at all", {"vantile:other:0')={'name'=>'a'}", "META('x')='y'"}, {}},
      // The first entry's segment runs to the end of its value and so sees the second entry.
      {"two headers in one value",
       {"vantile:ports:0')={'name'=>'a'} vantile:ports:1')={'name'=>'b','trans'=>[trans:r90 5,6],'port_type'=>'e'}"},
       {port("a", 5, 6, 90, {}, "e"), port("b", 5, 6, 90, {}, "e")}},
      {"a later entry never sees an earlier one",
       {"vantile:ports:0')={'name'=>'a','trans'=>[trans:r90 1,2]} vantile:ports:1')={'name'=>'b'} "
        "vantile:ports:2')={'name'=>'c','port_type'=>'t'}"},
       {port("a", 1, 2, 90, {}, "t"), port("b", 0, 0, 0, {}, "t"), port("c", 0, 0, 0, {}, "t")}},
      // ...but never into the next value.
      {"field in the next value", {"vantile:ports:0')={'name'=>'a'", "'trans'=>[trans:r90 5,6]}"}, {port("a", 0, 0, 0)}},
      {"list position, not key number",
       {"vantile:ports:1')={'name'=>'second_key'}", "vantile:ports:0')={'name'=>'first_key'}"},
       {port("second_key", 0, 0, 0), port("first_key", 0, 0, 0)}},
      {"cross-section defined twice",
       {"vantile:cross_section:xs_1')={'width'=>#l400}", "vantile:ports:0')={'name'=>'a','cross_section'=>'xs_1'}",
        "vantile:cross_section:xs_1')={'width'=>#l600}"},
       {port("a", 0, 0, 0, 600, {}, "xs_1")}},
      {"undefined cross-section; own width not read",
       {"vantile:ports:0')={'name'=>'a','width'=>#l300,'cross_section'=>'xs_2'}"},
       {port("a", 0, 0, 0, {}, {}, "xs_2")}},
      {"cross-section without a usable width",
       {"vantile:cross_section:xs_3')={'layer'=>'WG'}", "vantile:cross_section:xs_4')={'width'=>#l99999999999999999999}",
        "vantile:ports:0')={'name'=>'a','cross_section'=>'xs_3'}", "vantile:ports:1')={'name'=>'b','cross_section'=>'xs_4'}"},
       {port("a", 0, 0, 0, {}, {}, "xs_3"), port("b", 0, 0, 0, {}, {}, "xs_4")}},
      {"first match per field", {"vantile:ports:0')={'name'=>'a','name'=>'b','port_type'=>'x','port_type'=>'y'}"},
       {port("a", 0, 0, 0, {}, "x")}},
      {"invalid UTF-8 is replaced", {"vantile:ports:0')={'name'=>'o\xff\x31'}"}, {port("o\xEF\xBF\xBD" "1", 0, 0, 0)}},
      // \d is any decimal digit, so a header numbered with non-ASCII digits still opens an entry.
      {"non-ASCII digits", {"vantile:ports:\xD9\xA3')={'name'=>'a','trans'=>[trans:r\xD9\xA3 1,2]}"}, {port("a", 1, 2, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ports_of(c.values), c.expect);
  }
}

TEST(Metadata, PinsListTheirPortIndices) {
  struct Case {
    const char* what;
    std::vector<std::string> values;
    std::vector<RawPin> expect;
  };
  const std::vector<Case> cases = {
      {"indices in order", {"vantile:pins:0')={'name'=>'e','pin_type'=>'DC','ports'=>(#l0,#l2)}"}, {{"e", {0, 2}, "DC"}}},
      {"no ports entry", {"vantile:pins:0')={'name'=>'e'}"}, {{"e", {}, std::nullopt}}},
      {"unconvertible index dropped", {"vantile:pins:0')={'name'=>'e','ports'=>(#l3,#l99999999999999999999,#l1)}"},
       {{"e", {3, 1}, std::nullopt}}},
      {"no name: skipped", {"vantile:pins:0')={'ports'=>(#l0,#l1)}"}, {}},
      {"two pins", {"vantile:pins:0')={'name'=>'a','ports'=>(#l1)}", "vantile:pins:1')={'name'=>'b'}"},
       {{"a", {1}, std::nullopt}, {"b", {}, std::nullopt}}},
      {"ports do not count as pins", {"vantile:ports:0')={'name'=>'o1'}"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_pins_from_properties(text_of(c.values)), c.expect);
  }
}

TEST(Metadata, LongAndOddInputsStayWithinTheText) {
  // A header at the very end, an unterminated value and a long run of apostrophe-free text.
  const std::string tail = "vantile:ports:0')={";
  EXPECT_TRUE(ports_of({tail}).empty());
  std::string long_text = "vantile:ports:0')={'name'=>'" + std::string(1 << 20, 'x');
  EXPECT_TRUE(parse_ports_from_properties(long_text)->empty());
  long_text += "'";
  ASSERT_EQ(parse_ports_from_properties(long_text)->size(), 1u);
  EXPECT_EQ(parse_ports_from_properties(long_text)->front().name.size(), std::size_t{1} << 20);
  EXPECT_TRUE(parse_pins_from_properties(std::string("\0\0\0", 3)).empty());

  // One value packed with entries: each entry's fields come from the first match after its header.
  std::string packed;
  for (int i = 0; i < 3000; ++i) {
    packed += "vantile:ports:" + std::to_string(i) + "')={'name'=>'p" + std::to_string(i) + "'";
    if (i % 2 == 0) packed += ",'trans'=>[trans:r0 " + std::to_string(i) + ",0]";
    packed += "}";
  }
  const auto ports = *parse_ports_from_properties(packed);
  ASSERT_EQ(ports.size(), 3000u);
  EXPECT_EQ(ports[0].x, 0);
  EXPECT_EQ(ports[1].x, 2);  // taken from the entry after it
  EXPECT_EQ(ports[2998].x, 2998);
  EXPECT_EQ(ports[2999].name, "p2999");
  EXPECT_EQ(ports[2999].x, 0);
}
