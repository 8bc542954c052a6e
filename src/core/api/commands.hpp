#pragma once
// What kavro does for a user, one call per command: the Python functions and the command line
// convert their arguments, call one of these, and show the text or the error. Everything between
// (reading the schematic the way each front end hands it over, running the check, choosing and
// writing the format) happens here, so both front ends give the same answer in the same words.
// The LVS commands start reading their schematic argument (start_lvs_schematic) where they would
// convert it, and read the layout meanwhile; a broken schematic is still reported before the values
// of the arguments after it and before anything the layout gives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/instance_limit.hpp"
#include "core/api/netlist_ops.hpp"
#include "core/lvs/lvs_config.hpp"
#include "core/lvs/runner.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "serde/output_format.hpp"

namespace kavro {

// Where a schematic comes from: JSON text (the Python functions), or files named on the command
// line ("path" or "name:path", read with the YAML reader).
struct SchematicJson {
  std::string_view text;
};
struct SchematicFileEntries {
  std::vector<SchematicEntry> entries;
};
using SchematicSource = std::variant<SchematicJson, SchematicFileEntries>;

// A format the caller named, or nullopt for a name that is none: that InvalidArgument is reported
// only once the work is done, so a reading error wins over a bad format.
using RequestedFormat = std::optional<OutputFormat>;

// The LVS report formats.
enum class ReportFormat { Lyrdb, Yaml, Json, Html };
// Exactly "lyrdb", "yaml", "json" or "html".
std::optional<ReportFormat> parse_report_format(std::string_view name);

// The errors of an LVS run by kind, as the verdict line counts them.
struct VerdictCounts {
  std::size_t instance = 0;
  std::size_t net = 0;
  std::size_t port = 0;
  std::size_t open = 0;
  std::size_t shorts = 0;
  // Only for the checks that ran.
  std::optional<std::size_t> setting;
  std::optional<std::size_t> connection;
  std::size_t total() const {
    return instance + net + port + open + shorts + setting.value_or(0) + connection.value_or(0);
  }
};

struct LvsReportText {
  std::string text;  // the report in the requested format
  bool ok = false;   // no error found
  VerdictCounts counts;
};

// The schematic of an LVS run, read on a second thread while the caller goes on (checks its other
// arguments, reads the layout): JSON text that is no schematic is a SchematicError "Failed to parse
// schematic JSON: ..."; files are loaded with the run's instance limit (none at all: the empty
// schematic). The source's text must outlive the reading. Without `with_settings` (a guess that the
// run compares no settings), JSON text may be read without the instances' settings; a run that
// turns out to compare them reads it again in full (LvsSchematic::read_in_full).
std::unique_ptr<SchematicReading> start_lvs_schematic(SchematicSource source, std::uint64_t max_instances,
                                                      bool with_settings = true);

// The LVS report of the layout at `layout_path` against the schematic. `warnings` receives the run's
// "Warning: ..." lines, in order, also when the report then fails. nullopt `format`:
// InvalidArgument "format must be 'yaml', 'json', 'lyrdb', or 'html'" after the check has run.
// `schematic_name` is how the HTML page names the schematic (the files, or what the caller passed).
Result<LvsReportText> lvs_report(SchematicReading& schematic, const std::string& layout_path,
                                 const LvsConfig& config, std::optional<ReportFormat> format,
                                 std::vector<std::string>& warnings, std::string_view schematic_name = {});

// Whether the check finds no error: the run of lvs_report without a report.
Result<bool> lvs_passes(SchematicReading& schematic, const std::string& layout_path, const LvsConfig& config,
                        std::vector<std::string>& warnings);

// The port table of every component cell of a layout. A nullopt format is
// InvalidArgument "format must be 'yaml' or 'json'" (after the layout is read).
Result<std::string> port_table_text(const std::string& gds_path, std::uint64_t max_instances, RequestedFormat format);

// The layout's flat netlist: ports that meet within `tolerance_nm` are connected.
Result<std::string> extracted_netlist_text(const std::string& gds_path, std::int64_t tolerance_nm,
                                           std::uint64_t max_instances, RequestedFormat format);

// A schematic as kavro's flat netlist (several circuits are flattened from the first). JSON text
// that is no schematic is a SchematicError "Failed to parse netlist JSON: ...".
Result<std::string> converted_netlist_text(const SchematicSource& schematic, std::uint64_t max_instances,
                                           RequestedFormat format);

struct SimplifyRequest {
  TwoPortFilter remove;                // which 2-port instances go
  std::optional<SchemaChoice> schema;  // nullopt: InvalidArgument before anything is read
  bool flatten = false;                // flatten a hierarchy first (the plexmold schema)
  std::uint64_t max_instances = kDefaultMaxInstances;
};

// A schematic without its 2-port routing instances, in the requested schema. The plexmold schema
// keeps one circuit as one netlist and a hierarchy as a hierarchy unless `flatten`. JSON text is
// read as for converted_netlist_text; a file is one schematic file (the first entry) read as YAML,
// its reader's failure shown as the reader words it.
Result<std::string> simplified_netlist_text(const SchematicSource& schematic, const SimplifyRequest& request,
                                            RequestedFormat format);

// Schematic files as compact JSON of the merged recursive netlist; a failure is a SchematicError
// "Failed to load schematics: ...".
Result<std::string> merged_schematics_json(const std::vector<SchematicEntry>& entries, std::uint64_t max_instances);

}  // namespace kavro
