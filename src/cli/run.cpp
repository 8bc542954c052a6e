// Carrying out one parsed command: one call of the core's commands; here are the settings of an
// LVS run, the output routine, the warnings, the LVS verdict and the exit statuses.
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
#include "base/interrupt.hpp"
#include "core/api/commands.hpp"
#include "core/api/config.hpp"
#include "serde/utf8.hpp"

namespace kavro::cli {

namespace {

// A failed step: "Error: ..." on standard error, status 1.
std::optional<int> fail(std::string_view message) {
  (void)write_fd(2, "Error: " + std::string(message) + "\n");
  return kStatusFailure;
}
std::optional<int> fail(const KavroError& error) { return fail(display(error)); }

void warn(const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) (void)write_fd(2, warning + "\n");
}

// The command's text delivered (standard output or the file), or its failure shown.
std::optional<int> deliver(const Result<std::string>& text, const std::optional<std::string>& output,
                           std::string_view label) {
  if (!text) return fail(text.error());
  if (auto written = write_output(output, *text, label); !written) return fail(written.error());
  return std::nullopt;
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

// One schematic file, as convert and simplify read it (never "name:path").
SchematicFileEntries one_file(const std::string& input) { return SchematicFileEntries{{SchematicEntry{std::nullopt, input}}}; }

// -- subcommands ----------------------------------------------------------------------------------

std::optional<int> run_command(const Extract& command) {
  return deliver(extracted_netlist_text(command.gds, command.tolerance, command.max_instances, command.format),
                 command.output, "netlist");
}

std::optional<int> run_command(const Convert& command) {
  return deliver(converted_netlist_text(one_file(command.input), command.max_instances, command.format),
                 command.output, "converted netlist");
}

std::optional<int> run_command(const ExtractPorts& command) {
  return deliver(port_table_text(command.gds, command.max_instances, command.format), command.output,
                 "component ports");
}

std::optional<int> run_command(const Simplify& command) {
  const SimplifyRequest request{two_port_filter_from_text(command.remove_twoports), command.output_format,
                                command.flatten, command.max_instances};
  return deliver(simplified_netlist_text(one_file(command.input), request, command.format), command.output,
                 "simplified netlist");
}

std::string verdict(const VerdictCounts& counts) {
  return "LVS FAILED: " + std::to_string(counts.total()) + " error(s) (" + std::to_string(counts.instance) +
         " instance, " + std::to_string(counts.net) + " net, " + std::to_string(counts.port) + " port, " +
         std::to_string(counts.open) + " open, " + std::to_string(counts.shorts) + " short" +
         (counts.setting ? ", " + std::to_string(*counts.setting) + " setting" : std::string()) +
         (counts.connection ? ", " + std::to_string(*counts.connection) + " connection" : std::string()) + ")\n";
}

std::optional<int> run_command(const Lvs& command) {
  std::vector<std::string> warnings;
  auto equivalent_ports = equivalent_ports_from_args(command.equivalent_ports, warnings);
  if (!equivalent_ports) return fail(equivalent_ports.error());
  ExplicitLvsSettings given;
  given.equivalent_ports = std::move(*equivalent_ports);
  given.short_layers = short_layers_from_args(command.short_layers, warnings);
  given.connected_layers = connected_layers_from_args(command.connected_layers, warnings);
  warn(warnings);
  warnings.clear();
  // The option's default leaves a configured tolerance in force.
  if (command.tolerance != kDefaultToleranceNm) given.tolerance_nm = command.tolerance;
  if (command.no_use_pins) given.use_pins = false;
  given.top_cell = command.top_cell;
  if (command.strict_opens) given.strict_opens = true;
  if (command.check_settings) given.check_settings = true;
  if (command.check_connections) given.check_connections = true;
  given.settings_tolerance = command.settings_tolerance;
  given.max_instances = command.max_instances;
  const LvsConfig config = lvs_settings(std::move(given), !command.no_config);
  // Settings from a file the user may not know of must not change a verdict unseen.
  if (config.settings_file) (void)write_fd(2, "Using settings from " + shown_path(*config.settings_file) + "\n");

  SchematicFileEntries files;
  files.entries.reserve(command.schematics.size());
  for (const auto& entry : command.schematics) files.entries.push_back(parse_named_path(entry));
  // Read while the layout is: its failure is still the one reported first.
  const auto schematic = start_lvs_schematic(std::move(files), config.max_instances);
  std::string schematic_names;
  for (const auto& entry : command.schematics) schematic_names += (schematic_names.empty() ? "" : ", ") + entry;
  auto report = lvs_report(*schematic, command.layout, config, command.format, warnings, schematic_names);
  warn(warnings);
  if (!report) return fail(report.error());
  if (auto written = write_output(command.output, report->text, "LVS report"); !written) return fail(written.error());
  if (report->ok) {
    (void)write_fd(2, "LVS PASSED\n");
    return std::nullopt;
  }
  (void)write_fd(2, verdict(report->counts));
  return kStatusFailure;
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
  // Before anything runs: writing the report over an input would destroy the design.
  if (const auto output = output_of(cli.command)) {
    if (const auto input = output_input_clash(*output, inputs_of(cli.command)))
      return fail("the output file " + serde::utf8_lossy(*output) + " is the input " + serde::utf8_lossy(*input) +
                  "; choose another output file");
  }
  return std::visit([](const auto& command) { return run_command(command); }, cli.command);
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
