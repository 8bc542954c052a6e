#include "core/api/netlist_ops.hpp"

#include <type_traits>
#include <utility>

#include "netlist/flatten.hpp"
#include "schematic/io.hpp"
#include "serde/serde.hpp"

namespace kavro {

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

const char kFormatError[] = "format must be 'yaml' or 'json'";
const char kSchemaError[] = "output_format must be 'keep', 'kavro', 'plexmold', or 'pm'";

// The format is looked at only once the work is done: a reading error wins over a bad format.
std::expected<std::string, std::string> write_as(const serde::Node& document, std::string_view format) {
  auto output_format = parse_output_format(format);
  if (!output_format) return std::unexpected(std::string(kFormatError));
  return write_document(document, *output_format);
}

std::string parse_failure(const serde::ReadError& error) { return "Failed to parse netlist JSON: " + serde::to_string(error); }

// A flat netlist object (its first key a netlist section) is one circuit; any other object maps
// circuit names to netlists.
std::expected<pm::RecursiveNetlist, std::string> schematic_from_node(serde::Node&& node) {
  if (!pm::is_flat_netlist_node(node)) {
    auto netlists = pm::recursive_netlist_from_node(std::move(node));
    if (!netlists) return std::unexpected(parse_failure(netlists.error()));
    return std::move(*netlists);
  }
  auto netlist = pm::netlist_from_node(std::move(node));
  if (!netlist) return std::unexpected(parse_failure(netlist.error()));
  pm::RecursiveNetlist netlists;
  netlists.insert_or_assign(std::string(pm::kFlatNetlistName), std::move(*netlist));
  return netlists;
}

// Whether the document reads as an extracted netlist, without consuming it: the record reader
// looks only at the keys "instances", "nets" and "ports" of a map (or at the positional form, a
// short sequence), so only those are copied for the trial, not the whole document.
bool reads_as_extracted_netlist(const serde::Node& document) {
  serde::Node trial{serde::Null{}, document.mark};
  if (const auto* mapping = std::get_if<serde::Mapping>(&document.value)) {
    serde::Mapping fields;
    for (const auto& member : *mapping)
      if (member.key == "instances" || member.key == "nets" || member.key == "ports") fields.push_back(member);
    trial.value = std::move(fields);
  } else if (const auto* sequence = std::get_if<serde::Sequence>(&document.value); sequence && sequence->size() <= 3) {
    trial.value = *sequence;
  } else if (sequence) {
    trial.value = serde::Sequence(sequence->size());  // too long: refused on its length alone
  } else {
    trial = document;  // a scalar: refused on its type
  }
  return extracted_netlist_from_node(std::move(trial)).has_value();
}

// Parses the JSON text once and reads the schematic from it. The document tree goes before this
// returns, so its memory is free again for the work that follows. `reads_as_extracted`, when
// given, receives whether the text would read as an extracted netlist.
std::expected<pm::RecursiveNetlist, std::string> read_schematic_text(std::string_view json, bool* reads_as_extracted) {
  auto document = serde::read_json(json);
  if (reads_as_extracted) *reads_as_extracted = document && reads_as_extracted_netlist(*document);
  if (!document) return std::unexpected(parse_failure(document.error()));
  return schematic_from_node(std::move(*document));
}

Result<SimplifiedNetlist> simplify_schematic(pm::RecursiveNetlist netlists, SchemaChoice schema,
                                             const TwoPortFilter& filter, bool flatten, std::uint64_t max_instances) {
  if (schema == SchemaChoice::Kavro) {
    // Several circuits are flattened whether or not flattening was asked for: the kavro schema is flat.
    auto flat = reduce_to_flat(std::move(netlists), max_instances);
    if (!flat) return std::unexpected(std::move(flat.error()));
    return SimplifiedNetlist(simplify_netlist(*flat, filter));
  }
  if (netlists.size() >= 2 && flatten) {
    auto simplified = flatten_and_simplify(netlists, netlists.begin()->first, filter, max_instances);
    if (!simplified) return std::unexpected(std::move(simplified.error()));
    return SimplifiedNetlist(std::move(*simplified));
  }
  for (const auto& [name, netlist] : netlists)
    if (auto checked = check_schematic_size(netlist, name, max_instances); !checked)
      return std::unexpected(std::move(checked.error()));
  if (netlists.size() < 2) {
    const pm::Netlist only = netlists.empty() ? pm::Netlist{} : std::move(netlists.begin().value());
    return SimplifiedNetlist(simplify_pm_netlist(only, filter));
  }
  return SimplifiedNetlist(simplify_recursive_netlist(netlists, filter));
}

}  // namespace

std::optional<SchemaChoice> parse_schema_choice(std::string_view name) {
  if (name == "keep") return SchemaChoice::Keep;
  if (name == "kavro") return SchemaChoice::Kavro;
  if (name == "plexmold" || name == "pm") return SchemaChoice::Plexmold;
  return std::nullopt;
}

TwoPortFilter two_port_filter_from_list(const std::vector<std::string>& names) {
  if (names.size() == 1 && equals_ignoring_ascii_case(names.front(), "all")) return std::nullopt;
  return ComponentSet(names.begin(), names.end());
}

TwoPortFilter two_port_filter_from_text(std::string_view value) {
  if (equals_ignoring_ascii_case(value, "all")) return std::nullopt;
  ComponentSet names;
  while (true) {
    const std::size_t comma = value.find(',');
    names.emplace(trim_ascii(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return names;
}

Result<ExtractedNetlist> reduce_to_flat(pm::RecursiveNetlist netlists, std::uint64_t max_instances) {
  if (netlists.empty()) return ExtractedNetlist{};
  if (netlists.size() == 1) {
    if (auto checked = check_schematic_size(netlists.begin()->second, netlists.begin()->first, max_instances);
        !checked)
      return std::unexpected(std::move(checked.error()));
    return to_extracted_netlist(std::move(netlists.begin().value()));
  }
  return flatten_schematic(netlists, netlists.begin()->first, max_instances);
}

Result<pm::Netlist> flatten_and_simplify(const pm::RecursiveNetlist& netlists, std::string_view top,
                                         const TwoPortFilter& filter, std::uint64_t max_instances) {
  auto flat = flatten_schematic(netlists, top, max_instances);
  if (!flat) return std::unexpected(std::move(flat.error()));
  pm::Netlist netlist = to_pm_netlist(std::move(*flat));
  patch_settings(netlist.instances, netlists, top);
  return simplify_pm_netlist(netlist, filter);
}

serde::Node to_node(const SimplifiedNetlist& netlist) {
  return std::visit(
      [](const auto& value) -> serde::Node {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, ExtractedNetlist>) {
          return kavro::to_node(value);
        } else {
          return pm::to_node(value);
        }
      },
      netlist);
}

std::expected<std::string, std::string> convert_json_text(std::string_view json, std::string_view format,
                                                          std::uint64_t max_instances) {
  serde::Node document;
  {
    auto netlists = read_schematic_text(json, nullptr);
    if (!netlists) return std::unexpected(std::move(netlists.error()));
    auto flat = reduce_to_flat(std::move(*netlists), max_instances);
    if (!flat) return std::unexpected(display(flat.error()));
    document = to_node(*flat);
  }  // only the document to write stays
  return write_as(document, format);
}

std::expected<std::string, std::string> simplify_json_text(std::string_view json,
                                                           const std::vector<std::string>& remove_twoports,
                                                           std::string_view format, std::string_view output_format,
                                                           bool flatten, std::uint64_t max_instances) {
  const TwoPortFilter filter = two_port_filter_from_list(remove_twoports);
  auto schema = parse_schema_choice(output_format);
  if (!schema) return std::unexpected(std::string(kSchemaError));
  serde::Node document;
  {
    bool reads_as_extracted = false;
    auto netlists = read_schematic_text(json, *schema == SchemaChoice::Keep ? &reads_as_extracted : nullptr);
    if (*schema == SchemaChoice::Keep) schema = reads_as_extracted ? SchemaChoice::Kavro : SchemaChoice::Plexmold;
    if (!netlists) return std::unexpected(std::move(netlists.error()));
    auto simplified = simplify_schematic(std::move(*netlists), *schema, filter, flatten, max_instances);
    if (!simplified) return std::unexpected(display(simplified.error()));
    document = to_node(*simplified);
  }  // only the document to write stays
  return write_as(document, format);
}

std::expected<std::string, std::string> load_schematics_json_text(const std::vector<SchematicEntry>& entries,
                                                                  std::uint64_t max_instances) {
  serde::Node document;
  {
    auto netlists = load_schematics(entries, max_instances);
    if (!netlists) return std::unexpected("Failed to load schematics: " + display(netlists.error()));
    document = pm::to_node(*netlists);
  }  // only the document to write stays
  return serde::write_json_compact(document);
}

}  // namespace kavro
