// The fast YAML reader against libyaml: whatever it reads must be exactly what libyaml reads,
// marks included, and whatever it cannot read must go to libyaml.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "serde/serde.hpp"
#include "serde/yaml_subset.hpp"
#include "../support/test_files.hpp"

namespace kavro::serde {
namespace {

namespace fs = std::filesystem;

// The subset reader either declines `text` or reads it as libyaml does (value and marks).
// Returns whether it read it.
bool check_against_events(const std::string& text) {
  const auto subset = read_yaml_subset(text);
  if (!subset) return false;
  const auto events = read_yaml_events(text);
  EXPECT_TRUE(events.has_value()) << "the subset read what libyaml refuses (" << to_string(events.error())
                                  << "):\n" << text;
  if (events) EXPECT_TRUE(same_document(*subset, *events)) << "the readers differ on:\n" << text;
  return true;
}

TEST(YamlSubset, ReadsTheNetlistStyleAsLibyamlDoes) {
  const char* cases[] = {
      "instances:\n  a:\n    component: mmi1x2\n    settings:\n      length: 10.0\n      name: te\n",
      // sequences in a mapping, at the key's indent or deeper
      "size:\n- 100.0\n- 100.0\nnext: 1\n",
      "size:\n  - 100.0\n  - -2\nnext: 1\n",
      // mappings in sequence items, compact and below the dash
      "nets:\n- p1: a,o1\n  p2: b,o2\n- p1: c,o1\n  p2: d,o2\n",
      "nets:\n  -   p1: a,o1\n      p2: b,o2\n",
      "items:\n-\n  x: 1\n- \n  - 2\n",
      "a:\n- b:\n  - 1\n  c: 2\n",
      // every scalar kind the core schema resolves, plain and quoted
      "a: 1\nb: -17\nc: 0x1F\nd: 0o17\ne: 1.5\nf: .inf\ng: -.inf\nh: .nan\ni: true\nj: False\nk: null\nl: ~\n"
      "m: NULL\nn: 1e3\no: 18446744073709551616\np: 9223372036854775808\nq: '1'\nr: \"true\"\ns: yes\n",
      // keys keep their text, whatever it would resolve to
      "1: a\ntrue: b\nnull: c\n~: d\n'x: y': e\n\"q\": f\nkey with spaces  : g\n",
      // plain scalars with inner indicators
      "a: u0_gc_in,o1\nb: a:b\nc: a#b\nd: -x\ne: x - y\nf: 'it''s'\ng: ''\nh: \"\"\ni: \"a # b\"\n",
      // comments and blank lines anywhere
      "# header\n\na: 1 # one\n  # indented comment\n\nb:   # a nested one\n  c: 2\n#end",
      // flow collections on one line
      "a: []\nb: {}\nc: [1, 'two', \"three\", [4, {x: 5}]]\nd: {k: v, 'q': [1, 2], e: {}}\ne: [ a , b ]\n",
      "- [100.0, 100.0]\n- {x: 1.5, y: -2}\n- plain\n",
      // repeated keys are kept
      "a: 1\na: 2\n",
      // no final line feed
      "a:\n  b: [1, 2]",
      // anchors and aliases of values: copies, at the alias's mark
      "a: &x 1\nb: *x\nc: &q 'text'\nd: *q\n",
      "settings: &id001\n  wavelength: 1.55\n  polarization: te\nother: *id001\nlist: &l\n- 1\n- *id001\n",
      "- &m\n  k: [1, 2]\n- *m\n- &s [a, b]\n- *s\n",
      "a: &x 1\nb: &x 2\nc: *x\n",  // a later anchor of the same name replaces the earlier
  };
  for (const char* text : cases) EXPECT_TRUE(check_against_events(text)) << "declined:\n" << text;
  // long scalars are fine wherever they are no key, and keys up to a thousand characters
  const std::string long_text(2000, 'v');
  const std::string long_cases[] = {
      "a: [" + long_text + ", x]\n",
      "a: {x: " + long_text + "}\n",
      "a: " + long_text + "\n",
      "- " + long_text + "\n",
      long_text.substr(0, 990) + ": 1\n",
      "a: {" + long_text.substr(0, 990) + ": 1}\n",
  };
  for (const std::string& text : long_cases) EXPECT_TRUE(check_against_events(text)) << "declined:\n" << text;
}

// What the fast reader declines still reads, through libyaml, as before.
TEST(YamlSubset, LeavesEverythingElseToLibyaml) {
  const std::string deep_flow = "a: " + std::string(120, '[') + std::string(120, ']') + "\n";
  std::string deep_block;
  for (int i = 0; i < 110; ++i) deep_block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  deep_block += std::string(110, ' ') + "k: 1\n";
  const std::string long_key = std::string(1100, 'k') + ": 1\n";
  std::string alias_bomb = "a: &x [" + std::string(999, '0');
  for (std::size_t i = 8; i < alias_bomb.size(); i += 2) alias_bomb[i] = ',';
  alias_bomb += "]\nb:\n";
  for (int i = 0; i < 200; ++i) alias_bomb += "- *x\n";
  const std::string cases[] = {
      "a: !!str 1\n",                      // tags
      "a: *x\n",                           // an alias of nothing
      "a: &x [*x]\n",                      // an alias inside its own anchor
      "&k a: 1\n",                         // anchored and aliased keys
      "a: &k 1\n*k : 2\n",
      "- &a b: 1\n",                       // an anchor before a compact mapping
      "a: &x *y\n",                        // an anchored alias
      "a: &x!y 1\n",                       // names with other characters
      alias_bomb,                          // past the alias budget
      "a: |\n  text\n",                    // block scalars
      "a: >\n  text\n",
      "a: b\n  c\n",                       // a plain scalar on two lines
      "a: 'b\n  c'\n",                     // a quoted one
      "a: [1,\n  2]\n",                    // a flow collection on two lines
      "a:\nb: 1\n",                        // an empty value
      "- \n- 1\n",                         // an empty item
      "---\na: 1\n",                       // document markers and directives
      "a: 1\n...\n",
      "%YAML 1.2\n---\na: 1\n",
      "a: 1\n---\nb: 2\n",
      "a:\t1\n",                           // tabs, carriage returns, a byte order mark, non-ASCII
      "a: 1\r\nb: 2\r\n",
      "\xEF\xBB\xBF" "a: 1\n",
      "a: caf\xC3\xA9\n",
      "a: \"x\\ty\"\n",                    // escapes
      "? a\n: b\n",                        // complex keys
      "[a]: b\n",
      "a: [1, 2,]\n",                      // a trailing comma
      "hello\n",                           // a scalar document
      "",                                  // no document
      "# only a comment\n",
      "a: b: c\n",                         // errors
      "a: 1\n b: 2\n",
      "a:\n  b: 1\n c: 2\n",
      "- a\nb: 1\n",
      "a: - b\n",
      "a: 'x' y\n",
      "a: \x01\n",
      deep_flow,                           // nesting near the depth limit
      deep_block,
      long_key,                            // keys longer than libyaml allows
      "a: {" + long_key.substr(0, 1100) + ": 1}\n",
      "a: {x: 1, '" + long_key.substr(0, 1100) + "': 2}\n",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(read_yaml_subset(text).has_value()) << text;
    const auto events = read_yaml_events(text);
    const auto read = read_yaml(text);
    ASSERT_EQ(read.has_value(), events.has_value()) << text;
    if (read) {
      EXPECT_TRUE(same_document(*read, *events)) << text;
    } else {
      EXPECT_EQ(to_string(read.error()), to_string(events.error())) << text;
    }
  }
}

// Random documents in the netlist style, and random edits of them: the fast reader reads every
// unedited one, and no edit makes it read anything differently from libyaml.
struct DocumentGenerator {
  std::mt19937 rng;

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string scalar() {
    static const char* kScalars[] = {
        "te", "1.55", "10", "-3", "0x1F", "0o7", "+1", "true", "False", "null", "~", "NULL", "a,b",
        "u0_gc_in,o1", "x y", "1e3", ".inf", "-.nan", "a:b", "a#b", "-x", "1_000", "2001-01-01",
        "'it''s'", "'a: b'", "''", "\"x # y\"", "\"\"", "\"1\"", "'-'", "0", "-0.0", "9223372036854775808",
        "18446744073709551616", "1.", ".5", "yes", "route_bundle", "xs_sc"};
    return kScalars[pick(std::size(kScalars))];
  }

  std::string key() {
    static const char* kKeys[] = {"a", "component", "settings", "x", "key with space", "1", "true", "null",
                                  "'k: q'", "\"dq\"", "u0_gc_in,o1", "-k", "p1"};
    return kKeys[pick(std::size(kKeys))];
  }

  std::string flow(int depth) {
    const bool mapping = chance(40);
    const std::size_t n = pick(4);
    std::string out = mapping ? "{" : "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += chance(80) ? ", " : " ,  ";
      if (mapping) out += (chance(70) ? std::string("k") + std::to_string(i) : "'q k'") + ": ";
      out += depth < 3 && chance(20) ? flow(depth + 1) : flow_scalar();
    }
    return out + (mapping ? "}" : "]");
  }

  std::string flow_scalar() {
    static const char* kScalars[] = {"1", "-2.5", "te", "a b", "'x, y'", "\"[z]\"", "null", "True", "-x", ".inf"};
    return kScalars[pick(std::size(kScalars))];
  }

  // Anchor names, and those whose node is complete (which aliases may name).
  int names = 0;
  std::vector<std::string> complete;

  std::string value() {
    if (!complete.empty() && chance(8)) return "*" + complete[pick(complete.size())];
    const std::string name = chance(10) ? "a" + std::to_string(names++) : "";
    const std::string text = chance(80) ? scalar() : flow(0);
    if (name.empty()) return text;
    complete.push_back(name);
    return "&" + name + " " + text;
  }
  std::string comment() { return chance(15) ? "  # note" : ""; }

  void noise(std::vector<std::string>& lines, int indent) {
    if (chance(5)) lines.emplace_back("");
    if (chance(5)) lines.push_back(std::string(static_cast<std::size_t>(pick(static_cast<std::size_t>(indent) + 3)), ' ') + "# c");
  }

  std::vector<std::string> mapping(int indent, int depth) {
    std::vector<std::string> lines;
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    const std::size_t n = 1 + pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      noise(lines, indent);
      const std::size_t kind = depth < 4 ? pick(4) : 0;
      const std::string head = pad + key() + ":";
      if (kind == 0) {
        lines.push_back(head + (chance(90) ? " " : "   ") + value() + comment());
        continue;
      }
      const std::string name = chance(10) ? "a" + std::to_string(names++) : "";
      lines.push_back(head + (name.empty() ? "" : " &" + name) + comment());
      const int child = kind == 3 ? indent : indent + 2 + 2 * static_cast<int>(pick(2));
      auto nested = kind == 1 ? mapping(child, depth + 1) : sequence(child, depth + 1);
      lines.insert(lines.end(), nested.begin(), nested.end());
      if (!name.empty()) complete.push_back(name);
    }
    return lines;
  }

  std::vector<std::string> sequence(int indent, int depth) {
    std::vector<std::string> lines;
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    const std::size_t n = 1 + pick(3);
    for (std::size_t i = 0; i < n; ++i) {
      noise(lines, indent);
      const std::size_t kind = depth < 4 ? pick(3) : 0;
      if (kind == 0) {
        lines.push_back(pad + "- " + value() + comment());
      } else if (kind == 1) {
        // a compact mapping: its first line starts after the dash
        auto nested = mapping(indent + 2, depth + 1);
        std::size_t first = 0;
        while (nested[first].find_first_not_of(' ') == std::string::npos || nested[first].find('#') == nested[first].find_first_not_of(' '))
          ++first;
        nested[first].replace(0, static_cast<std::size_t>(indent) + 2, pad + "- ");
        lines.insert(lines.end(), nested.begin() + static_cast<std::ptrdiff_t>(first), nested.end());
      } else {
        lines.push_back(pad + "-" + comment());
        auto nested = chance(50) ? mapping(indent + 2, depth + 1) : sequence(indent + 2, depth + 1);
        lines.insert(lines.end(), nested.begin(), nested.end());
      }
    }
    return lines;
  }

  std::string document() {
    names = 0;
    complete.clear();
    const auto lines = chance(85) ? mapping(0, 0) : sequence(0, 0);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    if (chance(10)) out.pop_back();
    return out;
  }

  std::string edit(std::string text) {
    static const char kBytes[] = " \n-:#'\"[]{},&*!|>?%.0aZ\t1";
    const std::size_t edits = 1 + pick(3);
    for (std::size_t k = 0; k < edits && !text.empty(); ++k) {
      const std::size_t at = pick(text.size());
      const char byte = kBytes[pick(sizeof kBytes - 1)];
      switch (pick(3)) {
        case 0: text.insert(at, 1, byte); break;
        case 1: text.erase(at, 1); break;
        default: text[at] = byte; break;
      }
    }
    return text;
  }
};

TEST(YamlSubset, RandomDocumentsAndEditsReadAsLibyamlReadsThem) {
  DocumentGenerator generator{std::mt19937(20240611)};
  std::size_t edited_read = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = generator.document();
    EXPECT_TRUE(check_against_events(text)) << "declined a document in the netlist style:\n" << text;
    for (int k = 0; k < 10; ++k) edited_read += check_against_events(generator.edit(text));
  }
  // The edits reach the subset's own decisions, not only its early refusals.
  EXPECT_GT(edited_read, 1000u);
}

// Schematic files and fuzz inputs: read identically, and the real netlist files by the fast reader.
TEST(YamlSubset, RealFilesReadAsLibyamlReadsThem) {
  std::vector<fs::path> files;
  for (const char* folder : {"tests/data", "tests/data/corpus"})
    for (auto& file : test::files_in(folder))
      if (file.extension() == ".yml" || file.extension() == ".yaml") files.push_back(file);
  for (const char* target : {"yaml", "netlist_yaml", "yaml_subset"}) {
    for (auto& file : test::seed_inputs(target)) files.push_back(file);
    for (auto& file : test::regression_inputs(target)) files.push_back(file);
  }
  ASSERT_GT(files.size(), 5u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const bool read = check_against_events(test::file_contents(file));
    if (file.filename() == "mzi.pic.yml" || file.filename() == "ring_chip.pic.yml") EXPECT_TRUE(read);
  }
}

}  // namespace
}  // namespace kavro::serde
