/*
 * Checks what read_json returns for valid and invalid text. For valid text it checks which
 * Node::value alternative each scalar lands in and how the compact writer prints it back, that
 * repeated keys keep their order, and the line and column marks on nodes and keys. For invalid
 * text it checks each error's message and position, skipping of the byte order mark, and the depth
 * limit. read_ok, from the shared header, reads text that must be valid and reports the reader's
 * message if it is not.
 */
#include <gtest/gtest.h>

#include <limits>

#include "serde/serde.hpp"
#include "read_json_ok.hpp"

namespace kavro::serde {
namespace {

// As the cases show, kind 0 is null, 1 a boolean, 2 a signed 64-bit integer, 3 an unsigned one
// above the signed maximum (9223372036854775808 lands there), 4 a double, 5 a string, 6 an array
// and 7 an object. The compact writer keeps ".0" on whole doubles, so 1e2 prints as 100.0 and
// stays a float. 1e-400 underflows to 0.0, while 1e400 is an error.
TEST(ReadJson, ScalarsKeepIntegerAndFloatApart) {
  const struct {
    const char* text;
    std::size_t kind;  // index into Node::value
    const char* compact;
  } cases[] = {
      {"null", 0, "null"},
      {"true", 1, "true"},
      {"false", 1, "false"},
      {"0", 2, "0"},
      {"-12", 2, "-12"},
      {"9223372036854775807", 2, "9223372036854775807"},
      {"9223372036854775808", 3, "9223372036854775808"},
      {"18446744073709551615", 3, "18446744073709551615"},
      {"-9223372036854775808", 2, "-9223372036854775808"},
      // beyond 64 bits: floats, as other JSON readers do
      {"18446744073709551616", 4, "1.8446744073709552e+19"},
      {"-9223372036854775809", 4, "-9.223372036854776e+18"},
      {"1.0", 4, "1.0"},
      {"1e2", 4, "100.0"},
      {"-0.0", 4, "-0.0"},
      {"5e-324", 4, "5.0e-324"},
      {"1e-400", 4, "0.0"},
      {"\"s\\u00e9\\n\\ud83d\\ude00\"", 5, "\"sé\\n😀\""},
      {"[]", 6, "[]"},
      {"{}", 7, "{}"},
  };
  // Each case is checked twice: the variant index shows the chosen kind, and the compact text
  // shows the stored value.
  for (const auto& c : cases) {
    const Node node = read_ok(c.text);
    EXPECT_EQ(node.value.index(), c.kind) << c.text;
    EXPECT_EQ(write_json_compact(node), c.compact) << c.text;
  }
}

// Duplicate keys are not merged: the Mapping keeps all three members in input order, and the
// second "b" keeps its own value.
TEST(ReadJson, RepeatedKeysStayInOrder) {
  const Node node = read_ok(R"({"b": 1, "a": 2, "b": 3})");
  const auto& members = std::get<Mapping>(node.value);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(std::get<std::int64_t>(members[2].value.value), 3);
}

TEST(ReadJson, MarksOfNodesAndKeys) {
  const Node node = read_ok("{\n  \"a\\\"b\": [1, \"x\",\n    {\"k\": -2.5e1}],\n\t\"é\": \"ü\", \"n\":null}");
  EXPECT_EQ(node.mark.line, 1u);
  EXPECT_EQ(node.mark.column, 1u);
  const auto& members = std::get<Mapping>(node.value);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a\"b");
  EXPECT_EQ(members[0].key_mark.line, 2u);
  EXPECT_EQ(members[0].key_mark.column, 3u);
  const auto& items = std::get<Sequence>(members[0].value.value);
  EXPECT_EQ(members[0].value.mark.column, 11u);
  EXPECT_EQ(items[0].mark.column, 12u);
  EXPECT_EQ(items[1].mark.column, 15u);
  EXPECT_EQ(items[2].mark.line, 3u);
  EXPECT_EQ(items[2].mark.column, 5u);
  const auto& inner = std::get<Mapping>(items[2].value);
  EXPECT_EQ(inner[0].key_mark.column, 6u);
  EXPECT_EQ(inner[0].value.mark.column, 11u);
  // Columns count characters: the tab is one, "é" is one.
  EXPECT_EQ(members[1].key_mark.line, 4u);
  EXPECT_EQ(members[1].key_mark.column, 2u);
  EXPECT_EQ(members[1].value.mark.column, 7u);
  // Here null starts at column 16: the ü string takes columns 7 to 9, then comes ", ", then "n" at
  // 12 to 14, then the colon with no space after it.
  EXPECT_EQ(members[2].value.mark.column, 16u);
}

// The three-byte mark is skipped and takes no column: "[" is column 1, so the 1 is column 2. An
// incomplete two-byte prefix is not skipped, and the read fails.
TEST(ReadJson, ByteOrderMarkIsSkipped) {
  const Node node = read_ok("\xEF\xBB\xBF[1]");
  EXPECT_EQ(std::get<Sequence>(node.value)[0].mark.column, 2u);
  EXPECT_FALSE(read_json("\xEF\xBB[1]").has_value());
}

TEST(ReadJson, ErrorsSayWhatAndWhere) {
  const struct {
    std::string_view text;
    const char* message;
    std::uint64_t line, column;
  } cases[] = {
      {"", "EOF while parsing a value", 1, 1},
      {"   \n", "EOF while parsing a value", 2, 1},
      {"[1, 2", "EOF while parsing an array", 1, 6},
      {"{\"a\": [1]", "EOF while parsing an object", 1, 10},
      {"{\"a\"", "EOF while parsing an object", 1, 5},
      {"[\"abc", "EOF while parsing a string", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}`", 1, 9},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{1: 2}", "key must be a string", 1, 2},
      {"{\"a\": 1,}", "key must be a string", 1, 9},
      {"[1,]", "expected value", 1, 4},
      {"[1,\n  x]", "expected value", 2, 3},
      {"NaN", "expected value", 1, 1},
      {"[Infinity]", "expected value", 1, 2},
      {"[-]", "invalid number", 1, 2},
      {"{} {}", "trailing characters", 1, 4},
      {"1 2", "trailing characters", 1, 3},
      {"[1e400]", "number out of range", 1, 2},
      {"[-1e400]", "number out of range", 1, 2},
      {"\"a\\x\"", "invalid escape", 1, 4},
      {"\"\\ud800x\"", "invalid unicode escape", 1, 8},
      {"[\"a\nb\"]", "control character U+000A must be escaped in a string", 1, 4},
      {std::string_view("[\"a\0\"]", 6), "NUL byte in input", 1, 4},
      {std::string_view("[1,\0]", 5), "NUL byte in input", 1, 4},
      {"[\"\xC3\x28\"]", "invalid UTF-8 in string", 1, 4},
      {"[\"\xED\xA0\x80\"]", "invalid UTF-8 in string", 1, 4},
      {"\n [\xFF]", "invalid UTF-8", 2, 3},
      {"[\"é\", x]", "expected value", 1, 7},
  };
  // Every case must fail; the message, line and column are each compared separately.
  for (const auto& c : cases) {
    const auto result = read_json(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().mark.line, c.line) << c.text;
    EXPECT_EQ(result.error().mark.column, c.column) << c.text;
  }
}

// max_depth nested arrays still read. One more level fails, at column max_depth + 1, the bracket
// that opens the excess level. to_string appends the position as "at line L column C".
TEST(ReadJson, DepthIsLimited) {
  const std::string ok = std::string(max_depth, '[') + std::string(max_depth, ']');
  EXPECT_TRUE(read_json(ok).has_value());
  const std::string too_deep = std::string(max_depth + 1, '[') + std::string(max_depth + 1, ']');
  const auto error = read_json(too_deep);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(to_string(error.error()), "recursion limit exceeded at line 1 column " + std::to_string(max_depth + 1));
  // Far deeper input (unterminated, as an attacker would send it) fails the same way, quickly.
  const auto deep = read_json(std::string(100000, '[') + std::string(100000, '{'));
  // Brackets and braces both count toward the depth. The reader stops at the limit before it
  // reaches the missing closers, so the error names the depth, not the end of input.
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

// With a value-initialized mark, to_string leaves out the position suffix.
TEST(ToString, MessageWithOrWithoutPosition) {
  EXPECT_EQ(to_string(ParseError{"bad", {3, 7}}), "bad at line 3 column 7");
  EXPECT_EQ(to_string(ParseError{"bad", {}}), "bad");
}

}  // namespace
}  // namespace kavro::serde
