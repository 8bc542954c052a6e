/*
 * Runs the optional checks beyond connectivity on an extraction. check_instance_settings walks the
 * extraction's instance-to-cell list and converts each cell's recorded settings once, through a
 * per-run cache. It then finds the schematic's settings for the same flat name by walking the
 * circuit hierarchy, and reports each setting whose two values disagree. check_joined_ports takes
 * each extracted net with its two raw ports, derives their port facts at the layout's database
 * unit, and reports the first mismatch that connection_mismatch finds.
 */
#include "core/lvs/parameter_checks.hpp"

#include <unordered_map>
#include <utility>

#include "base/hierarchical_name.hpp"
#include "base/interrupt.hpp"
#include "core/extract/extractor.hpp"
#include "core/lvs/instance_mapping.hpp"
#include "core/lvs/setting_values.hpp"

namespace kavro {
namespace {

// Each cell's recorded settings in the schematic's terms, converted when first asked for.
class CellSettings {
 public:
  explicit CellSettings(const LayoutParameters& parameters) : parameters_(parameters) {}

  // Null when the cell records no settings.
  const pm::JsonObject* of(std::string_view cell) {
    // Placements of one cell come in runs.
    if (cell.data() == last_cell_.data() && cell.size() == last_cell_.size()) return last_;
    // The shortcut compares the view's address, not its text: an equal name held at another
    // address only falls through to the map lookup, which gives the same answer.
    last_cell_ = cell;
    // A cell seen for the first time gets an empty entry, so a cell without settings is remembered
    // too and not searched again.
    auto [it, added] = converted_.try_emplace(cell);
    if (added) {
      const auto found = parameters_.cells.find(cell);
      if (found != parameters_.cells.end() && !found->second.settings.empty()) {
        pm::JsonObject settings;
        for (const VariantEntry& entry : found->second.settings) {
          // Keys that do not convert to a JSON string are dropped; for a repeated key, the last
          // value wins.
          pm::JsonValue key = to_json_value(entry.key);
          auto* text = std::get_if<std::string>(&key.value);
          if (text) settings.insert_or_assign(std::move(*text), to_json_value(entry.value));
        }
        it->second = std::move(settings);
      }
    }
    // The pointer stays valid as the map grows, because an unordered_map never moves its elements
    // on rehash.
    last_ = it->second ? &*it->second : nullptr;
    return last_;
  }

 private:
  const LayoutParameters& parameters_;
  // Keyed by the caller's views, so the strings they point into must outlive this object.
  std::unordered_map<std::string_view, std::optional<pm::JsonObject>> converted_;
  std::string_view last_cell_;
  const pm::JsonObject* last_ = nullptr;
};

}  // namespace

const pm::JsonMap* schematic_instance_settings(const pm::RecursiveNetlist& netlists, const pm::Netlist& top,
                                               std::string_view flat_name) {
  const pm::Netlist* circuit = &top;
  std::string_view name = flat_name;
  // Bounded by the name's levels: each step takes one off.
  for (;;) {
    // For "mzi1~cp1", the first step finds mzi1 in `top` and moves into its component's circuit,
    // where cp1 is then looked up as the last level.
    const auto [first, rest] = split_first_level(name);
    const auto instance = circuit->instances.find(first);
    if (rest) {
      if (instance == circuit->instances.end()) return nullptr;
      const auto sub = netlists.find(instance->second.component);
      if (sub == netlists.end()) return nullptr;
      circuit = &sub->second;
      name = *rest;
      continue;
    }
    if (instance != circuit->instances.end()) return &instance->second.settings;
    // An element of an array: the array's settings.
    const auto base = parse_array_base(first);
    if (!base) return nullptr;
    // For "pads<1.0>" the base is pads, and only an instance marked as an array answers for its
    // elements.
    const auto array = circuit->instances.find(base->first);
    if (array == circuit->instances.end() || !array->second.array) return nullptr;
    return &array->second.settings;
  }
}

std::vector<SettingError> check_instance_settings(const pm::RecursiveNetlist& netlists, std::string_view top_circuit,
                                                  const ExtractedNetlist& schematic, const ExtractionResult& extraction,
                                                  const LayoutParameters& parameters, double relative_tolerance) {
  std::vector<SettingError> errors;
  const auto top = netlists.find(top_circuit);
  if (top == netlists.end()) return errors;
  CellSettings cells(parameters);
  for (const auto& [name, cell] : extraction.instance_cells) {
    poll_interrupt();
    const pm::JsonObject* layout = cells.of(cell);
    // Instances of cells without settings are skipped before either netlist lookup.
    if (!layout) continue;
    const auto wanted = schematic.instances.find(name);
    const auto placed = extraction.netlist.instances.find(name);
    // A component mismatch is an instance error already: its settings are another component's.
    if (wanted == schematic.instances.end() || placed == extraction.netlist.instances.end() ||
        wanted->second != placed->second)
      continue;
    const pm::JsonMap* settings = schematic_instance_settings(netlists, top->second, name);
    if (!settings) continue;
    for (const auto& [setting, value] : *settings) {
      const auto recorded = layout->find(setting);
      // A setting the cell does not record is not compared, so a cell recording fewer settings
      // than the schematic gives raises no error for the rest.
      if (recorded == layout->end() || setting_values_agree(value, recorded->second, relative_tolerance)) continue;
      errors.push_back(SettingError{name, setting, value, recorded->second});
    }
  }
  return errors;
}

std::optional<ConnectionErrorKind> connection_mismatch(const PortFacts& a, const PortFacts& b,
                                                       std::int64_t tolerance_nm) {
  // Type is tested first: a type mismatch hides any width or cross-section difference of the same
  // pair.
  if (a.port_type && b.port_type && *a.port_type != *b.port_type) return ConnectionErrorKind::PortTypeMismatch;
  if (a.width && b.width) {
    const std::int64_t difference = to_nm(*a.width - *b.width);
    // Both signs are tested, so the order of a and b does not matter; a difference of exactly
    // tolerance_nm passes.
    if (difference > tolerance_nm || difference < -tolerance_nm) return ConnectionErrorKind::WidthMismatch;
  }
  if (a.cross_section && b.cross_section && *a.cross_section != *b.cross_section)
    return ConnectionErrorKind::CrossSectionMismatch;
  return std::nullopt;
}

std::vector<ConnectionError> check_joined_ports(const ExtractionResult& extraction, std::int64_t tolerance_nm) {
  std::vector<ConnectionError> errors;
  const auto& nets = extraction.netlist.nets;
  // Only indices present in both lists are checked.
  const std::size_t count = std::min(nets.size(), extraction.net_raw_ports.size());
  const double dbu_um = extraction.gds.dbu_um;
  for (std::size_t i = 0; i < count; ++i) {
    // Entry i holds the raw ports of net i, whose p1 and p2 name them in the error.
    const auto& [raw_a, raw_b] = extraction.net_raw_ports[i];
    const PortFacts a = port_facts(*raw_a, dbu_um);
    const PortFacts b = port_facts(*raw_b, dbu_um);
    if (const auto kind = connection_mismatch(a, b, tolerance_nm))
      errors.push_back(ConnectionError{*kind, nets[i].p1, nets[i].p2, a, b});
  }
  return errors;
}

}  // namespace kavro
