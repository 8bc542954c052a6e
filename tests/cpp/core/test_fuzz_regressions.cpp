// Replays the inputs the fuzzers found (fuzz/regressions/<target>/) and the fuzz seeds through the
// GDSII reader, the layout model and the metadata parser: each must return, value or error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../fuzz/gds_exercise.hpp"
#include "../support/test_files.hpp"

using namespace kavro;
using kavro::test::file_contents;
using kavro::test::files_in;
namespace fs = std::filesystem;

namespace {

void report(const char* what) { ADD_FAILURE() << what; }

bool exercise_gds(const std::string& bytes) { return fuzz::exercise_gds(bytes, report); }
void exercise_metadata(const std::string& bytes) { fuzz::exercise_metadata(bytes, report); }

}  // namespace

TEST(FuzzRegressions, GdsInputsReturn) {
  const auto files = files_in("fuzz/regressions/gds");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    exercise_gds(file_contents(file));
  }
  if (files.empty()) GTEST_SKIP() << "no GDS regression inputs";
}

TEST(FuzzRegressions, MetadataInputsReturn) {
  const auto files = files_in("fuzz/regressions/metadata");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    exercise_metadata(file_contents(file));
  }
  if (files.empty()) GTEST_SKIP() << "no metadata regression inputs";
}

TEST(FuzzRegressions, SeedsAreValidInputs) {
  const auto gds = files_in("fuzz/seeds/gds");
  EXPECT_FALSE(gds.empty());
  for (const fs::path& file : gds) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(exercise_gds(file_contents(file)));
  }
  for (const fs::path& file : files_in("fuzz/seeds/metadata")) {
    SCOPED_TRACE(file.string());
    exercise_metadata(file_contents(file));
    EXPECT_FALSE(parse_ports_from_properties(file_contents(file))->empty());
  }
}
