// libFuzzer target: the command-line grammar and the LVS option readers on arbitrary arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::exercise_cli(std::string_view(reinterpret_cast<const char*>(data), size),
                            [](const char*) { __builtin_trap(); });
  return 0;
}
