/*
 * Turns command-line choices into a schema and a two-port removal filter, and turns a recursive
 * schematic netlist into one flat netlist, either directly or flattened and then simplified. A
 * filter of std::nullopt stands for "all", and the flattening functions report a size or hierarchy
 * failure through Result instead of building the netlist.
 */
#include "core/api/netlist_ops.hpp"

#include <type_traits>
#include <utility>

#include "netlist/flatten.hpp"
#include "schematic/io.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

// Only `text` is folded to lower case, so `lower` must already be all lower-case ASCII.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<SchemaChoice> parse_schema_choice(std::string_view name) {
  if (name == "keep") return SchemaChoice::Keep;
  if (name == "kavro") return SchemaChoice::Kavro;
  if (name == "plexmold" || name == "pm") return SchemaChoice::Plexmold;
  return std::nullopt;
}

TwoPortFilter two_port_filter_from_list(const std::vector<std::string>& names) {
  // A list holding "all" together with other names is taken literally, so "all" becomes just
  // another component name.
  if (names.size() == 1 && equals_ignoring_ascii_case(names.front(), "all")) return std::nullopt;
  return ComponentSet(names.begin(), names.end());
}

TwoPortFilter two_port_filter_from_text(std::string_view value) {
  if (equals_ignoring_ascii_case(value, "all")) return std::nullopt;
  ComponentSet names;
  while (true) {
    const std::size_t comma = value.find(',');
    // Pieces go into a set, so "a, b,a" gives {"a", "b"}, and " a,,b" gives {"a", "", "b"}.
    names.emplace(serde::trim_white_space(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return names;
}

Result<ExtractedNetlist> reduce_to_flat(pm::RecursiveNetlist netlists, std::uint64_t max_instances) {
  if (netlists.empty()) return ExtractedNetlist{};
  // A lone circuit skips flattening but is still checked against the instance limit first.
  if (netlists.size() == 1) {
    if (auto checked = check_conversion_size(netlists.begin()->second, netlists.begin()->first, max_instances);
        !checked)
      return std::unexpected(std::move(checked.error()));
    return to_extracted_netlist(std::move(netlists.begin().value()));
  }
  // The top circuit is the first key in the map's iteration order.
  return flatten_recursive(netlists, netlists.begin()->first, max_instances);
}

Result<pm::Netlist> flatten_and_simplify(const pm::RecursiveNetlist& netlists, std::string_view top,
                                         const TwoPortFilter& filter, std::uint64_t max_instances) {
  auto flat = flatten_recursive(netlists, top, max_instances);
  if (!flat) return std::unexpected(std::move(flat.error()));
  pm::Netlist netlist = to_pm_netlist(std::move(*flat));
  // Settings are copied back from the unflattened circuits after conversion, and this step needs
  // `top` to find them.
  patch_settings(netlist.instances, netlists, top);
  return simplify_pm_netlist(netlist, filter);
}

serde::Node to_node(const SimplifiedNetlist& netlist) {
  return std::visit(
      [](const auto& value) -> serde::Node {
        // ExtractedNetlist is written in the kavro schema, and both pm alternatives are written by
        // the pm::to_node overloads.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, ExtractedNetlist>) {
          return kavro::to_node(value);
        } else {
          return pm::to_node(value);
        }
      },
      netlist);
}

}  // namespace kavro
