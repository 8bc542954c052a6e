// KLayout's variant text as the layout library writes cell settings and info: every value kind, the
// failures, and every settings and info entry of the real designs in tests/data/corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gds/cell_parameters.hpp"
#include "core/gds/gds_reader.hpp"
#include "core/gds/variant_text.hpp"

namespace kavro {
namespace {

// V moves any value kind into a VariantValue. text converts to std::string first, so string cases
// never hand a raw const char* to the variant.
VariantValue V(auto value) { return VariantValue{std::move(value)}; }
VariantValue text(const char* value) { return VariantValue{std::string(value)}; }

TEST(VariantText, EveryKindOfValue) {
  struct Case {
    std::string input;
    VariantValue expected;
  };
  const std::vector<Case> cases = {
      {"nil", V(VariantNil{})},
      {"true", V(true)},
      {"false", V(false)},
      {"#2", V(std::int64_t{2})},
      {"#-7", V(std::int64_t{-7})},
      {"#l5", V(std::int64_t{5})},
      {"#u18446744073709551615", V(std::uint64_t{18446744073709551615u})},
      {"#lu3", V(std::uint64_t{3})},
      {"##0.25", V(0.25)},
      {"##90", V(90.0)},
      {"##-1.5e-05", V(-1.5e-05)},
      {"'strip'", text("strip")},
      {"''", text("")},
      {R"('it\'s \\ a\nline\101')", text("it's \\ a\nlineA")},
      {"\"double\"", text("double")},
      {"()", V(VariantList{})},
      {"(#1,'a',nil)", V(VariantList{V(std::int64_t{1}), text("a"), V(VariantNil{})})},
      {"{}", V(VariantMap{})},
      {"{'b'=>##1,'a'=>(#1,#2)}",
       V(VariantMap{{text("b"), V(1.0)}, {text("a"), V(VariantList{V(std::int64_t{1}), V(std::int64_t{2})})}})},
      {" { 'k' => { 'inner' => true } } ", V(VariantMap{{text("k"), V(VariantMap{{text("inner"), V(true)}})}})},
      {"[dcplxtrans:r30 *1 5,1.33974596216]", V(VariantObject{"dcplxtrans", "r30 *1 5,1.33974596216"})},
  };
  // ASSERT_TRUE here ends the whole test at the first input that fails to parse. SCOPED_TRACE
  // names that input in the report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_variant_text(c.input);
    ASSERT_TRUE(parsed) << display(parsed.error());
    EXPECT_EQ(*parsed, c.expected);
  }
  // NaN is checked on its own because NaN never compares equal to itself, so an EXPECT_EQ against
  // a table entry would always fail.
  auto nan = parse_variant_text("##nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(std::get<double>(nan->value)));
}

// The column is the 1-based position where reading stopped. "'open" fails at column 6, one past
// its last character. "(#1 #2)" fails at column 5, the second '#'. Integer errors point at the
// first character after '#': in "{'a'=>#1;}", column 8 is the '1' of "1;".
TEST(VariantText, FailuresSayWhereReadingStopped) {
  struct Case {
    std::string input;
    std::string message;
    std::uint64_t column;
  };
  const std::vector<Case> cases = {
      {"", "a value is missing", 1},
      {"'open", "unterminated quoted text", 6},
      {"#1.5", "not an integer that fits 64 bits", 2},
      {"#99999999999999999999", "not an integer that fits 64 bits", 2},
      {"##x", "not a real number", 3},
      {"(#1 #2)", "expected ',' or ')' in a list", 5},
      {"{'a' #1}", "expected '=>' after a key", 6},
      {"{'a'=>#1 #2}", "expected ',' or '}' in a map", 10},
      {"{'a'=>#1;}", "not an integer that fits 64 bits", 8},
      {"[nocolon]", "expected 'type:' in an object", 2},
      {"[a:b", "unterminated object", 2},
      {"nil nil", "unexpected text after the value", 5},
      {"maybe", "not a value", 1},
      {std::string(150, '(') + std::string(150, ')'), "values nested more than 100 levels deep", 102},
  };
  // The nesting case fails at column 102, inside the run of 150 opening brackets, so the depth
  // limit trips before any closing bracket is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_variant_text(c.input);
    ASSERT_FALSE(parsed);
    // The error is one of several kinds. get_if checks that a text failure comes back as
    // ParseError and not as another alternative.
    const auto* error = std::get_if<ParseError>(&parsed.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->mark.line, 1u);
    EXPECT_EQ(error->mark.column, c.column);
  }
}

// Every settings and info entry the real designs carry reads as a map with text keys.
TEST(VariantText, EverySettingsAndInfoEntryOfTheCorpusReads) {
  // KAVRO_SOURCE_DIR is a compile-time path to the source root. directory_iterator gives files in
  // no set order, so SCOPED_TRACE names each file in failures.
  const std::filesystem::path corpus = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/data/corpus";
  std::size_t maps = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    if (file.path().extension() != ".gds") continue;
    SCOPED_TRACE(file.path().filename().string());
    auto library = read_gds(file.path().string());
    ASSERT_TRUE(library) << display(library.error());
    const LayoutParameters parameters = read_cell_parameters(*library);
    // Any warning raised while reading a design's cell parameters fails that file, not just a hard
    // read error.
    EXPECT_EQ(parameters.warnings, std::vector<std::string>{});
    for (const auto& [cell, values] : parameters.cells) {
      // Every cell carries both a settings map and an info map, and both must have text keys. Only
      // the non-empty maps are counted.
      for (const VariantMap* map : {&values.settings, &values.info}) {
        maps += map->empty() ? 0 : 1;
        for (const VariantEntry& entry : *map) EXPECT_TRUE(std::holds_alternative<std::string>(entry.key.value));
      }
    }
  }
  // Without this floor, an empty corpus directory or maps that read as empty would pass the loop
  // with nothing checked.
  EXPECT_GT(maps, 50u);
}

}  // namespace
}  // namespace kavro
