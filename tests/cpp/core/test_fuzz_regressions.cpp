// Replays the inputs the fuzzers found (fuzz/regressions/<target>/) and the fuzz seeds through the
// GDSII reader, the layout model and the metadata parser: each must return, value or error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/gds/layout.hpp"
#include "core/gds/metadata.hpp"

using namespace kavro;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> files_in(const std::string& relative) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KAVRO_SOURCE_DIR) / relative;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    exercise_gds(contents(file));
  }
  if (files.empty()) GTEST_SKIP() << "no GDS regression inputs";
}

TEST(FuzzRegressions, MetadataInputsReturn) {
  const auto files = files_in("fuzz/regressions/metadata");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    exercise_metadata(contents(file));
  }
  if (files.empty()) GTEST_SKIP() << "no metadata regression inputs";
}

TEST(FuzzRegressions, SeedsAreValidInputs) {
  const auto gds = files_in("fuzz/seeds/gds");
  EXPECT_FALSE(gds.empty());
  for (const fs::path& file : gds) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(exercise_gds(contents(file)));
  }
  for (const fs::path& file : files_in("fuzz/seeds/metadata")) {
    SCOPED_TRACE(file.string());
    exercise_metadata(contents(file));
    EXPECT_FALSE(parse_ports_from_properties(contents(file))->empty());
  }
}
