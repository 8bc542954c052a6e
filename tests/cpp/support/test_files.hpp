#pragma once
// Files of the source tree that tests read: data files, and the inputs a fuzz target's replay test
// runs (what the fuzzers found in fuzz/regressions/<target>/, and the seeds in fuzz/seeds/<target>/).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::test {

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& relative) {
  std::vector<std::filesystem::path> files;
  const auto dir = std::filesystem::path(KAVRO_SOURCE_DIR) / relative;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  return files;
}

inline std::vector<std::filesystem::path> regression_inputs(std::string_view target) {
  return files_in(std::filesystem::path("fuzz/regressions") / target);
}

inline std::vector<std::filesystem::path> seed_inputs(std::string_view target) {
  return files_in(std::filesystem::path("fuzz/seeds") / target);
}

inline std::string file_contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of the source tree, by its path relative to the top folder.
inline std::string source_file(std::string_view relative) {
  return file_contents(std::filesystem::path(KAVRO_SOURCE_DIR) / relative);
}

}  // namespace kavro::test
