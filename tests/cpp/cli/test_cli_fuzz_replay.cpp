// Replays the command-line fuzz seeds and every input the fuzzer found (fuzz/regressions/cli/)
// through the grammar and the LVS option readers, with the fuzzer's checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../../fuzz/cli_exercise.hpp"
#include "../support/test_files.hpp"

namespace {

void replay(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    kavro::fuzz::exercise_cli(kavro::test::file_contents(file), [](const char* what) { ADD_FAILURE() << what; });
  }
}

TEST(CliFuzzReplay, SeedsAndFindings) {
  const auto seeds = kavro::test::seed_inputs("cli");
  ASSERT_FALSE(seeds.empty());
  replay(seeds);
  replay(kavro::test::regression_inputs("cli"));
}

}  // namespace
