// libFuzzer target: arbitrary bytes through the GDSII reader and the layout model.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gds_exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::exercise_gds(std::string_view(reinterpret_cast<const char*>(data), size),
                            [](const char*) { __builtin_trap(); });
  return 0;
}
