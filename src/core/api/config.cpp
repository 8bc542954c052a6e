/*
 * Reads kavro's settings from TOML text, finds the file that holds them, and merges them with
 * settings given explicitly into an LvsConfig. Each small reader checks the shape of one node and
 * writes into an output parameter. read_config_table applies these readers key by key, and one
 * badly shaped value discards the whole table. The search starts in a directory and goes up
 * through its parents, trying kavro.toml and then pyproject.toml in each; the first file that
 * reads and parses wins. to_lvs_config then picks each field in turn: the explicit value first,
 * then the file's value, then a default.
 */
#include "core/api/config.hpp"

#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "base/input_file.hpp"

namespace kavro {
namespace {

// Each reader returns false when the node has the wrong shape; one such value discards the file.

bool read_int32(const toml::node& node, std::int32_t& out) {
  // as_integer gives null for any other node type, floats included, so 3.0 is refused here.
  const auto* value = node.as_integer();
  if (!value) return false;
  const std::int64_t number = value->get();
  // Out-of-range values are refused rather than truncated: 3000000000 is above the int32 maximum
  // and makes the reader return false.
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(number);
  return true;
}

// [layer, datatype]
bool read_layer(const toml::node& node, LayerId& out) {
  const auto* array = node.as_array();
  // If the second element fails, out.first may already be written; the caller then drops the whole
  // file.
  return array && array->size() == 2 && read_int32((*array)[0], out.first) && read_int32((*array)[1], out.second);
}

bool read_layers(const toml::node& node, std::vector<LayerId>& out) {
  const auto* array = node.as_array();
  if (!array) return false;
  // The vector is sized first and filled by index, so a failure leaves it partly filled;
  // read_config_table then returns nullopt.
  out.resize(array->size());
  for (std::size_t i = 0; i < array->size(); ++i)
    if (!read_layer((*array)[i], out[i])) return false;
  return true;
}

// [[layer1, datatype1], [layer2, datatype2]]
bool read_layer_pairs(const toml::node& node, std::vector<LayerPair>& out) {
  const auto* array = node.as_array();
  if (!array) return false;
  out.resize(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto* pair = (*array)[i].as_array();
    if (!pair || pair->size() != 2 || !read_layer((*pair)[0], out[i].first) || !read_layer((*pair)[1], out[i].second))
      return false;
  }
  return true;
}

// A distance or a count: an integer that is not negative (a negative tolerance would mean that
// nothing connects).
bool read_count(const toml::node& node, std::int64_t& out) {
  const auto* value = node.as_integer();
  // Zero is accepted; only negative values fail.
  if (!value || value->get() < 0) return false;
  out = value->get();
  return true;
}

bool read_bool(const toml::node& node, bool& out) {
  const auto* value = node.as_boolean();
  if (!value) return false;
  out = value->get();
  return true;
}

// A relative tolerance: a finite number (integer or float) that is not negative.
bool read_tolerance(const toml::node& node, double& out) {
  double value = 0;
  // Floats are tried first and integers are converted, so `settings-tolerance = 1` reads as 1.0.
  if (const auto* real = node.as_floating_point()) {
    value = real->get();
  } else if (const auto* integer = node.as_integer()) {
    value = static_cast<double>(integer->get());
  } else {
    return false;
  }
  // TOML allows inf and nan, and isfinite refuses both here.
  if (!std::isfinite(value) || value < 0) return false;
  out = value;
  return true;
}

bool read_strings(const toml::node& node, std::vector<std::string>& out) {
  const auto* array = node.as_array();
  if (!array) return false;
  // Only reserve is called, so items are appended; the one caller passes a fresh vector.
  out.reserve(array->size());
  for (const toml::node& item : *array) {
    const auto* text = item.as_string();
    if (!text) return false;
    out.push_back(text->get());
  }
  return true;
}

// The string "auto" (exactly), else a table of string arrays.
bool read_equivalent_ports(const toml::node& node, EquivalentPortsConfig& out) {
  if (const auto* text = node.as_string()) {
    // The match is case-sensitive: "Auto" makes the file fail.
    if (text->get() != "auto") return false;
    out = EquivalentPortsAutoLiteral{};
    return true;
  }
  const auto* table = node.as_table();
  if (!table) return false;
  EquivalentPortGroups groups;
  groups.reserve(table->size());
  for (const auto& [component, ports] : *table) {
    std::vector<std::string> names;
    if (!read_strings(ports, names)) return false;
    groups.emplace_back(std::string(component.str()), std::move(names));
  }
  out = std::move(groups);
  return true;
}

// The configuration keys of one table; other keys (snake_case spellings too) are ignored.
std::optional<KavroConfig> read_config_table(const toml::table& table) {
  KavroConfig config;
  if (const toml::node* node = table.get("tolerance")) {
    // emplace() value-initialises the optional and hands over a reference, so the key's presence
    // alone sets the field.
    if (!read_count(*node, config.tolerance.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("top-cell")) {
    const auto* value = node->as_string();
    if (!value) return std::nullopt;
    config.top_cell = value->get();
  }
  if (const toml::node* node = table.get("short-layers")) {
    if (!read_layers(*node, config.short_layers.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("connected-layers")) {
    if (!read_layer_pairs(*node, config.connected_layers.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("equivalent-ports")) {
    if (!read_equivalent_ports(*node, config.equivalent_ports.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("use-pins")) {
    if (!read_bool(*node, config.use_pins.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("strict-opens")) {
    if (!read_bool(*node, config.strict_opens.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("check-settings")) {
    if (!read_bool(*node, config.check_settings.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("check-connections")) {
    if (!read_bool(*node, config.check_connections.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("settings-tolerance")) {
    if (!read_tolerance(*node, config.settings_tolerance.emplace())) return std::nullopt;
  }
  if (const toml::node* node = table.get("max-instances")) {
    std::int64_t count = 0;
    if (!read_count(*node, count)) return std::nullopt;
    // read_count has already refused negative values, so the unsigned cast keeps the number
    // unchanged.
    config.max_instances = static_cast<std::uint64_t>(count);
  }
  return config;
}

std::optional<toml::table> parse_toml(std::string_view text) {
  try {
    // Any syntax error throws parse_error; it becomes nullopt, so a broken file counts as no file
    // and the search goes on.
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// No real configuration comes near this; a larger file is passed over rather than read.
constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

// The whole file, or nothing when it cannot be opened or read (no permission), is not a regular
// file (a folder, a FIFO that would block the run, a device such as /dev/zero) or is too large.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_input_file(path.native());
  // The reported size is checked before reading so that a large file is never buffered.
  if (!file || file->size() > kMaxConfigBytes) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    // A short count is the end of the file; a file that grew past the limit is passed over too.
    auto got = file->read(buffer, sizeof buffer);
    // The limit is checked again while reading, because the size reported at open may no longer
    // hold.
    if (!got || text.size() + *got > kMaxConfigBytes) return std::nullopt;
    text.append(buffer, *got);
    // Only a full buffer asks for more. A file of exactly 16384 bytes needs a second read, which
    // returns 0 bytes and ends the loop.
    if (*got < sizeof buffer) return text;
  }
}

std::optional<FoundConfig> config_in(const std::filesystem::path& directory) {
  const std::filesystem::path kavro_toml = directory / "kavro.toml";
  // In one directory kavro.toml comes first. If that kavro.toml is unreadable or malformed,
  // pyproject.toml in the same directory is tried next.
  if (auto text = read_file(kavro_toml))
    if (auto config = parse_kavro_toml(*text)) return FoundConfig{kavro_toml, std::move(*config)};
  const std::filesystem::path pyproject_toml = directory / "pyproject.toml";
  if (auto text = read_file(pyproject_toml))
    if (auto config = parse_pyproject_toml(*text)) return FoundConfig{pyproject_toml, std::move(*config)};
  return std::nullopt;
}

}  // namespace

std::optional<KavroConfig> parse_kavro_toml(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return std::nullopt;
  return read_config_table(*table);
}

std::optional<KavroConfig> parse_pyproject_toml(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return std::nullopt;
  const toml::node* tool = table->get("tool");
  if (!tool) return std::nullopt;
  // A "tool" or "kavro" entry that is not a table is a type error: the file is skipped all the same.
  const auto* tool_table = tool->as_table();
  if (!tool_table) return std::nullopt;
  const toml::node* kavro = tool_table->get("kavro");
  // A pyproject.toml with no [tool.kavro] table yields nullopt, so the search moves on to the
  // parent directory.
  if (!kavro || !kavro->as_table()) return std::nullopt;
  return read_config_table(*kavro->as_table());
}

std::optional<FoundConfig> find_config_from(const std::filesystem::path& directory) {
  std::filesystem::path dir = directory;
  for (;;) {
    // An empty directory path makes config_in try the bare names, which resolve against the
    // working directory.
    if (auto found = config_in(dir)) return found;
    std::filesystem::path parent = dir.parent_path();
    // The walk stops at the root, where parent_path returns the same path, or when a relative path
    // runs out. For example, "a/b" goes to "a", then to "", and stops there.
    if (dir.empty() || parent.empty() || parent == dir) break;
    dir = std::move(parent);
  }
  return std::nullopt;
}

std::optional<FoundConfig> find_config() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  // Without a working directory only the bare file names are tried, once.
  return find_config_from(error ? std::filesystem::path() : cwd);
}

KavroConfig KavroConfig::load_from(const std::filesystem::path& directory) {
  auto found = find_config_from(directory);
  // When no file is found, the result is a default KavroConfig with every field empty, so
  // to_lvs_config falls back to its defaults.
  return found ? std::move(found->settings) : KavroConfig{};
}

KavroConfig KavroConfig::load() {
  auto found = find_config();
  return found ? std::move(found->settings) : KavroConfig{};
}

LvsConfig lvs_settings(ExplicitLvsSettings given, bool search_config) {
  // When search_config is false, no file is looked up and only the explicit values and the
  // defaults apply.
  std::optional<FoundConfig> found = search_config ? find_config() : std::nullopt;
  if (!found) return KavroConfig{}.to_lvs_config(std::move(given));
  LvsConfig config = found->settings.to_lvs_config(std::move(given));
  // settings_file names the file that supplied values; the lyrdb and HTML reports receive it.
  config.settings_file = std::move(found->file);
  return config;
}

LvsConfig KavroConfig::to_lvs_config(ExplicitLvsSettings given) const {
  LvsConfig config;
  // For example, given 5 and a file value of 10 gives 5; with neither set, the result is
  // kDefaultToleranceNm.
  config.tolerance_nm = given.tolerance_nm ? *given.tolerance_nm : tolerance.value_or(kDefaultToleranceNm);

  if (given.short_layers)
    config.short_layers = std::move(*given.short_layers);
  else if (short_layers)
    config.short_layers = *short_layers;

  if (given.connected_layers)
    config.connected_layers = std::move(*given.connected_layers);
  else if (connected_layers)
    config.connected_layers = *connected_layers;

  if (given.equivalent_ports) {
    config.equivalent_ports = std::move(*given.equivalent_ports);
  } else if (equivalent_ports) {
    // The file's literal "auto" becomes EquivalentPortsAuto. Groups are copied, since this method
    // is const and cannot move from the file's settings.
    if (std::holds_alternative<EquivalentPortsAutoLiteral>(*equivalent_ports))
      config.equivalent_ports = EquivalentPortsAuto{};
    else
      config.equivalent_ports = EquivalentPortsExplicit{std::get<EquivalentPortGroups>(*equivalent_ports)};
  } else {
    // With no value from either source, the result is an explicit set of no groups.
    config.equivalent_ports = EquivalentPortsExplicit{};
  }

  // use_pins defaults to true. The other boolean checks below default to false.
  config.use_pins = given.use_pins ? *given.use_pins : use_pins.value_or(true);
  config.strict_opens = given.strict_opens ? *given.strict_opens : strict_opens.value_or(false);
  config.max_instances = given.max_instances ? *given.max_instances : max_instances.value_or(kDefaultMaxInstances);
  config.check_settings = given.check_settings ? *given.check_settings : check_settings.value_or(false);
  config.check_connections = given.check_connections ? *given.check_connections : check_connections.value_or(false);
  config.settings_tolerance =
      given.settings_tolerance ? *given.settings_tolerance : settings_tolerance.value_or(kDefaultSettingsTolerance);
  // top_cell is carried over as an optional, so it stays empty when neither source names a cell.
  if (given.top_cell)
    config.top_cell = std::move(given.top_cell);
  else
    config.top_cell = top_cell;
  return config;
}

}  // namespace kavro
