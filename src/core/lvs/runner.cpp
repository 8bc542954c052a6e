#include "core/lvs/runner.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/cell_name.hpp"
#include "core/gds/layout.hpp"
#include "base/interrupt.hpp"
#include "base/stage_profile.hpp"
#include "core/lvs/compare.hpp"
#include "core/lvs/instance_mapping.hpp"
#include "core/lvs/level_mapping.hpp"
#include "core/lvs/parameter_checks.hpp"
#include "core/gds/cell_parameters.hpp"
#include "core/lvs/refine.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "core/extract/extractor.hpp"
#include "core/shorts/detect.hpp"
#include "netlist/flatten.hpp"
#include "core/shorts/equivalent_ports.hpp"

namespace kavro {
namespace {

bool detects_shorts(const LvsConfig& config) {
  return !config.short_layers.empty() || !config.connected_layers.empty();
}

// Configured or derived groups, then the layout's pin groups of every component they leave out
// (two pin groups of one component are both kept).
EquivalentPortGroups equivalent_port_groups(const LvsConfig& config, const ExtractionResult& extraction) {
  EquivalentPortGroups groups;
  if (const auto* given = std::get_if<EquivalentPortsExplicit>(&config.equivalent_ports)) {
    groups = given->groups;
  } else if (detects_shorts(config)) {
    // Auto: ports that share a conductor in the component's own geometry.
    groups = derive_equivalent_ports(extraction.gds, config.short_layers, config.connected_layers);
  }
  if (config.use_pins) {
    std::unordered_set<std::string> covered;
    for (const auto& group : groups) covered.insert(group.first);
    for (auto& pin_group : extraction.gds.pin_equivalent_ports())
      if (!covered.contains(pin_group.first)) groups.push_back(std::move(pin_group));
  }
  return groups;
}

// The cell checked as the top, remembered in the layout so that later stages need not look for it
// again. Several cells referenced by none: the one the schematic names (its top_cell setting, else
// any of its circuits), else the first in file order, and a warning saying which and why. The
// schematic is looked at only then (see top_needs_schematic): it may still be being read.
std::optional<std::string> choose_top_cell(GdsData& layout, const pm::RecursiveNetlist* schematic,
                                           const std::optional<std::string>& top_cell) {
  const std::vector<std::string_view> tops = layout.top_cell_names();
  if (tops.size() < 2) {
    if (!tops.empty()) layout.chosen_top_cell = std::string(tops.front());
    return std::nullopt;
  }
  const auto named = [&](std::string_view cell) {
    const std::string component = simplify_cell_name(cell);
    return top_cell ? component == *top_cell : schematic && schematic->contains(component);
  };
  const auto chosen = std::ranges::find_if(tops, named);
  const std::string_view top = chosen == tops.end() ? tops.front() : *chosen;
  constexpr std::size_t kNamesShown = 5;
  std::string names;
  for (std::size_t i = 0; i < tops.size() && i < kNamesShown; ++i) names += (i ? ", '" : "'") + std::string(tops[i]) + "'";
  if (tops.size() > kNamesShown) names += ", ...";
  layout.chosen_top_cell = std::string(top);
  return "Warning: the layout has " + std::to_string(tops.size()) + " top cells (" + names + "); checking '" +
         std::string(top) + "', " +
         (chosen == tops.end() ? "the first in the file, as the schematic names none of them"
                               : "the one the schematic names");
}

// The open errors of the extraction's open ports, after equivalent-port groups have taken the
// ports whose group is connected.
std::vector<OpenError> filter_open_ports(const ExtractionResult& extraction, const EquivalentPortGroups& groups,
                                         const ConnectivityGraph& graph) {
  std::vector<OpenError> errors;
  errors.reserve(extraction.open_ports.size());
  for (const auto& port : extraction.open_ports) errors.push_back(OpenError{{port}});
  return filter_equivalent_open_ports(std::move(errors), groups, extraction.netlist, &graph);
}

// Whether choosing the top cell has to look at the schematic.
bool top_needs_schematic(const GdsData& layout, const LvsConfig& config) {
  return !config.top_cell && layout.top_cell_names().size() >= 2;
}

}  // namespace

Result<LvsOutput> run_lvs(SchematicReading& reading, const std::string& layout_path, const LvsConfig& config,
                          PositionRecording recording) {
  StageProfile profile("lvs");
  // The schematic's own failure is reported before anything the layout gives.
  const auto wait_for_schematic = [&]() -> Result<LvsSchematic>& {
    Result<LvsSchematic>& schematic = reading.get();
    profile.lap("wait for schematic");
    return schematic;
  };
  auto layout = GdsData::load(layout_path, config.max_instances);
  profile.lap("load layout");
  if (!layout) {
    if (const auto& schematic = wait_for_schematic(); !schematic) return std::unexpected(schematic.error());
    return std::unexpected(layout.error());
  }
  check_interrupt();

  const bool detect = detects_shorts(config);
  // With the connection check on, facing ports of different types are joined, so that the check
  // reports the junction instead of two open ports.
  const ExtractionDetails details{config.check_settings, config.check_connections, config.check_connections};
  const PositionRecording extraction_recording =
      detect ? PositionRecording::InstancesAndPorts : std::max(recording, PositionRecording::Instances);
  std::vector<std::string> warnings;

  // While the schematic is still being read, the layout is extracted as for a schematic of one
  // circuit (no cell flattened, no instance renamed before extraction), which a large chip's
  // schematic nearly always is; a hierarchy found afterwards has its layout read and extracted
  // again, as if nothing had been done before.
  std::optional<Result<ExtractionResult>> early;
  // Made from the early extraction while the schematic is still read: the graph's layout part.
  std::optional<ConnectivityGraph> layout_graph;
  if (!reading.ready() && !top_needs_schematic(*layout, config)) {
    if (auto warning = choose_top_cell(*layout, nullptr, config.top_cell)) warnings.push_back(std::move(*warning));
    early = extract_from_layout(std::move(*layout), config.tolerance_nm, CellNameSet{}, extraction_recording,
                                CellRenamings{}, config.max_instances, details);
    profile.lap("extract");
    if (*early && !reading.ready()) {
      layout_graph = build_layout_graph((*early)->netlist, &(*early)->net_instances);
      profile.lap("layout graph");
    }
  }
  // Equivalent-port groups and the open ports they connect need the layout alone: with the graph's
  // layout part made early, the open ports are filtered on a thread of their own from here on.
  std::optional<EquivalentPortGroups> early_groups;
  std::optional<Background<std::vector<OpenError>>> early_opens;  // joined before what it reads goes
  if (layout_graph) {
    early_groups = equivalent_port_groups(config, **early);
    if (!early_groups->empty())
      early_opens.emplace(std::function<std::vector<OpenError>()>(
          [&extraction = **early, &groups = *early_groups, &graph = *layout_graph] {
            return filter_open_ports(extraction, groups, graph);
          }));
  }
  auto& schematic_read = wait_for_schematic();
  if (!schematic_read) return std::unexpected(schematic_read.error());
  // Read without its settings on the guess that none would be compared: read again for a run that
  // compares them.
  if (config.check_settings && schematic_read->read_in_full) {
    auto full = schematic_read->read_in_full();
    profile.lap("read the schematic again with its settings");
    if (!full) return std::unexpected(std::move(full.error()));
    *schematic_read = std::move(*full);
  }
  const pm::RecursiveNetlist& schematic = schematic_read->netlists;
  if (early && schematic.size() > 1) {
    early_opens.reset();
    early_groups.reset();
    layout_graph.reset();
    early.reset();
    warnings.clear();
    layout = GdsData::load(layout_path, config.max_instances);
    profile.lap("load layout again for the hierarchy");
    if (!layout) return std::unexpected(layout.error());
  }
  if (!early)
    if (auto warning = choose_top_cell(*layout, &schematic, config.top_cell)) warnings.push_back(std::move(*warning));

  std::optional<std::string> top = config.top_cell;
  if (!top && !early)
    if (const auto name = layout->top_cell_name()) top = simplify_cell_name(*name);

  // (A schematic of one circuit is its own top, whatever `top` says.)
  auto processed = [&]() -> Result<ProcessedSchematic> {
    if (auto& ahead = schematic_read->processed_ahead) {
      // Made with the reading's limit; this run's own is checked as process_schematic would.
      const auto& [name, circuit] = *schematic.begin();
      if (auto fits = check_conversion_size(circuit, name, config.max_instances); !fits)
        return std::unexpected(fits.error());
      return std::exchange(ahead, std::nullopt).value();
    }
    return process_schematic(schematic, top ? std::optional<std::string_view>(*top) : std::nullopt,
                             config.max_instances);
  }();
  profile.lap("process schematic");
  if (!processed) return std::unexpected(processed.error());
  check_interrupt();

  const CellNameSet hierarchical_cells(processed->circuit_names.begin(), processed->circuit_names.end());
  CellRenamings renamings;
  if (!early) {
    // Instances inside sub-circuits are paired in their own cell's coordinates, before flattening.
    renamings = build_cell_renamings(*layout, schematic, processed->top_circuit, hierarchical_cells,
                                     config.max_instances);
    profile.lap("cell renamings");
    early = extract_from_layout(std::move(*layout), config.tolerance_nm, hierarchical_cells, extraction_recording,
                                renamings, config.max_instances, details);
    profile.lap("extract");
  }
  Result<ExtractionResult>& extracted = *early;
  if (!extracted) return std::unexpected(extracted.error());
  check_interrupt();
  ExtractionResult& extraction = *extracted;
  const ExtractedNetlist& schematic_netlist = processed->netlist;

  InstanceMembership membership = instance_membership(schematic_netlist, extraction.netlist);
  const InstanceMapping mapping = build_instance_mapping(schematic_netlist, extraction, processed->placements,
                                                         extraction.instance_positions, membership);
  // Renamed instances change who has which name: the later stages look them up again.
  if (!mapping.empty()) {
    early_opens.reset();  // it reads what is renamed now
    remap_extraction(extraction, mapping);
    membership = {};
  }
  profile.lap("instance mapping");

  std::vector<SettingError> setting_errors;
  if (config.check_settings) {
    // Read only here: no other stage needs the cells' parameters.
    LayoutParameters parameters = read_cell_parameters(extraction.gds.library);
    warnings.insert(warnings.end(), parameters.warnings.begin(), parameters.warnings.end());
    setting_errors = check_instance_settings(schematic, processed->top_circuit, schematic_netlist, extraction,
                                             parameters, config.settings_tolerance);
    profile.lap("check settings");
    check_interrupt();
  }
  // The schematic's records (settings, placements) are done with: the flat netlist holds what the
  // rest of the run needs. Their owner frees them once the answer is made (freeing them now would
  // take a core from the comparison); the circuits' names stay.
  for (const auto& [name, circuit] : schematic) schematic_read->circuit_names.push_back(name);
  std::vector<ConnectionError> connection_errors;
  if (config.check_connections) {
    connection_errors = check_joined_ports(extraction, config.tolerance_nm);
    profile.lap("check connections");
  }

  const ComponentPorts component_ports = extraction.gds.component_ports();
  std::optional<EquivalentPortGroups> late_groups;
  const EquivalentPortGroups& groups =
      early_groups ? *early_groups : late_groups.emplace(equivalent_port_groups(config, extraction));

  LvsResult result;
  {
    // Views into extraction.netlist, which stays unchanged while the graph lives. The layout part
    // made early holds unless instances were renamed since (its flags are not what the open ports'
    // thread reads); the membership, emptied by a renaming, spares the flags' lookups.
    std::optional<ConnectivityGraph> built;
    ConnectivityGraph& graph = layout_graph && mapping.empty()
                                   ? *layout_graph
                                   : built.emplace(build_layout_graph(extraction.netlist, &extraction.net_instances));
    add_schematic_flags(graph, component_ports, schematic_netlist, &membership.layout_in_schematic);
    profile.lap("graph");
    if (groups.empty()) {
      result = compare_with_opens(schematic_netlist, extraction, extraction.open_ports, graph, &membership.schematic_slots);
      profile.lap("compare");
    } else {
      // The open ports need the layout alone: they are filtered beside the comparison, unless that
      // began already.
      std::optional<Background<std::vector<OpenError>>> opens;
      if (!early_opens)
        opens.emplace(std::function<std::vector<OpenError>()>(
            [&] { return filter_open_ports(extraction, groups, graph); }));
      result = compare_with_opens(schematic_netlist, extraction, {}, graph, &membership.schematic_slots);
      profile.lap("compare");
      result.open_errors = std::move((early_opens ? *early_opens : *opens).get());
      filter_equivalent_net_errors(result, groups, schematic_netlist, extraction.netlist);
    }
    // The graph's million entries are freed while the run goes on.
    if (built) free_in_background(std::move(*built));
  }
  if (layout_graph && !early_opens) free_in_background(std::exchange(layout_graph, std::nullopt));
  profile.lap("equivalent ports");

  check_interrupt();
  if (detect) {
    // Overlaps within 0.1 um of a port are route-to-component junctions, not shorts.
    std::vector<ShortError> shorts =
        detect_shorts(extraction.gds, extraction.netlist, config.short_layers, config.connected_layers, 0.1,
                      extraction.port_positions, hierarchical_cells, component_ports, mapping, renamings);
    apply_short_errors(result, std::move(shorts), schematic_netlist, groups, component_ports);
    profile.lap("shorts");
  }

  // Open ports are final once groups and shorts are applied.
  separate_unconnected_in_schematic(result, schematic_netlist, groups, config.strict_opens);
  if (!groups.empty()) merge_equivalent_port_net_errors(result, schematic_netlist, extraction.netlist, groups);
  merge_into_nets(result);
  result.setting_errors = std::move(setting_errors);
  result.connection_errors = std::move(connection_errors);
  result.settings_checked = config.check_settings;
  result.connections_checked = config.check_connections;
  update_ok(result);
  profile.lap("refine");

  LvsOutput output;
  output.result = std::move(result);
  output.extraction = std::move(extraction);
  output.schematic = std::move(processed->netlist);
  output.schematic_placements = std::move(processed->placements);
  output.instance_mapping = mapping;
  output.warnings = std::move(warnings);
  return output;
}

}  // namespace kavro
