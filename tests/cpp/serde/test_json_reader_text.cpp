// The JSON reader's scanners: strings across the word-at-a-time fast path, numbers against the C
// library's correctly rounded conversion, columns after non-ASCII text, and container assembly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "serde/serde.hpp"
#include "read_json_ok.hpp"
#include "serde/utf8.hpp"

namespace kavro::serde {
namespace {

const Sequence& items(const Node& node) { return std::get<Sequence>(node.value); }

// Every special byte at every offset of a string, so that it falls in each lane of the scanner's
// blocks and in the byte-wise tail: the decoded value, and the column of the value after it.
TEST(ReadJsonText, SpecialBytesAtEveryOffset) {
  const struct {
    std::string_view raw;      // as written in the string
    std::string_view decoded;  // its value
    std::uint64_t columns;     // characters it takes in the line
  } specials[] = {
      {"\\n", "\n", 2}, {"\\u00e9", "é", 6}, {"\\ud83d\\ude00", "😀", 12}, {"é", "é", 1}, {"😀", "😀", 1}, {"\\\"", "\"", 2},
  };
  for (const auto& special : specials) {
    for (std::size_t before = 0; before < 40; before += 3) {
      const std::string a(before, 'a'), b(40 - before, 'b');
      const std::string text = "[\"" + a + std::string(special.raw) + b + "\", 1]";
      const Node node = read_ok(text);
      ASSERT_EQ(items(node).size(), 2u) << text;
      EXPECT_EQ(std::get<std::string>(items(node)[0].value), a + std::string(special.decoded) + b) << text;
      EXPECT_EQ(items(node)[1].mark.column, 2 + 40 + special.columns + 3 + 1) << text;  // after `["`, the string, `", `
    }
  }
}

TEST(ReadJsonText, BadBytesAtEveryOffsetAreFoundWhereTheyAre) {
  const struct {
    std::string_view bad;
    const char* message;
  } cases[] = {
      {"\x01", "control character U+0001 must be escaped in a string"},
      {"\t", "control character U+0009 must be escaped in a string"},
      {"\xFF", "invalid UTF-8 in string"},
      {"\xC3(", "invalid UTF-8 in string"},  // found at the second byte
      {"\\a", "invalid escape"},             // found at the letter
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 40; before += 7) {
      const std::string text = "\n [\"" + std::string(before, 'x') + std::string(c.bad) + "yyyyyyyyyyyyyyyyyyyy\"]";
      const auto result = read_json(text);
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error().message, c.message) << text;
      EXPECT_EQ(result.error().mark.line, 2u) << text;
      const std::uint64_t second_byte = c.bad.size() == 2 ? 1 : 0;
      EXPECT_EQ(result.error().mark.column, 4 + before + second_byte) << text;
    }
  }
}

TEST(ReadJsonText, EscapesDecode) {
  const Node node = read_ok(R"(["\"\\\/\b\f\n\r\t", "\u0000", "\u00e9\u20ac\ud83d\ude00", "\uDBFF\uDFFF", "a\u0041b"])");
  const auto& v = items(node);
  EXPECT_EQ(std::get<std::string>(v[0].value), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(std::get<std::string>(v[1].value), std::string(1, '\0'));
  EXPECT_EQ(std::get<std::string>(v[2].value), "é€😀");
  EXPECT_EQ(std::get<std::string>(v[3].value), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(std::get<std::string>(v[4].value), "aAb");
}

TEST(ReadJsonText, ManyEscapedStringsAndKeysKeepTheirText) {
  // decoded strings wait for their container to close; none may be lost or overwritten meanwhile
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    text.append(i ? ", " : "").append("\"k\\u00e9").append(n).append("\": [\"v\\n").append(n).append("\"]");
  }
  text += "}";
  const Node node = read_ok(text);
  const auto& members = std::get<Mapping>(node.value);
  ASSERT_EQ(members.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(members[i].key, "ké" + std::to_string(i));
    EXPECT_EQ(std::get<std::string>(items(members[i].value)[0].value), "v\n" + std::to_string(i));
  }
}

TEST(ReadJsonText, UnicodeEscapeErrorsPointAtTheOffendingCharacter) {
  const struct {
    const char* text;
    std::uint64_t column;
  } cases[] = {
      {R"("\u12x4")", 6},          // not a hex digit
      {R"("\udc00")", 7},          // a low surrogate alone: its last digit
      {R"("\ud800\u0041")", 13},   // a high surrogate and no low one: the second escape's last digit
      {R"("\ud800\n")", 9},        // a high surrogate and another escape: the letter
      {R"("\ud800")", 8},          // a high surrogate and the closing quote
  };
  for (const auto& c : cases) {
    const auto result = read_json(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message, "invalid unicode escape") << c.text;
    EXPECT_EQ(result.error().mark.column, c.column) << c.text;
  }
}

TEST(ReadJsonText, FloatsAreCorrectlyRounded) {
  // strtod rounds correctly (glibc); the reader must agree bit for bit, on its fast path (up to 19
  // digits and powers of ten that doubles hold exactly) and off it.
  const std::string texts[] = {
      "0.1", "-0.0", "1.5", "20.625", "9007199254740993.0", "9007199254740993e0", "1e22", "1e23", "123456789012345678e-5",
      "0.30000000000000004", "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9e-324", "2.4703282292062327e-324",
      "1.7976931348623157e308", "1E+2", "1e-7", "0.000001234", "123.456e-2", "7.0e-10", "1.00000000000000011102230246251565404236316680908203125",
      "0e999999", "1e-99999999999", "-1e-400", "1" + std::string(300, '0') + ".5",
  };
  for (const std::string& text : texts) {
    const Node node = read_ok(text);
    ASSERT_EQ(node.value.index(), 4u) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(std::get<double>(node.value), expected) << text;
    EXPECT_EQ(std::signbit(std::get<double>(node.value)), std::signbit(expected)) << text;
  }
  for (const char* text : {"1e309", "-1e99999999999", "1e400"}) {
    const auto result = read_json(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().message, "number out of range") << text;
  }
}

TEST(ReadJsonText, IntegersAtTheEdgesOf64Bits) {
  EXPECT_EQ(std::get<std::int64_t>(read_ok("-0").value), 0);
  EXPECT_EQ(std::get<std::int64_t>(read_ok("-9223372036854775807").value), -9223372036854775807);
  EXPECT_EQ(std::get<std::uint64_t>(read_ok("10000000000000000000").value), 10000000000000000000u);
  // twenty digits beyond 64 bits, and a negative beyond them: floats
  EXPECT_EQ(std::get<double>(read_ok("99999999999999999999").value), 1e20);
  EXPECT_EQ(std::get<double>(read_ok("-10000000000000000000").value), -1e19);
  // a leading zero ends the number
  const auto leading_zero = read_json("[00]");
  ASSERT_FALSE(leading_zero.has_value());
  EXPECT_EQ(to_string(leading_zero.error()), "expected `,` or `]` at line 1 column 3");
}

TEST(ReadJsonText, ColumnsCountCharactersAndRestartOnEachLine) {
  const Node node = read_ok("{\"ééé\": \"😀😀\", \"a\": [\"\\u00e9\", \"ü\", 1],\n\"b\": 2, \"ö\": \"\\n\", \"c\": 3}");
  const auto& members = std::get<Mapping>(node.value);
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].value.mark.column, 9u);
  EXPECT_EQ(members[1].key_mark.column, 15u);
  EXPECT_EQ(items(members[1].value)[1].mark.column, 31u);
  EXPECT_EQ(items(members[1].value)[2].mark.column, 36u);
  EXPECT_EQ(members[2].key_mark.line, 2u);
  EXPECT_EQ(members[2].key_mark.column, 1u);
  EXPECT_EQ(members[3].value.mark.column, 14u);
  EXPECT_EQ(members[4].value.mark.column, 25u);
  // an error late on a line after non-ASCII text
  const auto error = read_json("[\"é\",\n \"ü😀\", \"\\n\", tru]");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().mark.line, 2u);
  EXPECT_EQ(error.error().mark.column, 14u);
}

TEST(ReadJsonText, ContainersKeepTheirChildrenInOrder) {
  // the compact writer prints exactly these texts back, so any child out of place shows
  for (const char* text : {
           R"({"a":[1,{"b":[]},[2,[3]],{}],"c":{"d":{"e":[{}]}},"f":[[],[[]],{"g":null}]})",
           R"([[[1],[2,3]],{"x":[4,{"y":5}]},[],"s",true,false,null,-1.5])",
           R"({"a":{},"b":[],"a":{"a":[{}]}})",
           R"("root")",
       }) {
    EXPECT_EQ(write_json_compact(read_ok(text)), text);
  }
  std::string wide = "[";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    wide.append(i ? "," : "").append("{\"i\":").append(n).append(",\"s\":[").append(n).append("]}");
  }
  wide += "]";
  EXPECT_EQ(write_json_compact(read_ok(wide)), wide);
}

TEST(ReadJsonText, ErrorBeforeANulByteWinsOverIt) {
  const struct {
    std::string_view text;
    const char* message;
    std::uint64_t column;
  } cases[] = {
      {std::string_view("[x\0]", 4), "expected value", 2},
      {std::string_view("[1]\0", 4), "NUL byte in input", 4},
      {std::string_view("[\"\\u00\0\"]", 9), "NUL byte in input", 7},
      {std::string_view("{\"a\" 1\0}", 8), "expected `:`", 6},
  };
  for (const auto& c : cases) {
    const auto result = read_json(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().mark.column, c.column);
  }
}

TEST(Utf8, ValidationAndRepairAroundTheAsciiFastPath) {
  for (std::size_t before = 0; before < 20; ++before) {
    const std::string a(before, 'a'), b(20 - before, 'b');
    EXPECT_TRUE(is_valid_utf8(a + "é" + b));
    EXPECT_TRUE(is_valid_utf8(a + "😀" + b));
    EXPECT_FALSE(is_valid_utf8(a + "\xC3" + b));
    EXPECT_FALSE(is_valid_utf8(a + "\xED\xA0\x80" + b));  // a surrogate
    EXPECT_EQ(utf8_lossy(a + "é\xFF" + b), a + "é\xEF\xBF\xBD" + b);
    EXPECT_EQ(utf8_lossy(a + "\xE2\x82" + b), a + "\xEF\xBF\xBD" + b);  // a cut sequence is one replacement
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_EQ(utf8_lossy(""), "");
}

// Texts echoed in messages are cut, never inside a character.
TEST(Utf8, ExcerptCutsLongTextsAtACharacter) {
  EXPECT_EQ(excerpt("short"), "short");
  EXPECT_EQ(excerpt(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(excerpt(std::string(201, 'a')), std::string(200, 'a') + "...");
  EXPECT_EQ(excerpt("abcdef", 3), "abc...");
  // "é" is two bytes: a cut after its first byte goes back before it.
  EXPECT_EQ(excerpt("abé!", 3), "ab...");
  EXPECT_EQ(excerpt("ab😀cd", 5), "ab...");
  EXPECT_EQ(excerpt("ab😀cd", 6), "ab😀...");
  for (std::size_t max = 0; max < 12; ++max) EXPECT_TRUE(is_valid_utf8(excerpt("é😀é😀é", max))) << max;
}

}  // namespace
}  // namespace kavro::serde
