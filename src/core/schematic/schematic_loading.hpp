#pragma once
// Loading schematic files (plexmold netlists, flat or recursive) into one recursive netlist, and
// reducing that to what a comparison needs: the flat netlist of the top circuit, its placements and
// the circuit names that the layout extraction flattens.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "netlist/extracted_netlist.hpp"
#include "base/instance_limit.hpp"
#include "schematic/json_value.hpp"
#include "schematic/netlist.hpp"

namespace kavro {

// One schematic file; the name, when given, names the circuit of a flat file.
struct SchematicEntry {
  std::optional<std::string> name;
  std::filesystem::path path;
};

// "name:path" -> (name, path); "path", "C:\x", "C:/x", ":x" and "name:" are plain paths.
SchematicEntry parse_named_path(std::string_view text);

// The file name without ".pic.yml" / ".pic.yaml" (possibly empty), when the name is UTF-8 and has
// one of these endings.
std::optional<std::string> pic_yml_stem(const std::filesystem::path& path);

// True when the first line that is neither blank nor a "#" comment starts with a netlist section
// key ("instances:", "connections:", "routes:", "nets:", "ports:", "placements:"): such a file is one
// circuit. Everything else, JSON text included, is read as a recursive netlist.
bool is_flat_netlist(std::string_view text);

// A ParseError when the text is a Jinja template rather than YAML: a "{%" ... "%}" or "{{" ... "}}"
// tag on one line, outside quoted scalars and comments. Such a file reads as broken YAML (or,
// worse, as a strange netlist); it has to be rendered first.
Result<void> refuse_template(std::string_view text);

// The whole file as text. IoError naming the file when it cannot be read ("cannot read 'a.yml': No
// such file or directory (os error 2)"), is not a regular file (refused without waiting on a FIFO:
// "cannot read 'f': not a regular file (a FIFO)") or is not UTF-8 ("cannot read 'a.yml': stream did
// not contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// Reads every file with the YAML reader and merges the circuits in order: a flat file becomes one
// circuit named by the entry's name, else its ".pic.yml" stem, else its file stem, else "top"; a
// recursive file contributes each of its circuits. A name met again keeps its first position and
// takes the new netlist. IoError when a file cannot be read or is not UTF-8; ParseError with the
// reader's message (and position) when its text is not a netlist, and (naming the file) when one of
// its circuits expands its arrays to more than `max_instances` instances. Nothing is returned on
// failure.
Result<pm::RecursiveNetlist> load_schematics(const std::vector<SchematicEntry>& entries,
                                             std::uint64_t max_instances = kDefaultMaxInstances);
// One file's text (already read and checked not to be a template) merged into `merged`, as
// load_schematics does for each of its entries.
Result<void> merge_schematic_text(const SchematicEntry& entry, std::string_view text, std::uint64_t max_instances,
                                  pm::RecursiveNetlist& merged);

// Instance name -> (x, y), a placement's "x" and "y" as floats (0 when missing or not a number).
// In the schematic's order, in one flat table: a chip places a million instances.
using Placements = pm::StringMap<std::pair<double, double>>;
Placements extract_placements(const pm::StringMap<pm::JsonMap>& placements);

struct ProcessedSchematic {
  ExtractedNetlist netlist;
  std::string top_circuit;  // the name of the circuit that `netlist` is the flat form of
  Placements placements;    // of the top circuit
  // Every circuit name when there are two or more circuits (the cells the layout side flattens).
  std::unordered_set<std::string> circuit_names;
};

// The flat schematic of the top circuit: `top` when it names a circuit, else the first circuit. A
// single circuit is converted as it is (whatever `top` says). Fails (ParseError) only when the
// hierarchy cannot be flattened (a circuit that contains itself) or the flat netlist would be
// larger than `max_instances` instances (an exponential hierarchy, arrays of billions).
Result<ProcessedSchematic> process_schematic(const pm::RecursiveNetlist& netlists,
                                             std::optional<std::string_view> top,
                                             std::uint64_t max_instances = kDefaultMaxInstances);

// A schematic as an LVS run holds it: its circuits and, for a schematic of one circuit (whose flat
// form no top cell can change), that flat form made ahead, on the thread that read the schematic
// while the layout is read. Made only when the circuit fits the reading's instance limit; the run
// checks its own.
struct LvsSchematic {
  pm::RecursiveNetlist netlists;
  std::optional<ProcessedSchematic> processed_ahead;
  // The circuits' names in order, kept when a run is done with `netlists` and frees them.
  std::vector<std::string> circuit_names;
  // Set when the instances' settings were left out of `netlists` (a run that compares no settings
  // needs none): reads the same schematic again, settings and all, for a run that compares them.
  std::function<Result<LvsSchematic>()> read_in_full = nullptr;
};
LvsSchematic prepare_lvs_schematic(pm::RecursiveNetlist netlists, std::uint64_t max_instances);

}  // namespace kavro
