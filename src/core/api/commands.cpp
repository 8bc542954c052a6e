#include "core/api/commands.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "base/stage_profile.hpp"
#include "core/extract/extractor.hpp"
#include "core/gds/layout.hpp"
#include "core/gds/port_table.hpp"
#include "core/lvs/runner.hpp"
#include "core/report/html_report.hpp"
#include "core/report/html_scene.hpp"
#include "core/report/rdb_output.hpp"
#include "core/report/report.hpp"
#include "netlist/flatten.hpp"
#include "netlist/simplify.hpp"
#include "rdb/report_database.hpp"
#include "schematic/io.hpp"
#include "serde/serde.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

const char kFormatError[] = "format must be 'yaml' or 'json'";
const char kReportFormatError[] = "format must be 'yaml', 'json', 'lyrdb', or 'html'";
const char kSchemaError[] = "output_format must be 'keep', 'kavro', 'plexmold', or 'pm'";

// A reader's failure on text the caller handed over, after `what` ("Failed to parse netlist JSON: ").
SchematicError schematic_error(std::string_view what, const ParseError& error) {
  return SchematicError{std::string(what) + error.message, error.mark};
}

Result<std::string> write_as(const serde::Node& document, RequestedFormat format) {
  if (!format) return std::unexpected(InvalidArgument{kFormatError});
  return write_document(document, *format);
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

const char kNetlistJson[] = "Failed to parse netlist JSON: ";

// Reads the schematic of a JSON text. `reads_as_extracted`, when given, receives whether the text
// would read as an extracted netlist: the text is then parsed once into a document tree, which goes
// before this returns.
Result<pm::RecursiveNetlist> read_netlist_json(std::string_view json, bool* reads_as_extracted) {
  if (reads_as_extracted == nullptr) {
    // Nothing to ask of the document itself: straight into records.
    auto netlists = pm::read_schematic_json(json);
    if (!netlists) return std::unexpected(schematic_error(kNetlistJson, netlists.error()));
    return std::move(*netlists);
  }
  auto document = serde::read_json(json);
  if (reads_as_extracted) *reads_as_extracted = document && reads_as_extracted_netlist(*document);
  if (!document) return std::unexpected(schematic_error(kNetlistJson, document.error()));
  auto netlists = pm::schematic_from_node(std::move(*document));
  if (!netlists) return std::unexpected(schematic_error(kNetlistJson, netlists.error()));
  return std::move(*netlists);
}

// The circuits to simplify, and whether they are one circuit (simplified into one netlist).
struct SimplifyInput {
  pm::RecursiveNetlist netlists;
  bool one_circuit = false;
};

Result<serde::Node> simplify_to_node(SimplifyInput input, SchemaChoice schema, const SimplifyRequest& request) {
  pm::RecursiveNetlist& netlists = input.netlists;
  if (schema == SchemaChoice::Kavro) {
    // Several circuits are flattened whether or not flattening was asked for: the kavro schema is flat.
    auto flat = reduce_to_flat(std::move(netlists), request.max_instances);
    if (!flat) return std::unexpected(std::move(flat.error()));
    return to_node(SimplifiedNetlist(simplify_netlist(*flat, request.remove)));
  }
  if (!input.one_circuit && request.flatten) {
    const std::string top = netlists.empty() ? std::string() : netlists.begin()->first;
    auto simplified = flatten_and_simplify(netlists, top, request.remove, request.max_instances);
    if (!simplified) return std::unexpected(std::move(simplified.error()));
    return to_node(SimplifiedNetlist(std::move(*simplified)));
  }
  // Array instances expand in the simplification: refuse the absurdly large ones first.
  for (const auto& [name, netlist] : netlists)
    if (auto checked = check_conversion_size(netlist, name, request.max_instances); !checked)
      return std::unexpected(std::move(checked.error()));
  if (input.one_circuit) {
    const pm::Netlist only = netlists.empty() ? pm::Netlist{} : std::move(netlists.begin().value());
    return to_node(SimplifiedNetlist(simplify_pm_netlist(only, request.remove)));
  }
  return to_node(SimplifiedNetlist(simplify_recursive_netlist(netlists, request.remove)));
}

// JSON text: a single circuit (flat, or a hierarchy of one) is simplified as one netlist.
Result<serde::Node> simplify_json(std::string_view json, const SimplifyRequest& request, SchemaChoice schema) {
  bool reads_as_extracted = false;
  auto netlists = read_netlist_json(json, schema == SchemaChoice::Keep ? &reads_as_extracted : nullptr);
  if (schema == SchemaChoice::Keep) schema = reads_as_extracted ? SchemaChoice::Kavro : SchemaChoice::Plexmold;
  if (!netlists) return std::unexpected(std::move(netlists.error()));
  const bool one_circuit = netlists->size() < 2;
  return simplify_to_node(SimplifyInput{std::move(*netlists), one_circuit}, schema, request);
}

// A schematic file: the kavro schema loads it as the other commands do; the plexmold schema keeps
// the file's own shape (a flat file is one netlist, a recursive one stays recursive).
Result<serde::Node> simplify_file(const SchematicEntry& entry, const SimplifyRequest& request, SchemaChoice schema) {
  auto text = read_text_file(entry.path);
  if (!text) {
    // The file's own problem is shown as it is, without a kind's prefix.
    if (const auto* io = std::get_if<IoError>(&text.error())) return std::unexpected(SchematicError{io->message});
    return std::unexpected(std::move(text.error()));
  }
  if (auto plain = refuse_template(*text); !plain) return std::unexpected(std::move(plain.error()));
  if (schema == SchemaChoice::Keep)
    schema = read_extracted_netlist_yaml(*text).has_value() ? SchemaChoice::Kavro : SchemaChoice::Plexmold;
  if (schema == SchemaChoice::Kavro) {
    // Read as the other commands load a file, from the text already in hand.
    pm::RecursiveNetlist netlists;
    if (auto merged = merge_schematic_text(entry, *text, request.max_instances, netlists); !merged)
      return std::unexpected(std::move(merged.error()));
    return simplify_to_node(SimplifyInput{std::move(netlists), false}, schema, request);
  }
  if (!is_flat_netlist(*text)) {
    auto netlists = pm::read_recursive_netlist_yaml(*text);
    if (!netlists) return std::unexpected(schematic_error("", netlists.error()));
    return simplify_to_node(SimplifyInput{std::move(*netlists), false}, schema, request);
  }
  auto netlist = pm::read_netlist_yaml(*text);
  if (!netlist) return std::unexpected(schematic_error("", netlist.error()));
  SimplifyInput input{{}, true};
  input.netlists.insert_or_assign(std::string(pm::kFlatNetlistName), std::move(*netlist));
  return simplify_to_node(std::move(input), schema, request);
}

// One flat netlist of a schematic, as convert reads it.
Result<ExtractedNetlist> flat_schematic(const SchematicSource& source, std::uint64_t max_instances) {
  pm::RecursiveNetlist netlists;
  if (const auto* json = std::get_if<SchematicJson>(&source)) {
    auto read = read_netlist_json(json->text, nullptr);
    if (!read) return std::unexpected(std::move(read.error()));
    netlists = std::move(*read);
  } else {
    auto loaded = load_schematics(std::get<SchematicFileEntries>(source).entries, max_instances);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    netlists = std::move(*loaded);
  }
  return reduce_to_flat(std::move(netlists), max_instances);
}

// A schematic handed over as text, named by its circuits (the first few).
std::string circuits_named(const std::vector<std::string>& circuits) {
  std::string names;
  std::size_t shown = 0;
  for (const std::string& name : circuits) {
    if (shown == 5) {
      names += ", ...";
      break;
    }
    names += (shown++ ? ", " : "") + name;
  }
  return "schematic JSON" + (names.empty() ? std::string() : " (circuits " + names + ")");
}

// A run's records are freed on a thread of their own once the answer is made: a million-instance
// chip takes a good part of a second to free, and the caller need not wait for it.
struct FreedLater {
  LvsOutput& output;
  ~FreedLater() { free_in_background(std::move(output)); }
};

VerdictCounts count_errors(const LvsResult& result) {
  VerdictCounts counts{result.instance_errors.size(), result.net_errors.size(), result.port_errors.size(),
                       result.open_errors.size(), result.short_errors.size(), std::nullopt, std::nullopt};
  if (result.settings_checked) counts.setting = result.setting_errors.size();
  if (result.connections_checked) counts.connection = result.connection_errors.size();
  return counts;
}

// The schematic argument of an LVS run, read on the calling thread and made ready for the run.
// Without `with_settings`, JSON text may be read without the instances' settings; the schematic
// then says how to read it again in full.
Result<LvsSchematic> read_lvs_schematic(const SchematicSource& source, std::uint64_t max_instances,
                                        bool with_settings) {
  const auto* json = std::get_if<SchematicJson>(&source);
  if (!json) {
    const auto& entries = std::get<SchematicFileEntries>(source).entries;
    auto netlists = entries.empty() ? Result<pm::RecursiveNetlist>() : load_schematics(entries, max_instances);
    if (!netlists) return std::unexpected(std::move(netlists.error()));
    return prepare_lvs_schematic(std::move(*netlists), max_instances);
  }
  StageProfile profile("schematic");
  // The instances' settings are most of a large schematic's records and of the time to make them.
  auto records = pm::read_schematic_json_records(json->text, with_settings);
  profile.lap(with_settings ? "read JSON" : "read JSON without settings");
  if (!records) return std::unexpected(schematic_error("Failed to parse schematic JSON: ", records.error()));
  LvsSchematic schematic = prepare_lvs_schematic(std::move(records->netlists), max_instances);
  if (!records->settings_read) {
    schematic.read_in_full = [text = json->text, max_instances] {
      return read_lvs_schematic(SchematicJson{text}, max_instances, true);
    };
  }
  return schematic;
}

}  // namespace

std::optional<ReportFormat> parse_report_format(std::string_view name) {
  if (name == "lyrdb") return ReportFormat::Lyrdb;
  if (name == "yaml") return ReportFormat::Yaml;
  if (name == "json") return ReportFormat::Json;
  if (name == "html") return ReportFormat::Html;
  return std::nullopt;
}

std::unique_ptr<SchematicReading> start_lvs_schematic(SchematicSource source, std::uint64_t max_instances,
                                                      bool with_settings) {
  return std::make_unique<SchematicReading>(std::function<Result<LvsSchematic>()>(
      [source = std::move(source), max_instances, with_settings] {
        return read_lvs_schematic(source, max_instances, with_settings);
      }));
}

Result<LvsReportText> lvs_report(SchematicReading& schematic, const std::string& layout_path,
                                 const LvsConfig& config, std::optional<ReportFormat> format,
                                 std::vector<std::string>& warnings, std::string_view schematic_name) {
  const bool lyrdb = format == ReportFormat::Lyrdb;
  const bool html = format == ReportFormat::Html;
  auto output = run_lvs(schematic, layout_path, config,
                        lyrdb || html ? PositionRecording::InstancesAndPorts : PositionRecording::Instances);
  if (!output) return std::unexpected(std::move(output.error()));
  const FreedLater freed{*output};
  warnings.insert(warnings.end(), output->warnings.begin(), output->warnings.end());
  LvsReportText report{{}, output->result.ok, count_errors(output->result)};
  if (!format) return std::unexpected(InvalidArgument{kReportFormatError});
  // The report is built before anything else is released; the layout goes with `output`.
  StageProfile profile("report");
  if (lyrdb || html) {
    const Placements* placements = output->schematic_placements.empty() ? nullptr : &output->schematic_placements;
    const rdb::ReportDatabase database =
        to_rdb_with_positions(output->result, top_cell_from_layout_path(layout_path),
                              &output->extraction.port_positions, placements, config.settings_file,
                              &output->extraction);
    if (lyrdb) {
      report.text = rdb::to_lyrdb(database);
      profile.lap("write lyrdb");
      return report;
    }
    HtmlRunSummary summary;
    summary.layout = serde::utf8_lossy(layout_path);
    summary.schematic = schematic_name.empty() ? circuits_named(schematic.get()->circuit_names) : std::string(schematic_name);
    const GdsData& layout = output->extraction.gds;
    summary.top_cell = std::string(layout.top_cell_name().value_or(database.top_cell));
    summary.settings = html_settings_rows(config);
    summary.warnings = output->warnings;
    report.text = html_report(output->result, database, html_scene(layout, output->instance_mapping), summary);
    profile.lap("write html");
    return report;
  }
  const LvsReport document = to_report(output->result);
  auto written = *format == ReportFormat::Json ? report_to_json(document) : report_to_yaml(document);
  profile.lap("write");
  if (!written) return std::unexpected(std::move(written.error()));
  report.text = std::move(*written);
  return report;
}

Result<bool> lvs_passes(SchematicReading& schematic, const std::string& layout_path, const LvsConfig& config,
                        std::vector<std::string>& warnings) {
  auto output = run_lvs(schematic, layout_path, config, PositionRecording::Instances);
  if (!output) return std::unexpected(std::move(output.error()));
  const FreedLater freed{*output};
  warnings.insert(warnings.end(), output->warnings.begin(), output->warnings.end());
  return output->result.ok;
}

Result<std::string> port_table_text(const std::string& gds_path, std::uint64_t max_instances, RequestedFormat format) {
  serde::Node document;
  {
    auto layout = GdsData::load(gds_path, max_instances);
    if (!layout) return std::unexpected(std::move(layout.error()));
    document = port_table_document(layout->component_ports());
  }  // the layout goes before the text is written
  return write_as(document, format);
}

Result<std::string> extracted_netlist_text(const std::string& gds_path, std::int64_t tolerance_nm,
                                           std::uint64_t max_instances, RequestedFormat format) {
  auto netlist = extract_netlist_with_tolerance(gds_path, tolerance_nm, max_instances);
  if (!netlist) return std::unexpected(std::move(netlist.error()));
  if (!format) return std::unexpected(InvalidArgument{kFormatError});
  auto text = write_netlist(*netlist, *format);
  free_in_background(std::move(*netlist));
  return text;
}

Result<std::string> converted_netlist_text(const SchematicSource& schematic, std::uint64_t max_instances,
                                           RequestedFormat format) {
  serde::Node document;
  {
    auto flat = flat_schematic(schematic, max_instances);
    if (!flat) return std::unexpected(std::move(flat.error()));
    document = to_node(*flat);
  }  // only the document to write stays
  return write_as(document, format);
}

Result<std::string> simplified_netlist_text(const SchematicSource& schematic, const SimplifyRequest& request,
                                            RequestedFormat format) {
  if (!request.schema) return std::unexpected(InvalidArgument{kSchemaError});
  auto document = [&]() -> Result<serde::Node> {
    if (const auto* json = std::get_if<SchematicJson>(&schematic)) return simplify_json(json->text, request, *request.schema);
    const auto& entries = std::get<SchematicFileEntries>(schematic).entries;
    if (entries.empty()) return std::unexpected(InvalidArgument{"no schematic file to simplify"});
    return simplify_file(entries.front(), request, *request.schema);
  }();  // only the document to write stays
  if (!document) return std::unexpected(std::move(document.error()));
  return write_as(*document, format);
}

Result<std::string> merged_schematics_json(const std::vector<SchematicEntry>& entries, std::uint64_t max_instances) {
  StageProfile profile("schematic files");
  auto netlists = load_schematics(entries, max_instances);
  if (!netlists) return std::unexpected(SchematicError{"Failed to load schematics: " + display(netlists.error())});
  profile.lap("loaded");
  // Written straight from the records: no document tree of the whole schematic in between.
  std::string text = pm::to_json_compact(*netlists);
  profile.lap("written as JSON");
  return text;
}

}  // namespace kavro
