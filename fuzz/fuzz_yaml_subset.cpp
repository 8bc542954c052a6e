// The fast YAML reader against libyaml: on any input it declines, or it reads exactly what libyaml
// reads (value and marks).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "serde/serde.hpp"
#include "serde/yaml_subset.hpp"

using namespace kavro::serde;

static void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- input ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto subset = read_yaml_subset(text);
  if (!subset) return 0;
  const auto events = read_yaml_events(text);
  if (!events) fail(("the fast reader read what libyaml refuses: " + to_string(events.error())).c_str(), text);
  if (!same_document(*subset, *events)) fail("the fast reader and libyaml read different documents", text);
  return 0;
}
