// The command-line grammar (what an argument vector parses to, and which vectors end in help,
// version or a usage error) and the LVS settings read from option entries.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/lvs_options.hpp"

using namespace kavro;
using namespace kavro::cli;

namespace {

// Puts an invocation path at the front, because parse_cli reads index 0 as the program name. Tests
// can then list only the real arguments.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/kavro");
  return parse_cli(args);
}

// On a ParseExit, records the exit's status and text and returns a default Extract. The caller's
// comparison then fails plainly instead of std::get throwing.
Commands command_of(std::vector<std::string> args) {
  auto parsed = parse(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    ADD_FAILURE() << "parse ended with status " << exit->status << ":\n" << exit->text;
    return Extract{};
  }
  return std::get<Cli>(parsed).command;
}

// The counterpart for vectors that must end in help, version or an error. A vector that parses to
// a command fails the test and yields a default ParseExit, which the caller's field checks also
// reject.
ParseExit exit_of(std::vector<std::string> args) {
  auto parsed = parse(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return *exit;
  ADD_FAILURE() << "parsed to a command";
  return {};
}

// -- grammar: commands --------------------------------------------------------------------------

TEST(CliGrammar, DefaultsOfEverySubcommand) {
  // The extract defaults compared here are YAML output, no output path and a tolerance of 1.
  EXPECT_EQ(command_of({"extract", "a.gds"}), Commands(Extract{"a.gds", OutputFormat::Yaml, std::nullopt, 1}));
  EXPECT_EQ(command_of({"convert", "n.pic.yml"}), Commands(Convert{"n.pic.yml", OutputFormat::Yaml, std::nullopt}));
  EXPECT_EQ(command_of({"extract-ports", "a.gds"}), Commands(ExtractPorts{"a.gds", OutputFormat::Yaml, std::nullopt}));
  // simplify has no default filter: leaving out --remove-twoports is a usage error, so the
  // defaults case passes one.
  EXPECT_EQ(command_of({"simplify", "n.pic.yml", "--remove-twoports", "all"}),
            Commands(Simplify{"n.pic.yml", "all", SchemaChoice::Keep, OutputFormat::Yaml, std::nullopt, false}));
  // An Lvs with only `layout` set carries every other member default. Comparing whole commands
  // therefore checks all LVS defaults at once.
  Lvs lvs;
  lvs.layout = "chip.gds";
  EXPECT_EQ(command_of({"lvs", "chip.gds"}), Commands(lvs));
}

TEST(CliGrammar, ValueForms) {
  // Next argument, "=" after the long name, glued to the short letter.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"extract", "a.gds", "-f", "json", "-o", "out.json", "-t", "7"},
           {"extract", "a.gds", "--format=json", "--output=out.json", "--tolerance=7"},
           {"extract", "-fjson", "-oout.json", "-t7", "a.gds"},
           {"extract", "-f=json", "-o=out.json", "-t=7", "a.gds"},
       }) {
    // All four spellings must give the same command. After a short letter, a glued value and
    // "=value" both work, and the "=" is not kept, so "-f=json" means json.
    EXPECT_EQ(command_of(args), Commands(Extract{"a.gds", OutputFormat::Json, "out.json", 7}));
  }
  // Tolerance takes a leading plus, zero and the int64 maximum. One past that maximum, negatives,
  // fractions and hex are refused, as the UsageErrors cases show.
  EXPECT_EQ(std::get<Extract>(command_of({"extract", "a.gds", "-t", "+5"})).tolerance, 5);
  EXPECT_EQ(std::get<Extract>(command_of({"extract", "a.gds", "-t", "0"})).tolerance, 0);
  EXPECT_EQ(std::get<Extract>(command_of({"extract", "a.gds", "-t", "9223372036854775807"})).tolerance, INT64_MAX);
}

TEST(CliGrammar, LvsRepeatedOptionsAndSchematics) {
  Lvs expected;
  expected.layout = "chip.gds";
  expected.schematics = {"a.pic.yml", "sub:b.pic.yml", "c.pic.yml"};
  expected.format = ReportFormat::Json;
  expected.short_layers = {"1,0", "41,0"};
  expected.connected_layers = {"41,0:45,0"};
  expected.equivalent_ports = {"pad:e1,e2", "auto"};
  expected.no_use_pins = true;
  expected.top_cell = "chip_top";
  expected.tolerance = 3;
  expected.strict_opens = true;
  expected.no_config = true;
  expected.max_instances = 5;
  // Options between the positionals; a repeated option takes one value per occurrence.
  EXPECT_EQ(command_of({"lvs", "chip.gds", "a.pic.yml", "--short-layer", "1,0", "sub:b.pic.yml", "-f", "json",
                        "--short-layer=41,0", "--connected-layers", "41,0:45,0", "--equivalent-ports", "pad:e1,e2",
                        "--equivalent-ports", "auto", "--no-use-pins", "--top-cell", "chip_top", "-t", "3",
                        "--strict-opens", "c.pic.yml", "--no-config", "--max-instances", "5"}),
            Commands(expected));
  // --strict-opens is a pure flag: false when absent, and a usage error when given "=yes".
  EXPECT_FALSE(std::get<Lvs>(command_of({"lvs", "chip.gds"})).strict_opens);
  // Not given: the configuration file's limit, else the default, applies.
  EXPECT_FALSE(std::get<Lvs>(command_of({"lvs", "chip.gds"})).max_instances.has_value());
  // An explicit 0 is stored as 0, so the optional separates "no limit given" from a limit of zero.
  EXPECT_EQ(std::get<Simplify>(command_of({"simplify", "n.yml", "--remove-twoports", "all", "--max-instances", "0"}))
                .max_instances,
            0u);
  // After "--" a leading dash is a file name.
  EXPECT_EQ(std::get<Lvs>(command_of({"lvs", "chip.gds", "--", "-odd.pic.yml"})).schematics,
            std::vector<std::string>{"-odd.pic.yml"});
}

// Neither check is on unless its flag is given.
TEST(CliGrammar, LvsOptionalChecks) {
  const Lvs plain = std::get<Lvs>(command_of({"lvs", "chip.gds"}));
  EXPECT_FALSE(plain.check_settings);
  EXPECT_FALSE(plain.check_connections);
  EXPECT_FALSE(plain.settings_tolerance.has_value());  // the configuration's, else the default
  const Lvs checked = std::get<Lvs>(command_of(
      {"lvs", "chip.gds", "--check-settings", "--check-connections", "--settings-tolerance", "2.5e-3"}));
  EXPECT_TRUE(checked.check_settings);
  EXPECT_TRUE(checked.check_connections);
  EXPECT_EQ(checked.settings_tolerance, 2.5e-3);
  // EXPECT_TRUE on the optional checks only that some value was stored, not which one.
  for (const char* value : {"0", "+1", "1e-6", "0.5"})
    EXPECT_TRUE(std::get<Lvs>(command_of({"lvs", "chip.gds", "--settings-tolerance", value})).settings_tolerance)
        << value;
  // The tolerance must be a finite, non-negative decimal. A minus sign, text, nan, inf, an
  // overflowing 1e999 and trailing characters all get the same usage error.
  for (const char* value : {"-1", "x", "nan", "inf", "1e999", "0.5x"}) {
    const ParseExit refused = exit_of({"lvs", "chip.gds", "--settings-tolerance", value});
    EXPECT_EQ(refused.status, kStatusUsage) << value;
    EXPECT_NE(refused.text.find("expected a non-negative number"), std::string::npos) << value << refused.text;
  }
  // Help shows a default while the parsed field stays empty when the option is absent, so the
  // shown default never reaches the parsed command.
  const std::string help = exit_of({"lvs", "--help"}).text;
  for (const char* text : {"--check-settings", "--check-connections", "--settings-tolerance <REL>", "[default: 0.000001]"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

// The short alias "pm" maps to the same choice as its long name. Each value is matched exactly as
// written, since "PM" is refused in UsageErrors.
TEST(CliGrammar, SimplifyValueSets) {
  const std::vector<std::pair<std::string, SchemaChoice>> cases = {
      {"kavro", SchemaChoice::Kavro}, {"plexmold", SchemaChoice::Plexmold},
      {"pm", SchemaChoice::Plexmold}, {"keep", SchemaChoice::Keep}};
  for (const auto& [value, schema] : cases) {
    auto command = std::get<Simplify>(
        command_of({"simplify", "n.yml", "--remove-twoports", "straight, bend", "--output-format", value, "--flatten"}));
    EXPECT_EQ(command.output_format, schema) << value;
    // The filter text is kept verbatim, spaces and comma included; the parser does not split it.
    EXPECT_EQ(command.remove_twoports, "straight, bend");
    EXPECT_TRUE(command.flatten);
  }
  // Three of the four report formats listed in help are checked here; "xml" is refused in
  // UsageErrors.
  for (const auto& [value, format] : std::vector<std::pair<std::string, ReportFormat>>{
           {"lyrdb", ReportFormat::Lyrdb}, {"yaml", ReportFormat::Yaml}, {"json", ReportFormat::Json}})
    EXPECT_EQ(std::get<Lvs>(command_of({"lvs", "a.gds", "-f", value})).format, format);
}

// File arguments are kept as raw bytes, so a non-UTF-8 path passes unchanged. A text option such
// as --top-cell with invalid UTF-8 is refused instead.
TEST(CliGrammar, PathsNeedNotBeText) {
  const std::string latin1 = "chip\xE9.gds";
  EXPECT_EQ(std::get<Extract>(command_of({"extract", latin1})).gds, latin1);
}

// -- grammar: help, version, usage errors ---------------------------------------------------------

TEST(CliGrammar, HelpAndVersionGoToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Kavro - A simple LVS tool for Plexmold"},
      {{"-h"}, "Kavro - A simple LVS tool for Plexmold"},
      {{"help"}, "Kavro - A simple LVS tool for Plexmold"},
      {{"lvs", "--help"}, "Run LVS comparison between schematic and layout"},
      {{"lvs", "chip.gds", "-f", "json", "-h"}, "Run LVS comparison between schematic and layout"},
      {{"help", "simplify"}, "Simplify a netlist by removing 2-port routing instances"},
      {{"extract-ports", "-h"}, "Extract component port table from a GDS file"},
      {{"--version"}, "kavro 0.2.1"},
      {{"-V"}, "kavro 0.2.1"},
  };
  // Help and version exit with status 0 on descriptor 1, unlike usage errors. Help wins even after
  // options and a positional, and "help simplify" matches "simplify --help".
  for (const auto& c : cases) {
    const ParseExit exit = exit_of(c.args);
    EXPECT_EQ(exit.status, 0) << c.args.front();
    EXPECT_EQ(exit.fd, 1) << c.args.front();
    // Only the first line is compared, up to the first newline.
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line) << c.args.front();
    EXPECT_TRUE(exit.text.ends_with("\n"));
  }
  // The version text is exactly one line.
  EXPECT_EQ(exit_of({"-V"}).text, "kavro 0.2.1\n");
}

TEST(CliGrammar, HelpListsTheTexts) {
  // Substring searches keep these checks independent of column alignment.
  const std::string root = exit_of({"--help"}).text;
  EXPECT_NE(root.find("Usage: kavro <COMMAND>"), std::string::npos) << root;
  // Two leading spaces and a trailing space make "extract " match its own listing, not the start
  // of "extract-ports".
  for (const char* name : {"extract ", "convert ", "extract-ports ", "simplify ", "lvs ", "help "})
    EXPECT_NE(root.find(std::string("  ") + name), std::string::npos) << name;

  const std::string lvs = exit_of({"lvs", "--help"}).text;
  for (const char* text : {"Usage: kavro lvs [OPTIONS] <LAYOUT> [SCHEMATICS]...", "-f, --format <FORMAT>",
                           "[default: lyrdb]", "[possible values: lyrdb, yaml, json, html]", "--short-layer <LAYER,DTYPE>",
                           "--connected-layers <L1,D1:L2,D2>", "--equivalent-ports <auto | COMPONENT:PORT1,PORT2,...>",
                           "--no-use-pins", "--top-cell <TOP_CELL>", "--strict-opens", "unconnected_in_schematic",
                           "Path to layout GDS file"})
    EXPECT_NE(lvs.find(text), std::string::npos) << text << "\n" << lvs;

  const std::string simplify = exit_of({"simplify", "--help"}).text;
  for (const char* text : {"Usage: kavro simplify [OPTIONS] --remove-twoports <FILTER> <INPUT>",
                           "- plexmold: `Plexmold` netlist format (preserves instance settings, placements)",
                           "[default: keep]", "Serialization format"})
    EXPECT_NE(simplify.find(text), std::string::npos) << text << "\n" << simplify;
}

// Calls parse_cli directly: the empty vector lacks even a program name, and {"kavro"} holds only
// one. Both print root help to standard error with status 2, unlike an explicit --help.
TEST(CliGrammar, NoArgumentsPrintsHelpOnStandardErrorWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"kavro"}}) {
    auto parsed = parse_cli(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
    const auto& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.fd, 2);
    EXPECT_TRUE(exit.text.starts_with("Kavro - A simple LVS tool for Plexmold\n"));
  }
}

TEST(CliGrammar, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the error line
    std::string usage;
  };
  // Values are case-sensitive. A single-valued option given twice is an error, and boolean flags
  // refuse any "=value".
  const std::vector<Case> cases = {
      {{"bogus"}, "unrecognized subcommand 'bogus'", "kavro <COMMAND>"},
      {{"--bogus"}, "--bogus", "kavro <COMMAND>"},
      {{"extract"}, "the following required argument was not provided: <GDS>", "kavro extract [OPTIONS] <GDS>"},
      {{"extract", "a.gds", "--bogus"}, "unexpected argument '--bogus' found", "kavro extract [OPTIONS] <GDS>"},
      {{"extract", "a.gds", "b.gds"}, "unexpected argument 'b.gds' found", "kavro extract [OPTIONS] <GDS>"},
      {{"extract", "a.gds", "-f", "YAML"}, "invalid value 'YAML' [possible values: yaml, json]", "kavro extract"},
      {{"extract", "a.gds", "-f"}, "a value is required for '--format' but none was supplied", "kavro extract"},
      {{"extract", "a.gds", "-f", "json", "-f", "yaml"}, "the argument '--format' cannot be used multiple times",
       "kavro extract"},
      {{"extract", "a.gds", "-t", "1.5"}, "invalid value '1.5'", "kavro extract"},
      {{"extract", "a.gds", "-t", "0x10"}, "invalid value '0x10'", "kavro extract"},
      // A negative distance would mean that nothing connects.
      {{"extract", "a.gds", "-t", "-5"}, "invalid value '-5': expected a non-negative 64-bit integer", "kavro extract"},
      {{"lvs", "a.gds", "-t", "-1"}, "invalid value '-1'", "kavro lvs"},
      {{"extract", "a.gds", "-t", "9223372036854775808"}, "expected a non-negative 64-bit integer", "kavro extract"},
      {{"lvs", "a.gds", "-f", "xml"}, "[possible values: lyrdb, yaml, json, html]", "kavro lvs [OPTIONS]"},
      {{"lvs", "a.gds", "--no-use-pins=false"}, "no-use-pins", "kavro lvs"},
      {{"lvs", "a.gds", "--strict-opens=yes"}, "strict-opens", "kavro lvs"},
      {{"lvs", "a.gds", "--top-cell", "x\xff"}, "invalid UTF-8", "kavro lvs"},
      {{"simplify", "n.yml"}, "the following required argument was not provided: --remove-twoports",
       "kavro simplify"},
      {{"simplify", "n.yml", "--remove-twoports", "all", "--output-format", "PM"}, "invalid value 'PM'",
       "kavro simplify"},
      {{"help", "bogus"}, "unrecognized subcommand 'bogus'", "kavro help [COMMAND]"},
  };
  for (const auto& c : cases) {
    const ParseExit exit = exit_of(c.args);
    // Labels each failure with the subcommand and its first argument, so cases sharing a
    // subcommand can be told apart.
    const std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(exit.status, 2) << label << "\n" << exit.text;
    EXPECT_EQ(exit.fd, 2) << label;
    EXPECT_TRUE(exit.text.starts_with("error: ")) << label << "\n" << exit.text;
    const std::string first_line = exit.text.substr(0, exit.text.find('\n'));
    // The message is searched only in the first line. The usage must start a later line, so a
    // match inside the error text does not count.
    EXPECT_NE(first_line.find(c.message), std::string::npos) << label << "\n" << exit.text;
    EXPECT_NE(exit.text.find("\nUsage: " + c.usage), std::string::npos) << label << "\n" << exit.text;
  }
}

TEST(CliGrammar, ProgramNameIsTheFileNamePartOfTheInvocationName) {
  // The usage line takes "kv", the last path component, while the version text below keeps the
  // fixed command name.
  auto parsed = parse_cli(std::vector<std::string>{"/opt/tools/kv", "extract"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
  EXPECT_NE(std::get<ParseExit>(parsed).text.find("Usage: kv extract"), std::string::npos);
  // The version names the command, whatever the invocation name.
  parsed = parse_cli(std::vector<std::string>{"/opt/tools/kv", "--version"});
  EXPECT_EQ(std::get<ParseExit>(parsed).text, "kavro 0.2.1\n");
}

// -- LVS settings from option entries -------------------------------------------------------------

TEST(CliLvsOptions, EquivalentPorts) {
  using Groups = EquivalentPortGroups;
  // Each case lists the entries in order, the expected result (nullopt when there are no entries)
  // and the warnings in the order emitted.
  struct Case {
    std::vector<std::string> entries;
    std::optional<EquivalentPorts> expected;
    std::vector<std::string> warnings;
  };
  // "auto" is matched after trimming but case-sensitively. An entry without a colon is dropped
  // without warning. The split is at the first colon only, so "e2:e3" stays one port. A trailing
  // comma adds an empty port that still counts. A group with fewer than two ports warns and is
  // dropped.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}},
      {{"auto"}, EquivalentPortsAuto{}, {}},
      {{" auto\t"}, EquivalentPortsAuto{}, {}},
      {{"Auto"}, EquivalentPortsExplicit{}, {}},  // no colon: dropped quietly
      {{"pad:e1,e2", "mmi: o2 , o3 "},
       EquivalentPortsExplicit{Groups{{"pad", {"e1", "e2"}}, {"mmi", {"o2", "o3"}}}},
       {}},
      {{" pad :e1,e2:e3"}, EquivalentPortsExplicit{Groups{{"pad", {"e1", "e2:e3"}}}}, {}},
      {{"pad:e1,"}, EquivalentPortsExplicit{Groups{{"pad", {"e1", ""}}}}, {}},
      {{"pad:e1"},
       EquivalentPortsExplicit{},
       {"Warning: Equivalent port group 'pad:e1' needs at least 2 ports"}},
      {{"pad", "pad:", "wg:o1,o2"},
       EquivalentPortsExplicit{Groups{{"wg", {"o1", "o2"}}}},
       {"Warning: Equivalent port group 'pad:' needs at least 2 ports"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    // The result is an expected-like value. error() holds the failure, and display renders it as
    // the message the user sees.
    auto result = equivalent_ports_from_args(c.entries, warnings);
    ASSERT_TRUE(result.has_value()) << display(result.error());
    EXPECT_EQ(*result, c.expected) << (c.entries.empty() ? "(none)" : c.entries.front());
    EXPECT_EQ(warnings, c.warnings);
  }
  // "auto" mixed with any other entry is an error in either order. This holds even for an entry
  // like "pad" that would otherwise be dropped without warning.
  for (const auto& entries : std::vector<std::vector<std::string>>{{"auto", "pad:e1,e2"}, {"pad", " auto "}}) {
    std::vector<std::string> warnings;
    auto result = equivalent_ports_from_args(entries, warnings);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display(result.error()), "--equivalent-ports auto cannot be combined with explicit groups");
  }
}

TEST(CliLvsOptions, ShortLayers) {
  struct Case {
    std::vector<std::string> entries;
    std::optional<std::vector<LayerId>> expected;
    std::vector<std::string> warnings;
  };
  // Each number is trimmed and may carry one leading sign. An entry with one comma but an
  // unreadable number (text, empty, an inner space, outside int32, two signs) is dropped without
  // warning. A wrong comma count warns. If every entry is dropped the result is an empty vector,
  // not nullopt.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}},
      {{"1,0", " 41 ,\t2 ", "+3,-4"}, std::vector<LayerId>{{1, 0}, {41, 2}, {3, -4}}, {}},
      {{"1,x", "1,", "1, 2 3", "2147483648,0", "--1,0", "+-1,0"}, std::vector<LayerId>{}, {}},
      {{"2147483647,-2147483648"}, std::vector<LayerId>{{2147483647, -2147483647 - 1}}, {}},
      {{"1,0,5", "7", "2,0"},
       std::vector<LayerId>{{2, 0}},
       {"Warning: Invalid layer format '1,0,5', expected 'layer,datatype'",
        "Warning: Invalid layer format '7', expected 'layer,datatype'"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    // Both int32 ends are accepted; the minimum is written as -2147483647 - 1 because 2147483648
    // does not fit in an int.
    EXPECT_EQ(short_layers_from_args(c.entries, warnings), c.expected);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(CliLvsOptions, ConnectedLayers) {
  struct Case {
    std::vector<std::string> entries;
    std::optional<std::vector<LayerPair>> expected;
    std::vector<std::string> warnings;
  };
  // Exactly one colon must separate two layer,datatype pairs; any other colon count warns. A side
  // with a wrong comma count or bad number is dropped without warning, and the result stays an
  // empty vector.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}},
      {{"41,0:45,0", " 1 , 0 : 2 , 0 "}, std::vector<LayerPair>{{{41, 0}, {45, 0}}, {{1, 0}, {2, 0}}}, {}},
      {{"1,0:2", "1,0:a,0"}, std::vector<LayerPair>{}, {}},
      {{"1,0", "1,0:2,0:3,0"},
       std::vector<LayerPair>{},
       {"Warning: Invalid connected-layers format '1,0', expected 'l1,d1:l2,d2'",
        "Warning: Invalid connected-layers format '1,0:2,0:3,0', expected 'l1,d1:l2,d2'"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(connected_layers_from_args(c.entries, warnings), c.expected);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
