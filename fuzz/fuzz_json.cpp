// JSON reader: any input gives a tree or an error; a tree survives a write and a read unchanged,
// in both JSON layouts and through YAML.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "serde/serde.hpp"

using namespace kavro::serde;

static void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- written ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = read_json(text);
  if (!document) {
    (void)to_string(document.error());
    return 0;
  }
  for (const std::string& written : {write_json_pretty(*document), write_json_compact(*document)}) {
    const auto again = read_json(written);
    if (!again) fail(("written JSON does not read back: " + to_string(again.error())).c_str(), written);
    if (!same_value(*document, *again)) fail("JSON round trip changed the value", written);
  }
  const auto yaml = write_yaml(*document);
  if (!yaml) fail("write_yaml failed on a tree read from JSON", yaml.error());
  const auto from_yaml = read_yaml(*yaml);
  if (!from_yaml) fail(("written YAML does not read back: " + to_string(from_yaml.error())).c_str(), *yaml);
  if (!same_value(*document, *from_yaml)) fail("JSON to YAML round trip changed the value", *yaml);
  return 0;
}
