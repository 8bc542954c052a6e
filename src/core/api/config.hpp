#pragma once
// Project settings for LVS runs: "kavro.toml", or the [tool.kavro] table of "pyproject.toml", found
// in the working directory or one of its ancestors. Values the caller gives override the file; the
// file overrides the built-in defaults.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/lvs/lvs_config.hpp"

namespace kavro {

// equivalent-ports = "auto": groups come from the layout geometry.
struct EquivalentPortsAutoLiteral {
  bool operator==(const EquivalentPortsAutoLiteral&) const = default;
};
// "auto", or a table of component name -> port names (kept in the table's key order).
using EquivalentPortsConfig = std::variant<EquivalentPortsAutoLiteral, EquivalentPortGroups>;

// What the caller set explicitly; an absent field falls back to the file, then to the default.
struct ExplicitLvsSettings {
  std::optional<std::int64_t> tolerance_nm;
  std::optional<std::vector<LayerId>> short_layers;  // an empty list is a given value
  std::optional<std::vector<LayerPair>> connected_layers;
  std::optional<EquivalentPorts> equivalent_ports;
  std::optional<bool> use_pins;
  std::optional<std::string> top_cell;
  std::optional<bool> strict_opens;
  std::optional<std::uint64_t> max_instances;
  std::optional<bool> check_settings;
  std::optional<bool> check_connections;
  std::optional<double> settings_tolerance;
};

// The settings of one configuration file; absent means not configured.
struct KavroConfig {
  std::optional<std::int64_t> tolerance;                  // "tolerance"
  std::optional<std::string> top_cell;                    // "top-cell"
  std::optional<std::vector<LayerId>> short_layers;       // "short-layers"
  std::optional<std::vector<LayerPair>> connected_layers; // "connected-layers"
  std::optional<EquivalentPortsConfig> equivalent_ports;  // "equivalent-ports"
  std::optional<bool> use_pins;                           // "use-pins"
  std::optional<bool> strict_opens;                       // "strict-opens"
  std::optional<std::uint64_t> max_instances;             // "max-instances"
  std::optional<bool> check_settings;                     // "check-settings"
  std::optional<bool> check_connections;                  // "check-connections"
  std::optional<double> settings_tolerance;               // "settings-tolerance"

  bool operator==(const KavroConfig&) const = default;

  // Searches from the current working directory upwards. Never fails: a file that cannot be read,
  // is not TOML or holds one value of the wrong type is skipped as a whole.
  static KavroConfig load();
  // The same search starting at `directory` (the empty path tries the bare file names once).
  static KavroConfig load_from(const std::filesystem::path& directory);

  // Field by field: the given value, else the file's, else the default (tolerance 1, no layers,
  // no explicit groups, use pins, no top-cell override, opens free in the schematic not errors,
  // kDefaultMaxInstances, neither optional check, kDefaultSettingsTolerance).
  LvsConfig to_lvs_config(ExplicitLvsSettings given) const;
};

// A configuration file the search found, and its settings.
struct FoundConfig {
  std::filesystem::path file;  // as reached from the starting directory (absolute when that was)
  KavroConfig settings;
};

// The search of KavroConfig::load, telling which file it used; nullopt when none applies.
std::optional<FoundConfig> find_config();
std::optional<FoundConfig> find_config_from(const std::filesystem::path& directory);

// The settings of one LVS run: those given, over the configuration file's (when `search_config`),
// over the defaults. The file whose settings were used is named in the result's settings_file.
LvsConfig lvs_settings(ExplicitLvsSettings given, bool search_config = true);

// The whole text of a kavro.toml as a configuration; nullopt when it is not TOML or a value does not fit.
std::optional<KavroConfig> parse_kavro_toml(std::string_view text);
// The [tool.kavro] table of a pyproject.toml; nullopt also when the file has no such table.
std::optional<KavroConfig> parse_pyproject_toml(std::string_view text);

}  // namespace kavro
