// Replays the fuzz seeds and every input the netlist fuzzers found (fuzz/regressions/netlist_*/)
// through the same read / write / read-back checks the fuzz targets make.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../fuzz/netlist_round_trip.hpp"
#include "../support/test_files.hpp"

namespace fs = std::filesystem;

namespace {



void replay(kavro::fuzz::Format format, const std::vector<std::string>& folders) {
  std::size_t replayed = 0;
  for (const auto& folder : folders) {
    for (const auto& path : kavro::test::files_in(folder)) {
      SCOPED_TRACE(path.string());
      kavro::fuzz::run(format, kavro::test::file_contents(path), [](const char* what) { ADD_FAILURE() << what; });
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
