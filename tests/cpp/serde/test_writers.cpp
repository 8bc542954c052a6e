#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "serde/scalar.hpp"
#include "serde/serde.hpp"

namespace kavro::serde {
namespace {

Node str(std::string s) { return Node{std::move(s), {}}; }
Node num(std::int64_t v) { return Node{v, {}}; }
Node flt(double v) { return Node{v, {}}; }
Node seq(std::vector<Node> items) { return Node{Sequence(std::move(items)), {}}; }
Node map(std::vector<std::pair<std::string, Node>> members) {
  Mapping m;
  for (auto& [k, v] : members) m.push_back(Member{k, std::move(v), {}});
  return Node{std::move(m), {}};
}

TEST(FormatFloat, ShortestTextThatReadsBackAsAFloat) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100000.0, "100000.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1.0e+16"},
      {1.5e300, "1.5e+300"},
      {1e300, "1.0e+300"},
      {0.0001, "0.0001"},
      {1e-5, "1.0e-05"},
      {5e-324, "5.0e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), ".nan"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

// The shape of the port table the front ends write.
Node port_table() {
  return map({{"mmi1x2", seq({str("o1"), str("o2"), str("o3")})}, {"pad", seq({str("e1")})}});
}

TEST(WriteYaml, BlockStyleWithItemsAtTheKeyColumn) {
  EXPECT_EQ(*write_yaml(port_table()), "mmi1x2:\n- o1\n- o2\n- o3\npad:\n- e1\n");
}

TEST(WriteYaml, EmptyContainersAndScalarsOfEveryKind) {
  EXPECT_EQ(*write_yaml(Node{Mapping{}, {}}), "{}\n");
  EXPECT_EQ(*write_yaml(Node{Sequence{}, {}}), "[]\n");
  const Node doc = map({{"a", Node{Mapping{}, {}}},
                        {"b", Node{Sequence{}, {}}},
                        {"z", Node{}},
                        {"t", Node{true, {}}},
                        {"i", num(-7)},
                        {"u", Node{std::numeric_limits<std::uint64_t>::max(), {}}},
                        {"f", flt(2.0)},
                        {"inner", map({{"x", seq({map({{"k", str("v")}, {"l", str("w")}})})}})}});
  EXPECT_EQ(*write_yaml(doc),
            "a: {}\nb: []\nz: null\nt: true\ni: -7\nu: 18446744073709551615\nf: 2.0\n"
            "inner:\n  x:\n  - k: v\n    l: w\n");
}

TEST(WriteYaml, QuotesExactlyTheStringsThatWouldReadAsAnotherType) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {"o1", "o1"},
      {"straight_L10", "straight_L10"},
      {"1st", "1st"},
      {"a1e3", "a1e3"},
      {"yesterday", "yesterday"},
      {"é", "é"},
      {"true", "'true'"},
      {"NO", "'NO'"},
      {"y", "'y'"},
      {"off", "'off'"},
      {"~", "'~'"},
      {"null", "'null'"},
      {"", "''"},
      {"12", "'12'"},
      {"+1", "'+1'"},
      {"1_000", "'1_000'"},
      {"0x10", "'0x10'"},
      {"0o17", "'0o17'"},
      {"0b101", "'0b101'"},
      {"017", "'017'"},
      {"1:30", "'1:30'"},
      {"1e3", "'1e3'"},
      {".5", "'.5'"},
      {"1.", "'1.'"},
      {"-.inf", "'-.inf'"},
      {".NaN", "'.NaN'"},
      {"2001-12-14", "'2001-12-14'"},
      {"=", "'='"},
      {"<<", "'<<'"},
      {"a: b", "'a: b'"},
      {"#x", "'#x'"},
      {"-", "'-'"},
      {" lead", "' lead'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*write_yaml(map({{"k", str(c.text)}})), std::string("k: ") + c.written + "\n") << c.text;
    EXPECT_EQ(*write_yaml(map({{c.text, str("v")}})), std::string(c.written) + ": v\n") << c.text;
  }
}

TEST(PlainIsAmbiguous, YamlOneOneNumberSpellings) {
  for (const char* s : {"1_0", "-0b1", "0x_F", "+0", "-1:20:30", "1:20.5", "1.5e+3", "-1.", "+.INF", "2001-1-1"})
    EXPECT_TRUE(plain_is_ambiguous(s)) << s;
  for (const char* s : {"1:60", "1e", "0x", "0o", "0b", "0b2", "1.5e3x", "..", "x1", "-x", "2001-ab", "nan", "inf", "Yes!"})
    EXPECT_FALSE(plain_is_ambiguous(s)) << s;
}

TEST(WriteYaml, InvalidUtf8IsReplacedNotRejected) {
  EXPECT_EQ(*write_yaml(seq({str("a\xFFz")})), "- a\xEF\xBF\xBDz\n");
}

TEST(WriteJson, PrettyLayout) {
  EXPECT_EQ(write_json_pretty(port_table()),
            "{\n  \"mmi1x2\": [\n    \"o1\",\n    \"o2\",\n    \"o3\"\n  ],\n  \"pad\": [\n    \"e1\"\n  ]\n}");
  EXPECT_EQ(write_json_pretty(Node{Mapping{}, {}}), "{}");
  EXPECT_EQ(write_json_pretty(map({{"a", Node{Sequence{}, {}}}, {"b", Node{Mapping{}, {}}}})),
            "{\n  \"a\": [],\n  \"b\": {}\n}");
  EXPECT_EQ(write_json_pretty(seq({seq({num(1)})})), "[\n  [\n    1\n  ]\n]");
}

TEST(WriteJson, CompactScalarsAndEscapes) {
  const Node doc = seq({Node{}, Node{false, {}}, num(-3), Node{std::numeric_limits<std::uint64_t>::max(), {}}, flt(3.0),
                        flt(std::nan("")), flt(-INFINITY), str("q\"b\\s/\n\t\r\b\f\x01\x1f\x7f"), str("é😀")});
  EXPECT_EQ(write_json_compact(doc),
            "[null,false,-3,18446744073709551615,3.0,null,null,"
            "\"q\\\"b\\\\s/\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\",\"é😀\"]");
  EXPECT_EQ(write_json_compact(map({{"k\n", str("a\xC3")}})), "{\"k\\n\":\"a\xEF\xBF\xBD\"}");
}

// Nested single-item sequences, and taking them apart from the top: the destructor recurses.
Node deep_sequence(int depth) {
  Node root = seq({});
  Node* node = &root;
  for (int i = 0; i < depth; ++i) {
    auto& items = std::get<Sequence>(node->value);
    items.push_back(seq({}));
    node = &items.back();
  }
  return root;
}

void dismantle(Node& root) {
  for (auto* items = &std::get<Sequence>(root.value); !items->empty(); items = &std::get<Sequence>(root.value)) {
    Node child = std::move(items->front());
    root = std::move(child);
  }
}

// Trees built in code can be deeper than any reader allows; the writers must not recurse.
TEST(Writers, DeepTreesDoNotExhaustTheStack) {
  constexpr int depth = 200000;
  Node root = deep_sequence(depth);
  const std::string compact = write_json_compact(root);
  EXPECT_EQ(compact.size(), 2u * (depth + 1));
  EXPECT_EQ(compact.substr(0, 3), "[[[");
  const auto yaml = write_yaml(root);
  EXPECT_TRUE(yaml.has_value() && yaml->ends_with("- []\n"));
  EXPECT_TRUE(same_value(root, root));
  dismantle(root);
  // Pretty output grows with the square of the depth, so a shallower tree.
  Node shallower = deep_sequence(2000);
  const std::string pretty = write_json_pretty(shallower);
  EXPECT_TRUE(pretty.ends_with("\n  ]\n]"));
  dismantle(shallower);
}

}  // namespace
// Documents of plain words are written without the emitter: random documents of every shape
// (nested maps and sequences, empty ones, numbers, booleans, nulls, words that read as numbers or
// booleans and so need quotes, words with each safe punctuation mark) must come out byte for byte
// as the emitter writes them, and the words outside that set must still go through it alike.
TEST(WriteYaml, DirectWritingMatchesTheEmitter) {
  std::uint64_t state = 7;
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  const std::vector<std::string> words = {
      "a", "u0_gc_in", "u0_gc_in,o1", "1.5", "12", "true", "no", "null", "0x1F", "1e5", "x.y/z", "a<0.1>",
      "b+c", "d-e", "_f", "tail-", "a,{b}", "key: v", " lead", "#c", "-x", "", "caf\xc3\xa9", "a b", "~", "'q'",
      "line\nbreak", std::string(130, 'k'), std::string(200, 'v')};
  // The words the direct writer takes (some of them quoted).
  const std::vector<std::string> plain_words(words.begin(), words.begin() + 16);
  const std::vector<std::string>* vocabulary = &words;
  std::function<Node(int)> random_node = [&](int depth) -> Node {
    const std::size_t kind = next(depth >= 4 ? 6 : 9);
    switch (kind) {
      case 0: return Node{Null{}, {}};
      case 1: return Node{next(2) == 0, {}};
      case 2: return num(static_cast<std::int64_t>(next(2000)) - 1000);
      case 3: return flt(static_cast<double>(next(100000)) / 64.0 - 700.0);
      case 4:
      case 5: return str((*vocabulary)[next(vocabulary->size())]);
      case 6:
      case 7: {
        Mapping m;
        const std::size_t n = next(4);
        for (std::size_t i = 0; i < n; ++i)
          m.push_back(Member{(*vocabulary)[next(vocabulary->size())], random_node(depth + 1), {}});
        return Node{std::move(m), {}};
      }
      default: {
        Sequence items;
        const std::size_t n = next(4);
        for (std::size_t i = 0; i < n; ++i) items.push_back(random_node(depth + 1));
        return Node{std::move(items), {}};
      }
    }
  };
  for (int round = 0; round < 3000; ++round) {
    const Node document = random_node(0);
    const auto expected = write_yaml_with_emitter(document);
    const auto written = write_yaml(document);
    ASSERT_EQ(written.has_value(), expected.has_value()) << round;
    if (!expected) continue;
    ASSERT_EQ(*written, *expected) << "round " << round;
  }
  // Collections large enough to be written (and looked through) on both cores, at the root and one
  // level down, with random items: the same text, chunk seams included. Rounds of plain words only
  // are written directly; in the others a word the direct writer does not take, anywhere, sends the
  // whole document to the emitter.
  for (int round = 0; round < 4; ++round) {
    vocabulary = round < 3 ? &plain_words : &words;
    Sequence items;
    Mapping entries;
    for (int i = 0; i < 70000; ++i) {
      items.push_back(random_node(2));
      entries.push_back(Member{"k" + std::to_string(i), random_node(2), {}});
    }
    Mapping root;
    root.push_back(Member{"entries", Node{std::move(entries), {}}, {}});
    root.push_back(Member{"items", Node{std::move(items), {}}, {}});
    Node document{Sequence{Node{std::move(root), {}}, str("end")}, {}};
    const auto expected = write_yaml_with_emitter(document);
    const auto written = write_yaml(document);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(written.has_value());
    // (Compared as a whole: a diff of megabytes would swamp the output.)
    const auto differ = std::mismatch(written->begin(), written->end(), expected->begin(), expected->end());
    ASSERT_TRUE(*written == *expected) << "large round " << round << ": first difference at byte "
                                       << (differ.first - written->begin()) << " of " << written->size();
  }
}

}  // namespace kavro::serde
