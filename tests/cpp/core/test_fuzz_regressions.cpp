// Replays the inputs the fuzzers found (fuzz/regressions/<target>/) and the fuzz seeds through the
// GDSII reader, the layout model and the metadata parser: each must return, value or error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gds/layout.hpp"
#include "core/gds/metadata.hpp"
#include "../support/fuzz_inputs.hpp"

using namespace kavro;
using kavro::test::file_contents;
using kavro::test::files_in;
namespace fs = std::filesystem;

namespace {



// Everything the GDS fuzz target does; returns whether the layout loaded.
bool exercise_gds(const std::string& bytes) {
  auto library = read_gds_bytes(bytes);
  if (!library) {
    EXPECT_FALSE(display(library.error()).empty());
    return false;
  }
  for (const GdsStructure& s : library->structures) {
    std::size_t count = 0;
    for (const GdsElement& e : elements(s)) {
      ++count;
      for (const GdsPoint p : e.points) (void)p;
      for (const GdsProperty p : e.properties) (void)p.value.size();
    }
    EXPECT_EQ(count, s.element_count);
  }
  auto layout = GdsData::from_library(std::move(*library), std::uint64_t{1} << 16);
  if (!layout) return false;
  (void)layout->top_cell_name();
  (void)layout->component_ports();
  (void)layout->pin_equivalent_ports();
  return true;
}

void exercise_metadata(const std::string& bytes) {
  const auto ports = parse_ports_from_properties(bytes);
  ASSERT_TRUE(ports);
  for (const RawPort& p : *ports) EXPECT_FALSE(p.name.empty());
  for (const RawPin& p : parse_pins_from_properties(bytes)) EXPECT_FALSE(p.name.empty());
}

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
