// Replays what the YAML and JSON fuzz targets found (fuzz/regressions/<name>/) and their seeds
// (fuzz/seeds/<name>/) with the targets' own check: read; when that succeeds, the tree survives a
// write and a read unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "serde/serde.hpp"
#include "../../../fuzz/yaml_budget.hpp"
#include "../support/test_files.hpp"

namespace kavro::serde {
namespace {

namespace fs = std::filesystem;

// Regression inputs come first, then seeds. Both tests assert that this list is not empty, so a
// missing directory fails the test instead of passing with nothing checked.
std::vector<fs::path> inputs(std::string_view target) {
  auto files = test::regression_inputs(target);
  for (auto& seed : test::seed_inputs(target)) files.push_back(std::move(seed));
  return files;
}



// A read failure passes as long as it carries a message. A successful read must also pass the
// alias-budget check against the raw text, and then survive a write and a read with an equal tree.
TEST(FuzzRegressions, Yaml) {
  const auto files = inputs("yaml");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto document = read_yaml(test::file_contents(file));
    if (!document) {
      EXPECT_FALSE(document.error().message.empty()) << file;
      continue;
    }
    EXPECT_TRUE(fuzz::within_alias_budget(test::file_contents(file), *document)) << file;
    const auto written = write_yaml(*document);
    ASSERT_TRUE(written.has_value()) << file;
    const auto again = read_yaml(*written);
    ASSERT_TRUE(again.has_value()) << file << ": " << to_string(again.error()) << "\n" << *written;
    EXPECT_TRUE(same_value(*document, *again)) << file << "\n" << *written;
  }
}

// A tree read from JSON must survive three writers: pretty JSON, compact JSON and YAML.
TEST(FuzzRegressions, Json) {
  const auto files = inputs("json");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto document = read_json(test::file_contents(file));
    if (!document) {
      EXPECT_FALSE(document.error().message.empty()) << file;
      continue;
    }
    // Both strings are built from the same document before the loop starts, so each pass re-reads
    // one writer's output.
    for (const std::string& written : {write_json_pretty(*document), write_json_compact(*document)}) {
      const auto again = read_json(written);
      ASSERT_TRUE(again.has_value()) << file << ": " << to_string(again.error()) << "\n" << written;
      EXPECT_TRUE(same_value(*document, *again)) << file << "\n" << written;
    }
    const auto yaml = write_yaml(*document);
    ASSERT_TRUE(yaml.has_value()) << file;
    const auto from_yaml = read_yaml(*yaml);
    ASSERT_TRUE(from_yaml.has_value()) << file << ": " << to_string(from_yaml.error()) << "\n" << *yaml;
    EXPECT_TRUE(same_value(*document, *from_yaml)) << file << "\n" << *yaml;
  }
}

}  // namespace
}  // namespace kavro::serde
