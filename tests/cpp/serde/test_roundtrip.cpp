// Everything the writers produce must read back to the same value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "serde/serde.hpp"

namespace kavro::serde {
namespace {

// Each string resembles another scalar, a YAML indicator or a document marker, or carries edge
// whitespace, control characters or non-ASCII bytes. Every writer must quote or escape each one so
// that it reads back as a string.
const char* const awkward_strings[] = {
    "true", "1e3", "~", "-", "a: b", "#x", " lead", "trail ", "multi\nline", "", "null", "0x10", "yes", "NO",
    "1_000", ".5", "-.inf", "'", "\"", "@x", "`x", "%x", "!x", "*x", "&x", "? x", "x #y", "é", "😀", "\t",
    "a\tb", "[x]", "{x}", "x,y", "- x", ": x", "x:", "|", ">", "\\", "\r\n", "  ", "---", "...", "=", "<<",
    "2001-12-14", "0o17", "+1", "1:30", "0b11", "\x7f", "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xEF\xBF\xBE",
    "trailing\n", "\nleading", "a\n\nb", "on", "Off", "y", "n", "~x", "1.", "-0", "007", "Null",
};

// Wraps a string as a Node with a default mark.
Node text(std::string s) {
  Node node;
  node.value = std::move(s);
  return node;
}

// Each section of the test tree is one member of the root mapping, so a mismatch reported by
// expect_same names its section in the path.
Node build_document() {
  Sequence strings;
  for (const char* s : awkward_strings) strings.push_back(text(s));
  // The explicit length of 8 keeps the embedded NUL, which a plain C string would end at.
  strings.push_back(text(std::string("nul\0byte", 8)));
  Sequence numbers;
  for (const std::int64_t v : {std::int64_t{0}, std::int64_t{42}, std::int64_t{-42}, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()})
    numbers.emplace_back().value = v;
  // This value only fits kind 3. The doubles that follow include -0.0, the smallest subnormal and
  // the largest and smallest normal values.
  numbers.emplace_back().value = std::numeric_limits<std::uint64_t>::max();
  for (const double v : {1.0, -1.0, 0.5, 1e300, 5e-324, -0.0, 0.0, 1e16, 123456.789, 0.1, 1e-7, 2.0e22,
                         std::numeric_limits<double>::max(), std::numeric_limits<double>::min()})
    numbers.emplace_back().value = v;
  Mapping keys;  // awkward strings as keys too
  // Member is built as key, value and key mark.
  for (const char* s : awkward_strings) keys.push_back(Member{s, text(s), {}});
  Mapping root;
  root.push_back(Member{"strings", Node{std::move(strings), {}}, {}});
  root.push_back(Member{"numbers", Node{std::move(numbers), {}}, {}});
  root.push_back(Member{"keys", Node{std::move(keys), {}}, {}});
  root.push_back(Member{"scalars", Node{Sequence{Node{}, Node{true, {}}, Node{false, {}}}, {}}, {}});
  root.push_back(Member{"empty", Node{Sequence{Node{Sequence{}, {}}, Node{Mapping{}, {}}}, {}}, {}});
  // Two members with the same key must come back as two members, in order.
  root.push_back(Member{"dup", Node{Mapping{Member{"k", Node{std::int64_t{1}, {}}, {}}, Member{"k", Node{std::int64_t{2}, {}}, {}}}, {}}, {}});
  return Node{std::move(root), {}};
}

// Reports the first differing path, which a bare same_value would not.
void expect_same(const Node& a, const Node& b, const std::string& path) {
  // An equal subtree returns at once, so the recursion only descends where values differ. A failed
  // ASSERT returns from this call only, and sibling subtrees are still checked.
  if (same_value(a, b)) return;
  ASSERT_EQ(a.value.index(), b.value.index()) << path;
  if (const auto* s = std::get_if<Sequence>(&a.value)) {
    const auto& t = std::get<Sequence>(b.value);
    ASSERT_EQ(s->size(), t.size()) << path;
    for (std::size_t i = 0; i < s->size(); ++i) expect_same((*s)[i], t[i], path + "/" + std::to_string(i));
  } else if (const auto* m = std::get_if<Mapping>(&a.value)) {
    const auto& n = std::get<Mapping>(b.value);
    ASSERT_EQ(m->size(), n.size()) << path;
    for (std::size_t i = 0; i < m->size(); ++i) {
      EXPECT_EQ((*m)[i].key, n[i].key) << path;
      expect_same((*m)[i].value, n[i].value, path + "/" + (*m)[i].key);
    }
  } else {
    // Both nodes are scalars of the same kind with different values.
    ADD_FAILURE() << path << ": " << write_json_compact(a) << " became " << write_json_compact(b);
  }
}

TEST(RoundTrip, Yaml) {
  const Node doc = build_document();
  const auto text = write_yaml(doc);
  // write_yaml can fail; its error is rendered with kavro::display.
  ASSERT_TRUE(text.has_value()) << kavro::display(text.error());
  const auto back = read_yaml(*text);
  ASSERT_TRUE(back.has_value()) << to_string(back.error()) << "\n" << *text;
  expect_same(doc, *back, "");
}

// JSON rejects NaN and Infinity, as the reader's error cases show, so non-finite floats are
// round-tripped through YAML only. same_value treats NaN as equal to NaN.
TEST(RoundTrip, YamlNonFiniteFloats) {
  const Node doc{Sequence{Node{std::numeric_limits<double>::quiet_NaN(), {}}, Node{std::numeric_limits<double>::infinity(), {}},
                          Node{-std::numeric_limits<double>::infinity(), {}}},
                 {}};
  const auto back = read_yaml(*write_yaml(doc));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same_value(doc, *back));
}

// Both JSON writers must produce text that reads back to the whole tree.
TEST(RoundTrip, JsonPrettyAndCompact) {
  const Node doc = build_document();
  for (const std::string& text : {write_json_pretty(doc), write_json_compact(doc)}) {
    const auto back = read_json(text);
    ASSERT_TRUE(back.has_value()) << to_string(back.error()) << "\n" << text;
    expect_same(doc, *back, "");
  }
}

// roots[0] stays a default Node, which is null. The strings "null" and "" must come back as
// strings, not as null.
TEST(RoundTrip, ScalarRoots) {
  std::vector<Node> roots(8);
  roots[1].value = std::string("x");
  roots[2].value = std::string("null");
  roots[3].value = std::string("");
  roots[4].value = std::int64_t{5};
  roots[5].value = 2.5;
  roots[6].value = Mapping{};
  roots[7].value = Sequence{};
  for (const Node& doc : roots) {
    const auto yaml = read_yaml(*write_yaml(doc));
    ASSERT_TRUE(yaml.has_value()) << *write_yaml(doc);
    EXPECT_TRUE(same_value(doc, *yaml)) << *write_yaml(doc);
    const auto json = read_json(write_json_pretty(doc));
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(same_value(doc, *json)) << write_json_pretty(doc);
  }
}

// Marks are ignored. The kind and the exact value count: 1 differs from 1.0, and 0.0 differs from
// -0.0. Mappings compare keys as well as sizes.
TEST(SameValue, ComparesValuesNotMarks) {
  EXPECT_TRUE(same_value(Node{std::int64_t{1}, {1, 1}}, Node{std::int64_t{1}, {4, 2}}));
  EXPECT_FALSE(same_value(Node{std::int64_t{1}, {}}, Node{1.0, {}}));
  EXPECT_FALSE(same_value(Node{0.0, {}}, Node{-0.0, {}}));
  EXPECT_TRUE(same_value(Node{std::nan(""), {}}, Node{std::nan(""), {}}));
  EXPECT_FALSE(same_value(Node{Mapping{Member{"a", Node{}, {}}}, {}}, Node{Mapping{Member{"b", Node{}, {}}}, {}}));
  EXPECT_FALSE(same_value(Node{Sequence{Node{}}, {}}, Node{Sequence{}, {}}));
}

}  // namespace
}  // namespace kavro::serde
