// libFuzzer target: lyrdb filtering on arbitrary text, and on documents the writer made from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rdb_exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::exercise_rdb_filter(std::string_view(reinterpret_cast<const char*>(data), size),
                                   [](const char*) { __builtin_trap(); });
  return 0;
}
