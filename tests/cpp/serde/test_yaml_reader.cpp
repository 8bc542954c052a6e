/*
 * Tests read_yaml end to end. Plain scalars resolve by the core schema and are shown through
 * write_json_compact, and the tests cover tags and quoting, repeated keys, marks, empty documents
 * and a byte order mark. Aliases are read as copies whose expansion is bounded in node count, in
 * bytes and in depth. Errors are checked for their message, line and column. Most tests read
 * through read_ok, which records the reader's error text as a test failure and hands back a null
 * node, so a later std::get on it fails the test rather than reading a missing value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "serde/serde.hpp"

namespace kavro::serde {
namespace {

Node read_ok(std::string_view text) {
  auto node = read_yaml(text);
  EXPECT_TRUE(node.has_value()) << text << ": " << (node ? "" : to_string(node.error()));
  return node ? std::move(*node) : Node{};
}

// Plain scalars resolve with the YAML 1.2 core schema; compact JSON shows the value and its kind.
TEST(ReadYaml, CoreSchemaResolution) {
  // In the expected compact JSON, quotes mark a string and a ".0" marks a float.
  // 9223372036854775808 is past the int64 range but still reads as an integer, while
  // 18446744073709551616 is one past the uint64 maximum and becomes the double
  // 1.8446744073709552e+19.
  const struct {
    const char* scalar;
    const char* json;
  } cases[] = {
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"nULL", "\"nULL\""},
      {"true", "true"},
      {"True", "true"},
      {"FALSE", "false"},
      {"tRUE", "\"tRUE\""},
      {"yes", "\"yes\""},
      {"no", "\"no\""},
      {"on", "\"on\""},
      {"0", "0"},
      {"-17", "-17"},
      {"+17", "17"},
      {"007", "7"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-0x1", "\"-0x1\""},
      {"0x", "\"0x\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"1.5", "1.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1e3", "1000.0"},
      {"+1.5E-3", "0.0015"},
      {"-0.0", "-0.0"},
      {"1e400", "null"},  // infinity; JSON has no spelling for it
      {".inf", "null"},
      {"1.2.3", "\"1.2.3\""},
      {"e3", "\"e3\""},
      {"1e", "\"1e\""},
      {"inf", "\"inf\""},
      {"o1", "\"o1\""},
  };
  for (const auto& c : cases) {
    // Each scalar is written as a sequence item, so even the empty scalar gives an item, a null
    // one, rather than an empty document.
    const Node node = read_ok(std::string("- ") + c.scalar + "\n");
    EXPECT_EQ(write_json_compact(std::get<Sequence>(node.value).at(0)), c.json) << c.scalar;
  }
}

TEST(ReadYaml, SpecialFloats) {
  const Node node = read_ok("[.inf, -.Inf, +.INF, .nan, .NaN, .NAN]");
  const auto& items = std::get<Sequence>(node.value);
  // Infinities compare exactly; the NaNs need isnan because NaN never equals itself.
  EXPECT_EQ(std::get<double>(items[0].value), INFINITY);
  EXPECT_EQ(std::get<double>(items[1].value), -INFINITY);
  EXPECT_EQ(std::get<double>(items[2].value), INFINITY);
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(std::isnan(std::get<double>(items[i].value)));
}

TEST(ReadYaml, QuotedScalarsAndStrTagsStayStrings) {
  // "!!str" and the bare "!" keep the plain text as a string, and a quoted scalar stays a string
  // even under "!!int". An unknown tag like "!custom" leaves normal resolution, so f is the
  // integer 3. The literal block keeps its final line feed.
  const Node node = read_ok("a: '1'\nb: \"true\"\nc: !!str 12\nd: ! null\ne: !!int '7'\nf: !custom 3\ng: |\n  x\n");
  EXPECT_EQ(write_json_compact(node), R"({"a":"1","b":"true","c":"12","d":"null","e":"7","f":3,"g":"x\n"})");
}

TEST(ReadYaml, RepeatedKeysAndOrder) {
  // Keys keep their text even when it would resolve to a number or null; duplicates stay as
  // separate members, in document order.
  const Node node = read_ok("b: 1\na: 2\nb: 3\n1: x\nnull: y\n");
  EXPECT_EQ(write_json_compact(node), R"({"b":1,"a":2,"b":3,"1":"x","null":"y"})");
}

TEST(ReadYaml, Marks) {
  // Marks are 1-based and count characters, not bytes. In "  - é: [1, x]", é is two bytes but one
  // column, so "1" is at column 9 and "x" at 12. The value "q" is marked at its opening quote,
  // column 8.
  const Node node = read_ok("# header\nnet:\n  - é: [1, x]\n    b: \"q\"\n");
  const auto& top = std::get<Mapping>(node.value);
  EXPECT_EQ(top[0].key_mark.line, 2u);
  EXPECT_EQ(top[0].key_mark.column, 1u);
  const auto& items = std::get<Sequence>(top[0].value.value);
  EXPECT_EQ(items[0].mark.line, 3u);
  EXPECT_EQ(items[0].mark.column, 5u);
  const auto& inner = std::get<Mapping>(items[0].value);
  EXPECT_EQ(inner[0].key_mark.column, 5u);
  const auto& flow = std::get<Sequence>(inner[0].value.value);
  EXPECT_EQ(flow[0].mark.column, 9u);  // "é" is one column
  EXPECT_EQ(flow[1].mark.column, 12u);
  EXPECT_EQ(inner[1].key_mark.line, 4u);
  EXPECT_EQ(inner[1].value.mark.column, 8u);
}

TEST(ReadYaml, EmptyAndCommentOnlyDocumentsAreNull) {
  // A byte order mark alone, with no content, also reads as null.
  for (const char* text : {"", "# nothing\n", "---\n", "--- \n...\n", "\xEF\xBB\xBF"})
    EXPECT_TRUE(std::holds_alternative<Null>(read_ok(text).value)) << text;
}

TEST(ReadYaml, ByteOrderMarkIsSkipped) {
  const Node node = read_ok("\xEF\xBB\xBF" "a: 1\n");
  EXPECT_EQ(write_json_compact(node), R"({"a":1})");
  // The skipped byte order mark does not count as a column.
  EXPECT_EQ(std::get<Mapping>(node.value)[0].key_mark.column, 1u);
}

TEST(ReadYaml, AliasesAreCopies) {
  // Every alias reads as a full copy, and "*n" works as a key, giving "top".
  const Node node = read_ok("base: &s {w: 1, l: [2, 3]}\nother: *s\nname: &n top\nlist: [*n, *n]\n*n : key\n");
  EXPECT_EQ(write_json_compact(node),
            R"({"base":{"w":1,"l":[2,3]},"other":{"w":1,"l":[2,3]},"name":"top","list":["top","top"],"top":"key"})");
}

TEST(ReadYaml, BillionLaughsFailsInsteadOfExpanding) {
  // Each line anchors nine aliases of the line before, so fully expanding j would need 9^10 nodes.
  // The error must land on a later alias line, not on the first.
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    const char p = static_cast<char>(c - 1);
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) text += std::string(i ? ", *" : "*") + p;
    text += "]\n";
  }
  const auto result = read_yaml(text);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "alias expansion limit exceeded");
  EXPECT_GT(result.error().mark.line, 1u);
}

// Few aliases of one long string are few nodes but many bytes: the copies are bounded in bytes too,
// and the alias that would pass the budget is the error's position.
TEST(ReadYaml, AliasesOfLongStringsAreBoundedInBytes) {
  const std::string big(100000, 'x');
  std::string text = "s: &s " + big + "\nl:\n";
  for (int i = 0; i < 1000; ++i) text += "- *s\n";  // 100 MB of copies from 104 KB of text
  const auto refused = read_yaml(text);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "alias expansion limit exceeded");
  // Each alias copies 100 KB; the budget (64 per byte of text plus 4 MiB) runs out near the 108th.
  const std::size_t budget = yaml_alias_byte_budget(text.size());
  EXPECT_EQ(budget, 64 * text.size() + (std::size_t{4} << 20));
  EXPECT_GE(refused.error().mark.line, 2u + budget / (big.size() + 200));
  EXPECT_LE(refused.error().mark.line, 3u + budget / big.size());
  EXPECT_EQ(refused.error().mark.column, 3u);

  // Within the budget the same shape reads, every copy whole.
  std::string fits = "s: &s " + std::string(1000, 'y') + "\nl: [" ;
  // This is 1001 copies of 1000 bytes, about 1 MB, well under a budget of at least 4 MiB.
  for (int i = 0; i < 1000; ++i) fits += "*s, ";
  fits += "*s]\n";
  const Node node = read_ok(fits);
  const auto& list = std::get<Sequence>(std::get<Mapping>(node.value)[1].value.value);
  ASSERT_EQ(list.size(), 1001u);
  EXPECT_EQ(std::get<std::string>(list.back().value), std::string(1000, 'y'));

  // A long anchored key used as a key again counts as well.
  // (Explicit keys: an implicit one may not be longer than 1024 characters.)
  std::string keys = "a:\n  ? &k " + std::string(50000, 'k') + "\n  : 1\n";
  for (int i = 0; i < 200; ++i) keys += "m" + std::to_string(i) + ":\n  ? *k\n  : 1\n";
  const auto key_copies = read_yaml(keys);
  ASSERT_FALSE(key_copies.has_value());
  EXPECT_EQ(key_copies.error().message, "alias expansion limit exceeded");
}

TEST(ReadYaml, AliasByteBudgetSaturates) {
  // The budget is 64 bytes per byte of text plus 4 MiB. For max/2 the product overflows, and the
  // result saturates at the size_t maximum instead of wrapping.
  EXPECT_EQ(yaml_alias_byte_budget(0), std::size_t{4} << 20);
  EXPECT_EQ(yaml_alias_byte_budget(1000), 64000u + (std::size_t{4} << 20));
  EXPECT_EQ(yaml_alias_byte_budget(std::numeric_limits<std::size_t>::max() / 2), std::numeric_limits<std::size_t>::max());
}

TEST(ReadYaml, ErrorsSayWhatAndWhere) {
  const struct {
    std::string_view text;
    const char* message;
    std::uint64_t line, column;
  } cases[] = {
      {"a: 1\n---\nb: 2\n", "more than one document", 2, 1},
      {"? [a, b]\n: c\n", "mapping keys must be scalars", 1, 3},
      {"{[a]: b}", "mapping keys must be scalars", 1, 2},
      {"a: &x [1]\n? *x\n: 2\n", "mapping keys must be scalars", 2, 3},
      {"a: *nope\n", "unknown anchor 'nope'", 1, 4},
      {"a: &r [*r]\n", "unknown anchor 'r'", 1, 8},
      {"a: b\n c: d\n", "mapping values are not allowed in this context", 2, 3},
      {"a: [1, 2\n", "did not find expected ',' or ']' (while parsing a flow sequence)", 2, 1},
      {"a: 'x\n", "found unexpected end of stream (while scanning a quoted scalar)", 2, 1},
      {"a:\n\t- 1\n", "found character that cannot start any token (while scanning for the next token)", 2, 1},
      {"a: \"\\q\"\n", "found unknown escape character (while parsing a quoted scalar)", 1, 5},
      {std::string_view("a: x\0y\n", 7), "control characters are not allowed", 1, 5},
      {"a: b\nc: \xC3\x28\n", "invalid trailing UTF-8 octet", 2, 5},
      {"a: \xFF\n", "invalid leading UTF-8 octet", 1, 4},
  };
  // Each case must fail with exactly this message, line and column. In "a: &r [*r]" the anchor's
  // node is not yet complete, so "*r" at column 8 is still unknown.
  for (const auto& c : cases) {
    const auto result = read_yaml(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().mark.line, c.line) << c.text;
    EXPECT_EQ(result.error().mark.column, c.column) << c.text;
  }
}

TEST(ReadYaml, DepthIsLimited) {
  // max_depth nested flow sequences read. An unbounded run of "[" fails at column max_depth + 1,
  // the first bracket past the limit.
  const std::string ok = std::string(max_depth, '[') + std::string(max_depth, ']');
  EXPECT_TRUE(read_yaml(ok).has_value());
  const auto flow = read_yaml(std::string(100000, '['));
  ASSERT_FALSE(flow.has_value());
  EXPECT_EQ(to_string(flow.error()), "recursion limit exceeded at line 1 column " + std::to_string(max_depth + 1));
  std::string block;
  // For i from 0 through max_depth, each line nests a mapping one space deeper, giving max_depth +
  // 1 levels of block mappings.
  for (std::size_t i = 0; i <= max_depth; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_EQ(read_yaml(block).error().message, "recursion limit exceeded");
  // An alias may not carry a deep anchor below the limit either.
  const std::string deep_anchor = "a: &d " + std::string(max_depth - 1, '[') + std::string(max_depth - 1, ']') + "\nb: [*d]\n";
  EXPECT_EQ(read_yaml(deep_anchor).error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace kavro::serde
