// Replays the fuzz seeds and every input the netlist fuzzers found (fuzz/regressions/netlist_*/)
// through the same read / write / read-back checks the fuzz targets make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../../fuzz/netlist_round_trip.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> files_in(const std::string& relative) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KAVRO_SOURCE_DIR) / relative;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(kavro::fuzz::Format format, const std::vector<std::string>& folders) {
  std::size_t replayed = 0;
  for (const auto& folder : folders) {
    for (const auto& path : files_in(folder)) {
      SCOPED_TRACE(path.string());
      kavro::fuzz::run(format, contents(path), [](const char* what) { ADD_FAILURE() << what; });
      ++replayed;
    }
  }
  // The seeds are committed, so an empty replay means the folders moved.
  EXPECT_GT(replayed, 0u);
}

}  // namespace

TEST(NetlistFuzzRegressions, Yaml) {
  replay(kavro::fuzz::Format::yaml, {"fuzz/seeds/netlist_yaml", "fuzz/regressions/netlist_yaml", "tests/data"});
}

TEST(NetlistFuzzRegressions, Json) {
  replay(kavro::fuzz::Format::json, {"fuzz/seeds/netlist_json", "fuzz/regressions/netlist_json"});
}
