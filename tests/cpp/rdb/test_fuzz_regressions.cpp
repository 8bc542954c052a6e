// Replays the lyrdb filter fuzz target's kept inputs and seeds through the same checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../../fuzz/rdb_exercise.hpp"
#include "../support/test_files.hpp"

namespace {

void report(const char* what) { ADD_FAILURE() << what; }

}  // namespace

TEST(RdbFuzzRegressions, InputsKeepTheFilterPromises) {
  auto files = kavro::test::regression_inputs("rdb_filter");
  const auto seeds = kavro::test::seed_inputs("rdb_filter");
  EXPECT_FALSE(seeds.empty());
  files.insert(files.end(), seeds.begin(), seeds.end());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    kavro::fuzz::exercise_rdb_filter(kavro::test::file_contents(file), report);
  }
}
