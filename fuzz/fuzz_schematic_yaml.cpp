// The schematic read straight from YAML into records against the reading through the document tree:
// on any input the direct reader declines, or it reads exactly the tree path's records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "schematic_yaml_direct.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kavro::fuzz::check_direct_schematic_yaml(text, [text](const char* what) {
    std::fprintf(stderr, "%s\n--- input ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
  });
  return 0;
}
