// YAML reader: any input gives a tree or an error; a tree stays within the alias byte budget and
// survives a write and a read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "serde/serde.hpp"
#include "yaml_budget.hpp"

using namespace kavro::serde;

static void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- written ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = read_yaml(text);
  if (!document) {
    (void)to_string(document.error());
    return 0;
  }
  if (!kavro::fuzz::within_alias_budget(text, *document)) fail("aliases copied past the byte budget", text);
  const auto written = write_yaml(*document);
  if (!written) fail("write_yaml failed on a tree read from YAML", kavro::display(written.error()));
  const auto again = read_yaml(*written);
  if (!again) fail(("written YAML does not read back: " + to_string(again.error())).c_str(), *written);
  if (!same_value(*document, *again)) fail("YAML round trip changed the value", *written);
  // JSON has no NaN or infinities, so only the layout is exercised here.
  (void)write_json_pretty(*document);
  return 0;
}
