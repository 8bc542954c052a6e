// Carrying out one parsed command: the work is done by the core; here are the order of steps, the
// output routine, the warnings, the LVS verdict and the exit statuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "cli/cli.hpp"
#include "cli/lvs_options.hpp"
#include "cli/output_file.hpp"
#include "core/api/config.hpp"
#include "base/interrupt.hpp"
#include "core/gds/layout.hpp"
#include "core/gds/port_table.hpp"
#include "core/report/rdb_output.hpp"
#include "core/report/report.hpp"
#include "core/lvs/runner.hpp"
#include "core/schematic/schematic_loading.hpp"
#include "core/extract/extractor.hpp"
#include "core/extract/output.hpp"
#include "netlist/simplify.hpp"
#include "schematic/io.hpp"
#include "rdb/report_database.hpp"
#include "serde/utf8.hpp"

namespace kavro::cli {

namespace {

// A failed step: the text after "Error: ".
using Failure = std::string;
template <class T = void>
using Outcome = std::expected<T, Failure>;

Failure failure(const KavroError& error) { return display(error); }
// A writer's own message, shown as the serialisation error it is.
Failure writer_failure(std::string message) { return display(SerializationError{std::move(message)}); }

// An input file's text; a read failure is shown as the operating system's message alone.
Outcome<std::string> read_text_file(const std::string& path) {
  auto text = kavro::read_text_file(path);
  if (!text) {
    if (const auto* io = std::get_if<IoError>(&text.error())) return std::unexpected(Failure(io->message));
    return std::unexpected(failure(text.error()));
  }
  return std::move(*text);
}

void warn(const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) (void)write_fd(2, warning + "\n");
}

// A path as the user would type it from here: relative to the working directory when below or
// near it ("../kavro.toml"), else as found.
std::string shown_path(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (!error && path.is_absolute()) {
    const std::filesystem::path relative = path.lexically_relative(cwd);
    if (!relative.empty()) return serde::utf8_lossy(relative.string());
  }
  return serde::utf8_lossy(path.string());
}

// -- subcommands ----------------------------------------------------------------------------------

Outcome<> run_extract(const Extract& command) {
  std::string text;
  {
    auto netlist = extract_netlist_with_tolerance(command.gds, command.tolerance, command.max_instances);
    if (!netlist) return std::unexpected(failure(netlist.error()));
    auto written = output::write(*netlist, command.format);
    if (!written) return std::unexpected(failure(written.error()));
    text = std::move(*written);
  }
  return write_output(command.output, text, "netlist");
}

// One flat netlist of a schematic file, as convert and the kavro schema of simplify read it.
Outcome<ExtractedNetlist> load_flat(const std::string& input, std::uint64_t max_instances) {
  auto netlists = load_schematics({SchematicEntry{std::nullopt, input}}, max_instances);
  if (!netlists) return std::unexpected(failure(netlists.error()));
  auto flat = reduce_to_flat(std::move(*netlists), max_instances);
  if (!flat) return std::unexpected(failure(flat.error()));
  return std::move(*flat);
}

Outcome<> run_convert(const Convert& command) {
  std::string text;
  {
    auto flat = load_flat(command.input, command.max_instances);
    if (!flat) return std::unexpected(std::move(flat.error()));
    auto written = output::write(*flat, command.format);
    if (!written) return std::unexpected(failure(written.error()));
    text = std::move(*written);
  }
  return write_output(command.output, text, "converted netlist");
}

Outcome<> run_extract_ports(const ExtractPorts& command) {
  serde::Node document;
  {
    auto layout = GdsData::load(command.gds, command.max_instances);
    if (!layout) return std::unexpected(failure(layout.error()));
    document = port_table_document(layout->component_ports());
  }  // the layout goes before the text is written
  auto text = write_document(document, command.format);
  if (!text) return std::unexpected(writer_failure(std::move(text.error())));
  return write_output(command.output, *text, "component ports");
}

// The plexmold schema: the netlist as the file has it (flat, recursive, or flattened on request).
Outcome<SimplifiedNetlist> simplify_plexmold(std::string_view text, const TwoPortFilter& filter, bool flatten,
                                             std::uint64_t max_instances) {
  const bool flat = is_flat_netlist(text);
  if (!flat) {
    auto netlists = pm::read_recursive_netlist_yaml(text);
    if (!netlists) return std::unexpected(serde::to_string(netlists.error()));
    if (flatten) {
      const std::string top = netlists->empty() ? std::string() : netlists->begin()->first;
      auto simplified = flatten_and_simplify(*netlists, top, filter, max_instances);
      if (!simplified) return std::unexpected(failure(simplified.error()));
      return SimplifiedNetlist(std::move(*simplified));
    }
    // Array instances expand in the simplification: refuse the absurdly large ones first.
    for (const auto& [name, circuit] : *netlists)
      if (auto checked = check_schematic_size(circuit, name, max_instances); !checked)
        return std::unexpected(failure(checked.error()));
    return SimplifiedNetlist(simplify_recursive_netlist(*netlists, filter));
  }
  auto netlist = pm::read_netlist_yaml(text);
  if (!netlist) return std::unexpected(serde::to_string(netlist.error()));
  if (auto checked = check_schematic_size(*netlist, "top", max_instances); !checked)
    return std::unexpected(failure(checked.error()));
  return SimplifiedNetlist(simplify_pm_netlist(*netlist, filter));
}

Outcome<> run_simplify(const Simplify& command) {
  serde::Node document;
  {
    auto text = read_text_file(command.input);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto plain = refuse_template(*text); !plain) return std::unexpected(failure(plain.error()));
    const TwoPortFilter filter = two_port_filter_from_text(command.remove_twoports);
    SchemaChoice schema = command.output_format;
    if (schema == SchemaChoice::Keep)
      schema = read_extracted_netlist_yaml(*text).has_value() ? SchemaChoice::Kavro : SchemaChoice::Plexmold;
    if (schema == SchemaChoice::Kavro) {
      // The kavro schema is flat: several circuits are flattened whether or not --flatten is given.
      auto flat = load_flat(command.input, command.max_instances);
      if (!flat) return std::unexpected(std::move(flat.error()));
      document = to_node(simplify_netlist(*flat, filter));
    } else {
      auto simplified = simplify_plexmold(*text, filter, command.flatten, command.max_instances);
      if (!simplified) return std::unexpected(std::move(simplified.error()));
      document = to_node(*simplified);
    }
  }
  auto text = write_document(document, command.format);
  if (!text) return std::unexpected(writer_failure(std::move(text.error())));
  return write_output(command.output, *text, "simplified netlist");
}

std::string verdict(const LvsResult& result) {
  const std::size_t instance = result.instance_errors.size();
  const std::size_t net = result.net_errors.size();
  const std::size_t port = result.port_errors.size();
  const std::size_t open = result.open_errors.size();
  const std::size_t shorts = result.short_errors.size();
  return "LVS FAILED: " + std::to_string(instance + net + port + open + shorts) + " error(s) (" +
         std::to_string(instance) + " instance, " + std::to_string(net) + " net, " + std::to_string(port) +
         " port, " + std::to_string(open) + " open, " + std::to_string(shorts) + " short)\n";
}

// Ok(true) when the check passed.
Outcome<bool> run_lvs_command(const Lvs& command) {
  std::vector<std::string> warnings;
  auto equivalent_ports = equivalent_ports_from_args(command.equivalent_ports, warnings);
  if (!equivalent_ports) return std::unexpected(std::move(equivalent_ports.error()));
  ExplicitLvsSettings given;
  given.equivalent_ports = std::move(*equivalent_ports);
  given.short_layers = short_layers_from_args(command.short_layers, warnings);
  given.connected_layers = connected_layers_from_args(command.connected_layers, warnings);
  warn(warnings);
  // A tolerance of 1 is the option's default, so it leaves a configured tolerance in force.
  if (command.tolerance != 1) given.tolerance_nm = command.tolerance;
  if (command.no_use_pins) given.use_pins = false;
  given.top_cell = command.top_cell;
  if (command.strict_opens) given.strict_opens = true;
  given.max_instances = command.max_instances;
  const LvsConfig config = lvs_settings(std::move(given), !command.no_config);
  // Settings from a file the user may not know of must not change a verdict unseen.
  if (config.settings_file) (void)write_fd(2, "Using settings from " + shown_path(*config.settings_file) + "\n");

  std::vector<SchematicEntry> entries;
  entries.reserve(command.schematics.size());
  for (const auto& entry : command.schematics) entries.push_back(parse_named_path(entry));
  pm::RecursiveNetlist schematic;
  if (!entries.empty()) {
    auto loaded = load_schematics(entries, config.max_instances);
    if (!loaded) return std::unexpected(failure(loaded.error()));
    schematic = std::move(*loaded);
  }

  std::string text;
  bool ok = false;
  std::string failed_line;
  {
    auto output = run_lvs(schematic, command.layout, config, command.format == ReportFormat::Lyrdb);
    if (!output) return std::unexpected(failure(output.error()));
    warn(output->warnings);
    ok = output->result.ok;
    if (command.format == ReportFormat::Lyrdb) {
      const Placements* placements = output->schematic_placements.empty() ? nullptr : &output->schematic_placements;
      const rdb::ReportDatabase database =
          to_rdb_with_positions(output->result, top_cell_from_layout_path(command.layout),
                                &output->extraction.port_positions, placements, config.settings_file);
      text = rdb::to_lyrdb(database);
    } else {
      const LvsReport report = to_report(output->result);
      auto written = command.format == ReportFormat::Json ? report_to_json(report) : report_to_yaml(report);
      if (!written) return std::unexpected(failure(written.error()));
      text = std::move(*written);
    }
    if (!ok) failed_line = verdict(output->result);
  }  // the layout goes with `output` before the report is delivered
  if (auto written = write_output(command.output, text, "LVS report"); !written)
    return std::unexpected(std::move(written.error()));
  if (ok) {
    (void)write_fd(2, "LVS PASSED\n");
    return true;
  }
  (void)write_fd(2, failed_line);
  return false;
}

}  // namespace

std::expected<void, std::string> write_output(const std::optional<std::string>& output, std::string_view text,
                                              std::string_view label) {
  // A run stopped by Ctrl-C while the text was being made leaves no output at all.
  check_interrupt();
  if (!output) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    return write_fd(1, line);
  }
  if (auto written = replace_file(*output, text); !written) return written;
  (void)write_fd(2, "Wrote " + std::string(label) + " to " + serde::utf8_lossy(*output) + "\n");
  return {};
}

// The files a command reads.
std::vector<std::string> inputs_of(const Commands& command) {
  return std::visit(
      [](const auto& c) -> std::vector<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Lvs>) {
          std::vector<std::string> inputs{c.layout};
          for (const auto& entry : c.schematics) inputs.push_back(parse_named_path(entry).path.string());
          return inputs;
        } else if constexpr (std::is_same_v<T, Extract> || std::is_same_v<T, ExtractPorts>) {
          return {c.gds};
        } else {
          return {c.input};
        }
      },
      command);
}

std::optional<std::string> output_of(const Commands& command) {
  return std::visit([](const auto& c) { return c.output; }, command);
}

std::optional<int> run_from(const Cli& cli) {
  const auto fail = [](const Failure& message) -> std::optional<int> {
    (void)write_fd(2, "Error: " + message + "\n");
    return kStatusFailure;
  };
  // Before anything runs: writing the report over an input would destroy the design.
  if (const auto output = output_of(cli.command)) {
    if (const auto input = output_input_clash(*output, inputs_of(cli.command)))
      return fail("the output file " + serde::utf8_lossy(*output) + " is the input " + serde::utf8_lossy(*input) +
                  "; choose another output file");
  }
  return std::visit(
      [&](const auto& command) -> std::optional<int> {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Lvs>) {
          auto passed = run_lvs_command(command);
          if (!passed) return fail(passed.error());
          if (!*passed) return kStatusFailure;
          return std::nullopt;
        } else {
          Outcome<> done;
          if constexpr (std::is_same_v<T, Extract>) done = run_extract(command);
          if constexpr (std::is_same_v<T, Convert>) done = run_convert(command);
          if constexpr (std::is_same_v<T, ExtractPorts>) done = run_extract_ports(command);
          if constexpr (std::is_same_v<T, Simplify>) done = run_simplify(command);
          if (!done) return fail(done.error());
          return std::nullopt;
        }
      },
      cli.command);
}

std::optional<int> run(std::span<const std::string> args) {
  auto parsed = parse_cli(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    (void)write_fd(exit->fd, exit->text);
    return exit->status;
  }
  try {
    return run_from(std::get<Cli>(parsed));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The memory the failed step held is free again by now, so the message can still be written.
  (void)write_fd(2, std::string("Error: ") + kOutOfMemoryMessage + "\n");
  return kStatusFailure;
}

}  // namespace kavro::cli
