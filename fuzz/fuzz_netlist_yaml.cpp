// Schematic and extracted netlists read from YAML, written back and read again.
#include <cstdio>
#include <cstdlib>

#include "netlist_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro::fuzz::run(kavro::fuzz::Format::yaml, std::string_view(reinterpret_cast<const char*>(data), size),
                   [](const char* what) {
                     std::fprintf(stderr, "round trip failed: %s\n", what);
                     std::abort();
                   });
  return 0;
}
