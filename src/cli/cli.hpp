#pragma once
// The command line `kavro`: the grammar (Cli, Commands), parsing an argument vector, and carrying
// out one command with its output on the process's own standard streams and its exit status.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/tolerance.hpp"
#include "core/api/commands.hpp"
#include "serde/output_format.hpp"

namespace kavro::cli {

inline constexpr std::string_view kCommandName = "kavro";
inline constexpr std::string_view kVersion = "0.2.1";
inline constexpr std::string_view kAbout = "Kavro - A simple LVS tool for Plexmold";

// After "Error: " when a command runs out of memory (status 1).
inline constexpr const char* kOutOfMemoryMessage =
    "out of memory: the design needs more memory than this process can have (--max-instances refuses "
    "oversized designs before they are built)";

// Exit statuses: a failed command or LVS check, and a usage error.
inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusUsage = 2;

// kavro, plexmold (alias pm), keep.
using NetlistSchemaFormat = SchemaChoice;

// Paths are the argument's bytes as given (they need not be UTF-8).
struct Extract {
  std::string gds;
  OutputFormat format = OutputFormat::Yaml;
  std::optional<std::string> output;
  std::int64_t tolerance = kDefaultToleranceNm;
  std::uint64_t max_instances = kDefaultMaxInstances;
  bool operator==(const Extract&) const = default;
};

struct Convert {
  std::string input;
  OutputFormat format = OutputFormat::Yaml;
  std::optional<std::string> output;
  std::uint64_t max_instances = kDefaultMaxInstances;
  bool operator==(const Convert&) const = default;
};

struct ExtractPorts {
  std::string gds;
  OutputFormat format = OutputFormat::Yaml;
  std::optional<std::string> output;
  std::uint64_t max_instances = kDefaultMaxInstances;
  bool operator==(const ExtractPorts&) const = default;
};

struct Simplify {
  std::string input;
  std::string remove_twoports;
  NetlistSchemaFormat output_format = NetlistSchemaFormat::Keep;
  OutputFormat format = OutputFormat::Yaml;
  std::optional<std::string> output;
  bool flatten = false;
  std::uint64_t max_instances = kDefaultMaxInstances;
  bool operator==(const Simplify&) const = default;
};

struct Lvs {
  std::string layout;
  std::vector<std::string> schematics;
  ReportFormat format = ReportFormat::Lyrdb;
  std::optional<std::string> output;
  std::int64_t tolerance = kDefaultToleranceNm;
  std::vector<std::string> short_layers;      // one entry per --short-layer, in order
  std::vector<std::string> connected_layers;  // one entry per --connected-layers
  std::vector<std::string> equivalent_ports;  // one entry per --equivalent-ports
  bool no_use_pins = false;
  std::optional<std::string> top_cell;
  bool strict_opens = false;
  bool no_config = false;
  std::optional<std::uint64_t> max_instances;  // not given: the configuration's, else the default
  bool check_settings = false;
  bool check_connections = false;
  std::optional<double> settings_tolerance;  // not given: the configuration's, else the default
  bool operator==(const Lvs&) const = default;
};

using Commands = std::variant<Extract, Convert, ExtractPorts, Simplify, Lvs>;

// The root command: exactly one subcommand.
struct Cli {
  Commands command;
  bool operator==(const Cli&) const = default;
};

// When parsing ends the process instead of giving a command: the text for file descriptor `fd`
// (1 for help and version, 2 for usage errors) and the exit status.
struct ParseExit {
  int fd = 1;
  std::string text;
  int status = 0;
};

// `args` is a process argument vector: args[0] is the invocation name (its file-name part names the
// program in usage texts), the rest is parsed. Writes nothing.
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args);

// Carries out the command. nullopt on success; otherwise the status the process ends with, after
// "Error: {}" (or the LVS verdict) has been written to standard error.
std::optional<int> run_from(const Cli& cli);

// parse_cli, then run_from: nullopt when the caller should return normally, else the exit status.
// Help, version and usage errors are written here.
std::optional<int> run(std::span<const std::string> args);

// Without a path: the text and "\n" on standard output. With a path: the text exactly (no newline
// added) in the file, then "Wrote {label} to {path}\n" on standard error. The error is the
// operating system's message.
std::expected<void, std::string> write_output(const std::optional<std::string>& output, std::string_view text,
                                              std::string_view label);

// Writes all of `text` to a file descriptor (retrying short writes); the OS message on failure.
std::expected<void, std::string> write_fd(int fd, std::string_view text);

}  // namespace kavro::cli
