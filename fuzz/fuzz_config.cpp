// libFuzzer target: arbitrary bytes as a kavro.toml and as a pyproject.toml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/api/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A configuration that reads also merges: the merge must keep the file's values.
  for (const auto& config : {kavro::parse_kavro_toml(text), kavro::parse_pyproject_toml(text)}) {
    if (!config) continue;
    const kavro::LvsConfig merged = config->to_lvs_config({});
    if (config->tolerance && merged.tolerance_nm != *config->tolerance) __builtin_trap();
    if (config->short_layers && merged.short_layers != *config->short_layers) __builtin_trap();
  }
  return 0;
}
