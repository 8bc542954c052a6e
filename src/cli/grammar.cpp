// The grammar of `kavro`: one table of subcommands and their arguments drives the CLI11 parser, the
// help texts and the conversion of the parsed strings into a Cli value.
#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "serde/utf8.hpp"

namespace kavro::cli {

namespace {

// -- the table ------------------------------------------------------------------------------------

struct Choice {
  std::string_view name;
  std::string_view alias;  // also accepted, not listed separately
  // append_long_entry checks only the first choice's help: non-empty prints a Possible values
  // block, one line per choice; empty prints a single [possible values: ...] line.
  std::string_view help;
};

enum class ArgKind {
  Positional,   // one value
  Positionals,  // zero or more values
  Option,       // -x VALUE / --long VALUE, at most once
  Repeated,     // --long VALUE, once per occurrence
  Flag,         // --long
};

// What a value must look like; paths are bytes, everything else must be UTF-8 text.
// Integer: a count or a distance, so never negative. Real: a finite number that is not negative.
enum class ValueType { Path, Text, Integer, Real, Choice };

// One row of the grammar: register_command turns it into a CLI11 option, the help functions print
// it, and Values finds its parsed strings by long_name, or by value_name for positionals.
struct ArgSpec {
  ArgKind kind;
  char short_name;  // 0: none
  // Empty for positionals, which are named by value_name instead.
  std::string_view long_name;
  std::string_view value_name;
  std::string_view help;
  ValueType type = ValueType::Text;
  // Printed as [default: ...] and returned by Values::value when the argument is absent, so it
  // must be text the argument's own parser accepts.
  std::string_view default_value = {};
  // Only Choice arguments carry choices; value_check accepts a name or a non-empty alias.
  std::span<const Choice> choices = {};
  // Required options also appear as --name <VALUE> in the usage line.
  bool required = false;
};

// A subcommand: its name is both the CLI11 subcommand name and the key find_command matches; args
// fix the help order and the option order in Registered.
struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const ArgSpec> args;
};

// Choices without help, so the help lists them on one [possible values: ...] line.
constexpr std::array<Choice, 2> kOutputFormats = {{{"yaml", "", ""}, {"json", "", ""}}};
constexpr std::array<Choice, 4> kReportFormats = {
    {{"lyrdb", "", ""}, {"yaml", "", ""}, {"json", "", ""}, {"html", "", ""}}};
// Described choices, so the help prints one line per choice; the alias "pm" is accepted by
// value_check but is not listed as a choice of its own.
constexpr std::array<Choice, 3> kSchemaFormats = {{
    {"kavro", "", "Kavro extracted netlist format (instance names + nets + ports only)"},
    {"plexmold", "pm", "`Plexmold` netlist format (preserves instance settings, placements)"},
    {"keep", "", "Auto-detect from input format (default)"},
}};

constexpr std::string_view kOutputHelp = "Output file (stdout if not specified)";
constexpr std::string_view kToleranceHelp = "Port matching tolerance in nanometers";

// Required, so CLI11 refuses the command without it; shared by extract and extract-ports.
constexpr ArgSpec kGdsArg{ArgKind::Positional, 0, "", "GDS", "Path to the GDS file", ValueType::Path, {}, {}, true};
constexpr ArgSpec kInputArg{ArgKind::Positional, 0, "", "INPUT", "Path to the input netlist (.pic.yml)",
                            ValueType::Path, {}, {}, true};
constexpr ArgSpec kFormatArg{ArgKind::Option, 'f', "format", "FORMAT", "Output format", ValueType::Choice, "yaml",
                             kOutputFormats};
// No default: Values::optional gives nullopt when absent, which the command types read as standard
// output.
constexpr ArgSpec kOutputArg{ArgKind::Option, 'o', "output", "OUTPUT", kOutputHelp, ValueType::Path};
// The option's default as the help shows it.
static_assert(kDefaultToleranceNm == 1, "the --tolerance default below is written out");
// The default is the string the help shows and the one Values::value parses when -t is absent.
constexpr ArgSpec kToleranceArg{ArgKind::Option, 't', "tolerance", "TOLERANCE", kToleranceHelp, ValueType::Integer,
                                "1"};

// The default is kDefaultMaxInstances (the grammar tests compare the two).
constexpr ArgSpec kMaxInstancesArg{ArgKind::Option, 0, "max-instances", "MAX_INSTANCES",
                                   "Most instances the layout or schematic may expand to (arrays and hierarchy "
                                   "included); a larger design is refused",
                                   ValueType::Integer, "10000000"};

// The order here is the help order and the index of each option in Registered::options.
constexpr std::array<ArgSpec, 5> kExtractArgs = {kGdsArg, kFormatArg, kOutputArg, kToleranceArg, kMaxInstancesArg};
constexpr std::array<ArgSpec, 4> kConvertArgs = {kInputArg, kFormatArg, kOutputArg, kMaxInstancesArg};
constexpr std::array<ArgSpec, 4> kExtractPortsArgs = {kGdsArg, kFormatArg, kOutputArg, kMaxInstancesArg};
constexpr std::array<ArgSpec, 7> kSimplifyArgs = {{
    kInputArg,
    {ArgKind::Option, 0, "remove-twoports", "FILTER",
     "Remove 2-port instances: \"all\" or comma-separated component names", ValueType::Text, {}, {}, true},
    {ArgKind::Option, 0, "output-format", "OUTPUT_FORMAT",
     "Output netlist schema: kavro, plexmold (alias: pm), or keep (default: auto-detect)", ValueType::Choice, "keep",
     kSchemaFormats},
    {ArgKind::Option, 'f', "format", "FORMAT", "Serialization format", ValueType::Choice, "yaml", kOutputFormats},
    kOutputArg,
    {ArgKind::Flag, 0, "flatten", "", "Flatten hierarchical netlist before simplification"},
    kMaxInstancesArg,
}};
static_assert(kDefaultSettingsTolerance == 1e-6, "the --settings-tolerance default below is written out");
// LAYOUT is the first positional and SCHEMATICS, the only zero-or-more one, takes every positional
// value after it.
constexpr std::array<ArgSpec, 16> kLvsArgs = {{
    {ArgKind::Positional, 0, "", "LAYOUT", "Path to layout GDS file", ValueType::Path, {}, {}, true},
    {ArgKind::Positionals, 0, "", "SCHEMATICS", "Schematic netlist(s) as \"path\" or \"name:path\" (.pic.yml)"},
    {ArgKind::Option, 'f', "format", "FORMAT", "Output format", ValueType::Choice, "lyrdb", kReportFormats},
    kOutputArg,
    kToleranceArg,
    {ArgKind::Repeated, 0, "short-layer", "LAYER,DTYPE",
     "Layers to check for geometric shorts (format: \"layer,datatype\" e.g., \"1,0\") Can be specified multiple "
     "times for multiple layers"},
    {ArgKind::Repeated, 0, "connected-layers", "L1,D1:L2,D2",
     "Connected layer pairs for cross-layer short detection (format: \"layer1,dtype1:layer2,dtype2\" e.g., "
     "\"1,0:2,0\") Can be specified multiple times"},
    {ArgKind::Repeated, 0, "equivalent-ports", "auto | COMPONENT:PORT1,PORT2,...",
     "Equivalent port groups. Either the literal \"auto\" (derive groups from GDS polygon geometry \xE2\x80\x94 "
     "requires --short-layer or --connected-layers), or one or more explicit groups in the form "
     "\"component:port1,port2,...\" (e.g. \"pad:e1,e2,e3,e4\"). The \"auto\" value is mutually exclusive with "
     "explicit groups"},
    {ArgKind::Flag, 0, "no-use-pins", "",
     "Disable reading pin metadata from GDS for equivalent port groups. Pin-based groups are enabled by default "
     "when the GDS contains vantile pin metadata"},
    {ArgKind::Option, 0, "top-cell", "TOP_CELL", "Override top cell name for hierarchical schematics"},
    {ArgKind::Flag, 0, "strict-opens", "",
     "Report every open port as an error, also ports whose schematic counterparts are unconnected (by default "
     "those are listed as unconnected_in_schematic and are not errors)"},
    {ArgKind::Flag, 0, "no-config", "",
     "Ignore configuration files (kavro.toml, [tool.kavro] in pyproject.toml) in this directory and its "
     "parents"},
    kMaxInstancesArg,
    {ArgKind::Flag, 0, "check-settings", "",
     "Also compare each matched instance's settings with those its layout cell records (numbers within "
     "--settings-tolerance); differences are setting errors"},
    {ArgKind::Flag, 0, "check-connections", "",
     "Also check that every two joined ports fit: same port type, cross-section and width (within --tolerance); "
     "misfits are connection errors"},
    {ArgKind::Option, 0, "settings-tolerance", "REL",
     "Relative tolerance for numbers compared by --check-settings", ValueType::Real, "0.000001"},
}};

// In the order of Commands.
constexpr std::array<CommandSpec, 5> kCommands = {{
    {"extract", "Extract netlist from a GDS file", kExtractArgs},
    {"convert", "Convert a pm-netlist (.pic.yml) to kavro-netlist format", kConvertArgs},
    {"extract-ports", "Extract component port table from a GDS file", kExtractPortsArgs},
    {"simplify", "Simplify a netlist by removing 2-port routing instances", kSimplifyArgs},
    {"lvs", "Run LVS comparison between schematic and layout", kLvsArgs},
}};

// Registered apart from kCommands, so find_command never returns it and callers test for this name
// first.
constexpr std::string_view kHelpCommand = "help";
constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kHelpFlagHelp = "Print help";
constexpr std::string_view kVersionFlagHelp = "Print version";

// Linear search of kCommands; nullptr for any other name, which help_of and usage_of answer with
// the root texts.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// -- help texts -----------------------------------------------------------------------------------

constexpr std::size_t kHelpWidth = 100;
// Columns before an entry's help text in the long layout, also the indent of its wrapped lines.
constexpr std::size_t kLongHelpIndent = 10;

// Words of `text` filled into lines of at most `width` columns (a longer word stands alone), each
// line after the first starting with `indent` blanks.
std::string wrap(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  // The first line is taken to start after `indent` columns the caller has already written.
  std::size_t column = indent;
  bool line_empty = true;
  while (!text.empty()) {
    // Runs of blanks collapse: words are found between them and rejoined with single spaces.
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // find gives npos for the last word; min turns that into the rest of the text.
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    // Column counts characters, not bytes.
    std::size_t length = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so a multi-byte character takes one
    // column.
    for (const char c : word) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Break before a word only when the line already holds one, so a word wider than the line
    // still goes out: with indent 10 and width 100, a 95-character word starts a line and runs
    // past column 100.
    if (!line_empty && column + 1 + length > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += length;
    line_empty = false;
  }
  return out;
}

std::string option_header(const ArgSpec& arg) {
  // Without a short name, four blanks take the place of "-x, " so long names line up, as in "
  // --output-format <OUTPUT_FORMAT>".
  std::string header = arg.short_name ? std::string("-") + arg.short_name + ", " : std::string("    ");
  header += "--";
  header += arg.long_name;
  // Flags take no value, so only the bare --name is shown.
  if (arg.kind != ArgKind::Flag) header += " <" + std::string(arg.value_name) + ">";
  return header;
}

std::string positional_header(const ArgSpec& arg) {
  // Zero-or-more positionals print as [NAME]..., single ones as <NAME>.
  if (arg.kind == ArgKind::Positionals) return "[" + std::string(arg.value_name) + "]...";
  return "<" + std::string(arg.value_name) + ">";
}

std::string command_usage(std::string_view program, const CommandSpec& command) {
  std::string usage = std::string(program) + " " + std::string(command.name) + " [OPTIONS]";
  // Required options come before the positionals: simplify's usage reads "PROGRAM simplify
  // [OPTIONS] --remove-twoports <FILTER> <INPUT>".
  for (const auto& arg : command.args)
    if (arg.kind == ArgKind::Option && arg.required)
      usage += " --" + std::string(arg.long_name) + " <" + std::string(arg.value_name) + ">";
  for (const auto& arg : command.args)
    if (arg.kind == ArgKind::Positional || arg.kind == ArgKind::Positionals) usage += " " + positional_header(arg);
  return usage;
}

std::string root_usage(std::string_view program) { return std::string(program) + " <COMMAND>"; }
std::string help_command_usage(std::string_view program) {
  return std::string(program) + " " + std::string(kHelpCommand) + " [COMMAND]";
}

// One argument in the long layout: its header, then its help and value notes indented below.
void append_long_entry(std::string& out, std::string_view header, const ArgSpec* arg, std::string_view help) {
  // The help starts on its own line under the header, and wrap keeps its later lines at the same
  // indent.
  const std::string indent(kLongHelpIndent, ' ');
  out += "  ";
  out += header;
  out += "\n" + indent + wrap(help, kLongHelpIndent, kHelpWidth) + "\n";
  // nullptr (the -h entry) stops after the help: no choices, default or possible values.
  if (!arg) return;
  const bool described_choices = !arg->choices.empty() && !arg->choices.front().help.empty();
  if (described_choices) {
    out += "\n" + indent + "Possible values:\n";
    std::size_t name_width = 0;
    // Names are padded to the longest so the descriptions start in one column.
    for (const auto& choice : arg->choices) name_width = std::max(name_width, choice.name.size());
    for (const auto& choice : arg->choices) {
      std::string line = "- " + std::string(choice.name) + ":";
      // For the schema choices the longest name has 8 characters; "- kavro:" gets 8 - 5 + 1 = 4
      // blanks, so its line is 12 long and its wrapped help continues at column 22.
      line.append(name_width - choice.name.size() + 1, ' ');
      const std::size_t hanging = kLongHelpIndent + line.size();
      out += indent + line + wrap(choice.help, hanging, kHelpWidth) + "\n";
    }
  }
  std::string notes;
  // The format option, for instance, gets "[default: yaml]".
  if (!arg->default_value.empty()) notes += indent + "[default: " + std::string(arg->default_value) + "]\n";
  // Choices without descriptions go into one inline list instead of the block above.
  if (!arg->choices.empty() && !described_choices) {
    std::string values;
    for (const auto& choice : arg->choices) values += (values.empty() ? "" : ", ") + std::string(choice.name);
    notes += indent + "[possible values: " + values + "]\n";
  }
  // Notes are set off from the help by a blank line, and only when there are any.
  if (!notes.empty()) out += "\n" + notes;
}

std::string command_help(std::string_view program, const CommandSpec& command) {
  std::string out = std::string(command.about) + "\n\nUsage: " + command_usage(program, command) + "\n";
  bool any_positional = false;
  for (const auto& arg : command.args) {
    // First pass: positionals only; the "Arguments:" heading goes before the first, a blank line
    // before each later one.
    if (arg.kind != ArgKind::Positional && arg.kind != ArgKind::Positionals) continue;
    out += any_positional ? "\n" : "\nArguments:\n";
    any_positional = true;
    append_long_entry(out, positional_header(arg), &arg, arg.help);
  }
  out += "\nOptions:\n";
  // Second pass: every non-positional argument in table order, each followed by a blank line.
  for (const auto& arg : command.args) {
    if (arg.kind == ArgKind::Positional || arg.kind == ArgKind::Positionals) continue;
    append_long_entry(out, option_header(arg), &arg, arg.help);
    out += "\n";
  }
  // -h closes the list, with no blank line after it.
  append_long_entry(out, "-h, --help", nullptr, kHelpFlagHelp);
  return out;
}

std::string help_command_help(std::string_view program) {
  return std::string(kHelpCommandAbout) + "\n\nUsage: " + help_command_usage(program) +
         "\n\nArguments:\n  [COMMAND]  The subcommand whose help to print\n";
}

std::string root_help(std::string_view program) {
  std::string out = std::string(kAbout) + "\n\nUsage: " + root_usage(program) + "\n\nCommands:\n";
  // The width covers the help command too: the longest name, extract-ports, has 13 characters, so
  // "help" gets 13 - 4 + 2 = 11 blanks.
  std::size_t width = kHelpCommand.size();
  for (const auto& command : kCommands) width = std::max(width, command.name.size());
  const auto line = [&](std::string_view name, std::string_view about) {
    out += "  " + std::string(name) + std::string(width - name.size() + 2, ' ') + std::string(about) + "\n";
  };
  for (const auto& command : kCommands) line(command.name, command.about);
  line(kHelpCommand, kHelpCommandAbout);
  out += "\nOptions:\n";
  // Fixed text: these two flags are set on the root in parse_cli, not taken from the table.
  out += "  -h, --help     " + std::string(kHelpFlagHelp) + "\n";
  out += "  -V, --version  " + std::string(kVersionFlagHelp) + "\n";
  return out;
}

// The help of the (sub)command `app` stands for.
std::string help_of(std::string_view program, const CLI::App* app) {
  // nullptr and the root app (the one without a parent) both get the root help.
  if (!app || !app->get_parent()) return root_help(program);
  if (app->get_name() == kHelpCommand) return help_command_help(program);
  if (const auto* command = find_command(app->get_name())) return command_help(program, *command);
  // Any other subcommand name falls back to the root help.
  return root_help(program);
}

std::string usage_of(std::string_view program, const CLI::App* app) {
  if (!app || !app->get_parent()) return root_usage(program);
  if (app->get_name() == kHelpCommand) return help_command_usage(program);
  if (const auto* command = find_command(app->get_name())) return command_usage(program, *command);
  return root_usage(program);
}

std::string usage_error(std::string_view program, const CLI::App* app, std::string_view message) {
  // Every usage error has this shape: the message, the usage of the subcommand it concerns, then a
  // pointer to --help.
  return "error: " + std::string(message) + "\n\nUsage: " + usage_of(program, app) +
         "\n\nFor more information, try '--help'.\n";
}

// CLI11's wording of the common mistakes, said the way a user thinks of them.
std::string clarify(std::string message) {
  // Meaningful only when message ends with tail: it cuts that suffix off to leave the argument's
  // name.
  const auto name_before = [&](std::string_view tail) { return message.substr(0, message.size() - tail.size()); };
  // Matched literally, the double blank included; a message that matches none of these patterns is
  // returned unchanged.
  constexpr std::string_view kMissingValue = ": 1 required  missing";
  constexpr std::string_view kRepeated = ": At Most 1 required but received ";
  constexpr std::string_view kRequired = " is required";
  constexpr std::string_view kUnexpected = "The following argument was not expected: ";
  // For instance "--output: 1 required  missing" becomes "a value is required for '--output' but
  // none was supplied".
  if (message.ends_with(kMissingValue))
    return "a value is required for '" + name_before(kMissingValue) + "' but none was supplied";
  // Everything before the pattern is taken as the option's name.
  if (const std::size_t at = message.find(kRepeated); at != std::string::npos)
    return "the argument '" + message.substr(0, at) + "' cannot be used multiple times";
  if (message.starts_with(kUnexpected)) return "unexpected argument '" + message.substr(kUnexpected.size()) + "' found";
  // A message beginning "A subcommand" keeps its wording.
  if (message.ends_with(kRequired) && !message.starts_with("A subcommand")) {
    std::string name = name_before(kRequired);
    // Names without a leading dash are positionals and are shown as <NAME>: "GDS is required" ends
    // in "<GDS>".
    if (!name.starts_with('-')) name = "<" + name + ">";
    return "the following required argument was not provided: " + name;
  }
  return message;
}

// The subcommand the parser had entered when it stopped (nullptr: still at the root).
const CLI::App* active_subcommand(const CLI::App& root) {
  // require_subcommand(1) leaves at most one selected, so the first is the one the error belongs
  // to.
  const auto selected = root.get_subcommands();
  return selected.empty() ? nullptr : selected.front();
}

// -- values ---------------------------------------------------------------------------------------

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // A leading '+' is allowed; from_chars takes only '-'.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+-5" is refused here, since from_chars would otherwise read the '-' as a sign.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, out-of-range values such as "9223372036854775808" and trailing characters such as
  // "5x" all give nullopt.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A finite decimal number that is not negative ("1e-6", "0.001", "+2").
std::optional<double> parse_real(std::string_view text) {
  // One '+' is dropped; "+-1" then reads as -1 and falls to the sign check below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which the finiteness check refuses.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// A CLI11 validator built from the argument's table row; its callback returns an empty string to
// accept the value, otherwise the error text.
CLI::Validator value_check(const ArgSpec& arg) {
  const ArgSpec* spec = &arg;  // the table is static
  return CLI::Validator(
      [spec](std::string& value) -> std::string {
        switch (spec->type) {
          case ValueType::Path:
            // A path may be any bytes.
            return {};
          case ValueType::Text:
            if (serde::is_valid_utf8(value)) return {};
            return "invalid UTF-8 was detected in the value";
          case ValueType::Integer:
            // Negative numbers parse but are refused: "-1" fails here while "+7" passes.
            if (const auto number = parse_i64(value); number && *number >= 0) return {};
            return "invalid value '" + serde::utf8_lossy(value) + "': expected a non-negative 64-bit integer";
          case ValueType::Real:
            if (parse_real(value)) return {};
            return "invalid value '" + serde::utf8_lossy(value) + "': expected a non-negative number";
          case ValueType::Choice: {
            std::string names;
            for (const auto& choice : spec->choices) {
              // The name or, where one is set, the alias is accepted: "pm" passes for plexmold.
              if (value == choice.name || (!choice.alias.empty() && value == choice.alias)) return {};
              names += (names.empty() ? "" : ", ") + std::string(choice.name);
            }
            // The list shows only the names, never the aliases.
            return "invalid value '" + serde::utf8_lossy(value) + "' [possible values: " + names + "]";
          }
        }
        // Reached only for a type outside the enum; every listed case returns above.
        return {};
      },
      "", "");
}

// The CLI11 options of one subcommand, parallel to its table.
struct Registered {
  // options[i] belongs to command->args[i]; Values relies on that pairing.
  const CommandSpec* command = nullptr;
  CLI::App* app = nullptr;
  std::vector<CLI::Option*> options;
};

Registered register_command(CLI::App& root, const CommandSpec& command) {
  Registered out{&command, root.add_subcommand(std::string(command.name), std::string(command.about)), {}};
  for (const auto& arg : command.args) {
    std::string names;
    if (arg.kind == ArgKind::Positional || arg.kind == ArgKind::Positionals) {
      // Positionals are registered under their value_name, e.g. "GDS", which Values::index also
      // matches.
      names = std::string(arg.value_name);
    } else {
      // CLI11 takes the names as one comma-separated list, e.g. "-f,--format".
      if (arg.short_name) names = std::string("-") + arg.short_name + ",";
      names += "--" + std::string(arg.long_name);
    }
    CLI::Option* option = nullptr;
    switch (arg.kind) {
      case ArgKind::Positional:
      case ArgKind::Option:
        option = out.app->add_option(names);
        break;
      case ArgKind::Positionals:
        // expected(-1) lets the positional take any number of values, and TakeAll keeps every one.
        option = out.app->add_option(names)->expected(-1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        break;
      case ArgKind::Repeated:
        // One value per occurrence; TakeAll keeps the values of every occurrence in the order
        // given.
        option = out.app->add_option(names)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        break;
      case ArgKind::Flag:
        // "--flag=false" would read as given: refuse a value on a flag.
        option = out.app->add_flag(names)->disable_flag_override();
        break;
    }
    // Flags take no value, so only the other kinds get a validator.
    if (arg.kind != ArgKind::Flag) option->check(value_check(arg));
    if (arg.required) option->required();
    // Pushed for every argument, flags included, so the indices stay parallel to the table.
    out.options.push_back(option);
  }
  return out;
}

// Reading the parsed strings of one subcommand by argument name.
struct Values {
  const Registered& registered;

  // Linear lookup by long_name or value_name; positionals have an empty long_name, so they are
  // found by value_name.
  std::size_t index(std::string_view name) const {
    const auto& args = registered.command->args;
    for (std::size_t i = 0; i < args.size(); ++i)
      if (args[i].long_name == name || args[i].value_name == name) return i;
    std::terminate();  // a name not in the table is a programming error
  }
  const CLI::Option& option(std::string_view name) const { return *registered.options[index(name)]; }
  // Every parsed string in order, empty when the argument was not given.
  std::vector<std::string> all(std::string_view name) const { return option(name).results(); }
  std::optional<std::string> optional(std::string_view name) const {
    const auto& results = option(name).results();
    if (results.empty()) return std::nullopt;
    // The last string given; nullopt when absent, whatever the table's default.
    return results.back();
  }
  std::string value(std::string_view name) const {
    if (auto text = optional(name)) return *text;
    // Absent: the table's default text, empty for arguments without one.
    return std::string(registered.command->args[index(name)].default_value);
  }
  // How many times the flag appeared; any occurrence counts as set.
  bool flag(std::string_view name) const { return option(name).count() > 0; }
  // The validator has already refused text parse_i64 rejects, and the integer defaults parse, so
  // the 0 fallback is not reached for them.
  std::int64_t integer(std::string_view name) const { return parse_i64(value(name)).value_or(0); }
  OutputFormat output_format(std::string_view name) const {
    // The Choice validator has already limited the text to the table's names.
    return parse_output_format(value(name)).value_or(OutputFormat::Yaml);
  }
};

ReportFormat report_format(std::string_view name) { return parse_report_format(name).value_or(ReportFormat::Lyrdb); }

Commands build_command(const Registered& registered) {
  // Values holds a reference to registered, which outlives this call.
  const Values v{registered};
  const std::string_view name = registered.command->name;
  // The validator refuses negative numbers, so the cast keeps the value.
  const auto max_instances = static_cast<std::uint64_t>(v.integer("max-instances"));
  // Dispatch on the command name; any name the tests below do not match builds Lvs.
  if (name == "extract")
    return Extract{v.value("GDS"), v.output_format("format"), v.optional("output"), v.integer("tolerance"),
                   max_instances};
  if (name == "convert")
    return Convert{v.value("INPUT"), v.output_format("format"), v.optional("output"), max_instances};
  if (name == "extract-ports")
    return ExtractPorts{v.value("GDS"), v.output_format("format"), v.optional("output"), max_instances};
  if (name == "simplify")
    return Simplify{v.value("INPUT"),
                    v.value("remove-twoports"),
                    parse_schema_choice(v.value("output-format")).value_or(SchemaChoice::Keep),
                    v.output_format("format"),
                    v.optional("output"),
                    v.flag("flatten"),
                    max_instances};
  // Arguments follow the field order of Lvs, which aggregate initialization pairs by position, so
  // the two change together.
  return Lvs{v.value("LAYOUT"),
             v.all("SCHEMATICS"),
             report_format(v.value("format")),
             v.optional("output"),
             v.integer("tolerance"),
             v.all("short-layer"),
             v.all("connected-layers"),
             v.all("equivalent-ports"),
             v.flag("no-use-pins"),
             v.optional("top-cell"),
             v.flag("strict-opens"),
             v.flag("no-config"),
             v.optional("max-instances").transform([](const std::string& text) {
               // Unlike the other commands, Lvs keeps max-instances unset when absent instead of
               // taking the table default.
               return static_cast<std::uint64_t>(parse_i64(text).value_or(0));
             }),
             v.flag("check-settings"),
             v.flag("check-connections"),
             v.optional("settings-tolerance").transform([](const std::string& text) {
               // Given values have passed the Real validator, so parse_real succeeds on them.
               return parse_real(text).value_or(kDefaultSettingsTolerance);
             })};
}

// "-t=5" means "-t 5" (CLI11 would take "=5" as the value); arguments after "--" are left alone.
std::vector<std::string> reversed_arguments(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool options_end = false;
  // Starts at 1: args[0] is the invocation name, not an argument.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The "--" itself is kept, and nothing after it is rewritten.
    if (arg == "--") options_end = true;
    // Only a single dash, one letter and '=': "-t=5" becomes "-t5" and "-f=" becomes "-f", while
    // "--tolerance=5" and "-=x" stay as given.
    if (!options_end && arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && arg[2] == '=') {
      out.push_back(arg.substr(0, 2) + arg.substr(3));
    } else {
      out.push_back(arg);
    }
  }
  return {out.rbegin(), out.rend()};  // CLI11 takes them last-first
}

// The file-name part of the invocation name, when it is text.
std::string program_name(std::span<const std::string> args) {
  // An empty argument vector names the program kCommandName.
  if (args.empty()) return std::string(kCommandName);
  std::string_view name = args.front();
  // Only '/' separates directories here.
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // An empty or non-UTF-8 file name falls back to kCommandName, so usage texts stay text.
  if (name.empty() || !serde::is_valid_utf8(name)) return std::string(kCommandName);
  return std::string(name);
}

}  // namespace

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args) {
  const std::string program = program_name(args);
  // No arguments at all: the root help goes to standard error with the usage status.
  if (args.size() <= 1) return ParseExit{2, root_help(program), kStatusUsage};

  CLI::App app{std::string(kAbout), program};
  // Our own help layout and error texts; set before the subcommands, which inherit both.
  app.formatter_fn([program](const CLI::App* of, std::string, CLI::AppFormatMode) { return help_of(program, of); });
  app.failure_message([program](const CLI::App* root, const CLI::Error& error) {
    // The subcommand the error belongs to picks the usage line that follows the message.
    const CLI::App* active = active_subcommand(*root);
    std::string message = clarify(error.what());
    // At the root, a RequiredError is the missing subcommand; the first leftover word, when there
    // is one, is reported instead.
    if (!active && error.get_name() == "RequiredError") {
      // A first word that names no subcommand is the actual mistake.
      const auto rest = root->remaining();
      if (!rest.empty()) {
        const std::string word = serde::utf8_lossy(rest.front());
        message = word.starts_with('-') ? "unexpected argument '" + word + "' found"
                                        : "unrecognized subcommand '" + word + "'";
      }
    }
    return usage_error(program, active, message);
  });
  app.set_help_flag("-h,--help", std::string(kHelpFlagHelp));
  // The version text is the command name and kVersion, e.g. "kavro 0.2.1".
  app.set_version_flag("-V,--version", std::string(kCommandName) + " " + std::string(kVersion),
                       std::string(kVersionFlagHelp));
  // Exactly one subcommand, so a bare root call ends in the RequiredError that failure_message
  // rewrites.
  app.require_subcommand(1);

  std::vector<Registered> registered;
  registered.reserve(kCommands.size());
  // Registered in kCommands order; the help subcommand is added after them.
  for (const auto& command : kCommands) registered.push_back(register_command(app, command));
  CLI::App* help_app = app.add_subcommand(std::string(kHelpCommand), std::string(kHelpCommandAbout));
  // An optional topic: without one, help prints the root help.
  CLI::Option* help_topic = help_app->add_option("COMMAND");

  // app.exit writes help and version texts to out and error texts to err; both are returned as
  // text, so parse_cli itself writes nothing.
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(reversed_arguments(args));
  } catch (const CLI::ParseError& error) {
    // Status 0 is a help or version request, whose text goes to descriptor 1.
    const int status = app.exit(error, out, err);
    if (status == 0) return ParseExit{1, out.str(), 0};
    return ParseExit{2, err.str(), kStatusUsage};
  } catch (const std::exception& error) {
    // Anything else thrown during parsing becomes a usage error at the root.
    return ParseExit{2, usage_error(program, nullptr, error.what()), kStatusUsage};
  }

  if (help_app->parsed()) {
    // "help" alone gives the root help, "help help" the help command's own.
    if (help_topic->results().empty()) return ParseExit{1, root_help(program), 0};
    // Only the first topic is used.
    const std::string& topic = help_topic->results().front();
    if (topic == kHelpCommand) return ParseExit{1, help_command_help(program), 0};
    if (const auto* command = find_command(topic)) return ParseExit{1, command_help(program, *command), 0};
    return ParseExit{2, usage_error(program, help_app, "unrecognized subcommand '" + serde::utf8_lossy(topic) + "'"),
                     kStatusUsage};
  }
  // The first registered subcommand marked parsed becomes the command.
  for (const auto& entry : registered)
    if (entry.app->parsed()) return Cli{build_command(entry)};
  // Reached when neither help nor any registered subcommand was parsed.
  return ParseExit{2, usage_error(program, nullptr, "A subcommand is required"), kStatusUsage};
}

}  // namespace kavro::cli
