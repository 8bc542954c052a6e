// libFuzzer target: arbitrary bytes as one cell's vantile metadata text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gds_exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::exercise_metadata(std::string_view(reinterpret_cast<const char*>(data), size),
                                 [](const char*) { __builtin_trap(); });
  return 0;
}
