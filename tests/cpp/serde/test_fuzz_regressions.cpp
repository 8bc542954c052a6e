// Replays what the YAML and JSON fuzz targets found (fuzz/regressions/<name>/) and their seeds
// (fuzz/seeds/<name>/) with the targets' own check: read; when that succeeds, the tree survives a
// write and a read unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "serde/serde.hpp"

namespace kavro::serde {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const std::string& name) {
  std::vector<fs::path> files;
  for (const char* kind : {"regressions", "seeds"}) {
    const fs::path dir = fs::path(KAVRO_SOURCE_DIR) / "fuzz" / kind / name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  }
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FuzzRegressions, Yaml) {
  const auto files = inputs("yaml");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto document = read_yaml(contents(file));
    if (!document) {
      EXPECT_FALSE(document.error().message.empty()) << file;
      continue;
    }
    const auto written = write_yaml(*document);
    ASSERT_TRUE(written.has_value()) << file;
    const auto again = read_yaml(*written);
    ASSERT_TRUE(again.has_value()) << file << ": " << to_string(again.error()) << "\n" << *written;
    EXPECT_TRUE(same_value(*document, *again)) << file << "\n" << *written;
  }
}

TEST(FuzzRegressions, Json) {
  const auto files = inputs("json");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    const auto document = read_json(contents(file));
    if (!document) {
      EXPECT_FALSE(document.error().message.empty()) << file;
      continue;
    }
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
