// JSON reader: any input gives a tree or an error; every mark points at the first byte of its token;
// a tree survives a write and a read unchanged, in both JSON layouts and through YAML; and the
// reader agrees with nlohmann/json (read through its SAX interface, which keeps key order and
// repeats) on what is JSON and on its value.
//
// Where the two may differ, by design: our reader refuses NUL bytes anywhere (nlohmann takes one for
// the end of the input) and documents nested deeper than max_depth (nlohmann has no limit). Error
// messages are ours alone and are not compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "serde/serde.hpp"

using namespace kavro::serde;

static void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// nlohmann's events into our tree, numbers mapped as our reader maps them (marks stay empty).
struct Oracle {
  Node root;
  std::vector<Node*> open;

  Node& add() {
    if (open.empty()) return root;
    if (auto* sequence = std::get_if<Sequence>(&open.back()->value)) return sequence->emplace_back();
    return std::get<Mapping>(open.back()->value).back().value;
  }
  bool null() { return add(), true; }
  bool boolean(bool v) { return add().value = v, true; }
  bool number_integer(std::int64_t v) { return add().value = v, true; }
  bool number_unsigned(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) add().value = static_cast<std::int64_t>(v);
    else add().value = v;
    return true;
  }
  bool number_float(double v, const std::string&) { return add().value = v, true; }
  bool string(std::string& v) { return add().value = std::move(v), true; }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    Node& node = add();
    node.value = Mapping{};
    open.push_back(&node);
    return true;
  }
  bool key(std::string& k) {
    std::get<Mapping>(open.back()->value).push_back(Member{std::move(k), Node{}, Mark{}});
    return true;
  }
  bool end_object() { return open.pop_back(), true; }
  bool start_array(std::size_t) {
    Node& node = add();
    node.value = Sequence{};
    open.push_back(&node);
    return true;
  }
  bool end_array() { return open.pop_back(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The byte offset of a mark (npos when no offset has it): columns count characters (bytes that are
// not UTF-8 continuation bytes) after the line start; a leading BOM takes no column.
static std::size_t offset_of(std::string_view text, Mark mark) {
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::uint64_t line = 1, column = 1;
  for (; i < text.size(); ++i) {
    if (line == mark.line && column == mark.column) return i;
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return line == mark.line && column == mark.column ? i : std::string_view::npos;
}

// The first byte of every node's and key's token is where its mark says.
static void check_marks(std::string_view text, const Node& root) {
  std::vector<const Node*> todo{&root};
  const auto at = [&](Mark mark, std::string_view first, const char* what) {
    const std::size_t offset = offset_of(text, mark);
    if (offset >= text.size() || first.find(text[offset]) == std::string_view::npos) fail(what, text);
  };
  while (!todo.empty()) {
    const Node& node = *todo.back();
    todo.pop_back();
    switch (node.value.index()) {
      case 0: at(node.mark, "n", "mark of null"); break;
      case 1: at(node.mark, "tf", "mark of a boolean"); break;
      case 2: case 3: case 4: at(node.mark, "-0123456789", "mark of a number"); break;
      case 5: at(node.mark, "\"", "mark of a string"); break;
      case 6:
        at(node.mark, "[", "mark of a sequence");
        for (const Node& item : std::get<Sequence>(node.value)) todo.push_back(&item);
        break;
      default:
        at(node.mark, "{", "mark of a mapping");
        for (const Member& member : std::get<Mapping>(node.value)) {
          at(member.key_mark, "\"", "mark of a key");
          todo.push_back(&member.value);
        }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = read_json(text);

  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (has_nul && document) fail("a text with a NUL byte was read", text);
  if (!has_nul) {
    Oracle oracle;
    const bool accepted = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &oracle);
    if (document && !accepted) fail("read a text that nlohmann refuses", text);
    if (!document && accepted && document.error().message != "recursion limit exceeded")
      fail(("refused a text that nlohmann reads: " + to_string(document.error())).c_str(), text);
    if (document && accepted && !same_value(*document, oracle.root)) fail("value differs from nlohmann's", text);
  }

  if (!document) {
    const kavro::ParseError& error = document.error();
    if (error.message.empty()) fail("error without a message", text);
    if (offset_of(text, error.mark) == std::string_view::npos) fail("error mark outside the text", text);
    return 0;
  }
  check_marks(text, *document);

  for (const std::string& written : {write_json_pretty(*document), write_json_compact(*document)}) {
    const auto again = read_json(written);
    if (!again) fail(("written JSON does not read back: " + to_string(again.error())).c_str(), written);
    if (!same_value(*document, *again)) fail("JSON round trip changed the value", written);
  }
  const auto yaml = write_yaml(*document);
  if (!yaml) fail("write_yaml failed on a tree read from JSON", kavro::display(yaml.error()));
  const auto from_yaml = read_yaml(*yaml);
  if (!from_yaml) fail(("written YAML does not read back: " + to_string(from_yaml.error())).c_str(), *yaml);
  if (!same_value(*document, *from_yaml)) fail("JSON to YAML round trip changed the value", *yaml);
  return 0;
}
