// Configuration files: what a kavro.toml or [tool.kavro] table holds, which files are skipped as a
// whole, the upward search and its precedence, and merging with the caller's values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/api/config.hpp"
#include "../support/test_files.hpp"

using namespace kavro;
namespace fs = std::filesystem;

namespace {

// Sets every key once, each to a non-default value, so full_example must match it field for field;
// the pyproject tests reuse the same text under [tool.kavro].
constexpr std::string_view kFullExample =
    "tolerance = 2\n"
    "top-cell = \"chip_top\"\n"
    "short-layers = [[1, 0], [41, 0]]\n"
    "connected-layers = [[[41, 0], [45, 0]]]\n"
    "equivalent-ports = \"auto\"\n"
    "use-pins = false\n"
    "strict-opens = true\n"
    "max-instances = 250000\n"
    "check-settings = true\n"
    "check-connections = true\n"
    "settings-tolerance = 0.001\n";

// The KavroConfig that kFullExample must parse to; it is also the file side of the merge tests.
KavroConfig full_example() {
  KavroConfig config;
  config.tolerance = 2;
  config.top_cell = "chip_top";
  config.short_layers = std::vector<LayerId>{{1, 0}, {41, 0}};
  config.connected_layers = std::vector<LayerPair>{{{41, 0}, {45, 0}}};
  // The exact string "auto" maps to the EquivalentPortsAutoLiteral marker, not to a list of
  // groups.
  config.equivalent_ports = EquivalentPortsAutoLiteral{};
  config.use_pins = false;
  config.strict_opens = true;
  config.max_instances = 250000;
  config.check_settings = true;
  config.check_connections = true;
  config.settings_tolerance = 0.001;
  return config;
}

TEST(ConfigText, FullExampleReadsEveryKey) {
  auto config = parse_kavro_toml(kFullExample);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, full_example());
}

// An empty text is valid TOML and leaves every field unset, so it equals a default KavroConfig.
TEST(ConfigText, EmptyFileConfiguresNothing) {
  auto config = parse_kavro_toml("");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, KavroConfig{});
}

// Layer numbers span the full signed 32-bit range: both ends are accepted here, and one past
// either end is rejected in the cases below. A [equivalent-ports] table gives groups per
// component, and an empty list is kept as a group with no ports.
TEST(ConfigText, ExplicitGroupsAndLayerExtremes) {
  auto config = parse_kavro_toml(
      "short-layers = [[-2147483648, 2147483647]]\n"
      "connected-layers = []\n"
      "[equivalent-ports]\n"
      "pad = [\"e1\", \"e2\"]\n"
      "mmi = []\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->short_layers, (std::vector<LayerId>{{-2147483648, 2147483647}}));
  EXPECT_EQ(config->connected_layers, std::vector<LayerPair>{});
  ASSERT_TRUE(config->equivalent_ports);
  const auto* groups = std::get_if<EquivalentPortGroups>(&*config->equivalent_ports);
  ASSERT_NE(groups, nullptr);
  // Table order is by key.
  EXPECT_EQ(*groups, (EquivalentPortGroups{{"mmi", {}}, {"pad", {"e1", "e2"}}}));
}

// Only hyphenated keys are read. The snake_case spellings are unknown keys, so their values are
// not type-checked, and only tolerance ends up set.
TEST(ConfigText, SnakeCaseAndUnknownKeysAreIgnored) {
  auto config = parse_kavro_toml(
      "top_cell = \"ignored\"\n"
      "short_layers = \"not even the right type\"\n"
      "use_pins = 3\n"
      "strict_opens = \"no\"\n"
      "colour = \"blue\"\n"
      "tolerance = 5\n");
  ASSERT_TRUE(config);
  KavroConfig expected;
  expected.tolerance = 5;
  EXPECT_EQ(*config, expected);
}

// One bad value makes the whole file unusable.
TEST(ConfigText, WrongValuesDiscardTheFile) {
  // Each entry is a whole file text that must be rejected; the trailing comment names the reason
  // where it is not plain.
  const std::string_view cases[] = {
      "tolerance = \n",                                   // not TOML
      "tolerance = 1\ntolerance = 2\n",                   // duplicate key
      "tolerance = 1.5\n",                                // float for an integer
      "tolerance = \"1\"\n",                              // string for an integer
      "tolerance = 9223372036854775808\n",                // beyond 64 bits
      "top-cell = 3\n",                                   //
      "short-layers = \"1/0\"\n",                         // string for an array
      "short-layers = [[1, 0, 0]]\n",                     // three elements
      "short-layers = [[1]]\n",                           // one element
      "short-layers = [[2147483648, 0]]\n",               // beyond 32 bits
      "short-layers = [[1, -2147483649]]\n",              //
      "short-layers = [[1.0, 0]]\n",                      //
      "short-layers = [1, 0]\n",                          // a pair where a list of pairs belongs
      "connected-layers = [[1, 0], [2, 0]]\n",            // one level too shallow
      "connected-layers = [[[1, 0]]]\n",                  // pair of one layer
      "connected-layers = [[[1, 0], [2, 0], [3, 0]]]\n",  //
      "equivalent-ports = \"Auto\"\n",                    // only the exact literal
      "equivalent-ports = \"none\"\n",                    //
      "equivalent-ports = 1\n",                           //
      "equivalent-ports = [\"e1\", \"e2\"]\n",            // list without a component
      "[equivalent-ports]\npad = \"e1\"\n",               //
      "[equivalent-ports]\npad = [\"e1\", 2]\n",          //
      "[equivalent-ports.pad]\ne1 = true\n",              //
      "use-pins = \"false\"\n",                           //
      "use-pins = 0\n",                                   //
      "strict-opens = \"true\"\n",                        //
      "strict-opens = 1\n",                               //
      "tolerance = 1\n\xff = 2\n",                        // not UTF-8
      "tolerance = -1\n",                                 // a distance below zero
      "max-instances = -1\n",                             //
      "max-instances = 1e6\n",                            //
      "check-settings = \"true\"\n",                      //
      "check-connections = 1\n",                          //
      "settings-tolerance = -0.1\n",                      // a tolerance below zero
      "settings-tolerance = nan\n",                       //
      "settings-tolerance = inf\n",                       //
      "settings-tolerance = \"1e-6\"\n",                  //
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_kavro_toml(text));
    // The same lines under [tool.kavro], sub-table headers included.
    std::string pyproject = "[tool.kavro]\n" + std::string(text);
    // A case that opens with a table header, such as "[equivalent-ports]", becomes
    // "[tool.kavro.equivalent-ports]" instead of being placed under "[tool.kavro]", so the
    // sub-table stays inside tool.kavro.
    if (text.starts_with("[")) pyproject = "[tool.kavro." + std::string(text.substr(1));
    EXPECT_FALSE(parse_pyproject_toml(pyproject));
  }
}

// A pyproject gives no configuration unless a tool.kavro table exists; tool as a plain value, or
// kavro as a string, does not count.
TEST(ConfigText, PyprojectNeedsAToolKavroTable) {
  EXPECT_FALSE(parse_pyproject_toml(""));
  EXPECT_FALSE(parse_pyproject_toml("[project]\nname = \"chip\"\n"));
  EXPECT_FALSE(parse_pyproject_toml("[tool.black]\nline-length = 100\n"));
  EXPECT_FALSE(parse_pyproject_toml("tool = 5\n"));
  EXPECT_FALSE(parse_pyproject_toml("[tool]\nkavro = \"auto\"\n"));
  // Top-level configuration keys of a pyproject.toml are not read.
  EXPECT_FALSE(parse_pyproject_toml("tolerance = 3\n"));

  // An empty [tool.kavro] table counts as found and yields the empty configuration, unlike a
  // missing table.
  auto empty = parse_pyproject_toml("[tool.kavro]\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, KavroConfig{});

  // Tables before [tool.kavro] and their keys do not affect the result.
  auto full = parse_pyproject_toml("[project]\nname = \"chip\"\n[tool.black]\nx = 1\n[tool.kavro]\n" +
                                   std::string(kFullExample));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, full_example());
}

// A kavro.toml is only read as its top-level keys; a [tool.kavro] inside one is just an unknown key.
TEST(ConfigText, KavroTomlIgnoresToolTable) {
  auto config = parse_kavro_toml("[tool.kavro]\ntolerance = 3\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, KavroConfig{});
}

// Gives each test a fresh folder created by mkdtemp and removes it afterwards; tests write files
// below it and search from its subfolders.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created path once it succeeds.
    std::string pattern = (fs::temp_directory_path() / "kavro_config_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The search goes on above the temporary folder; a stray file there would change every answer.
    for (fs::path dir = root_.parent_path();; dir = dir.parent_path()) {
      if (fs::exists(dir / "kavro.toml") || fs::exists(dir / "pyproject.toml"))
        GTEST_SKIP() << "a configuration file above " << root_ << " would be found";
      // The filesystem root is its own parent, which ends the upward walk.
      if (dir == dir.parent_path()) break;
    }
  }
  void TearDown() override {
    // root_ stays empty when mkdtemp failed, because the assertion returns before it is set, so
    // nothing is removed then.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Creates missing parent folders so a test can write "a/b/kavro.toml" in one call; the text is
  // written byte for byte.
  void write(const std::string& relative, std::string_view text) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The expected result for files that set only tolerance.
  KavroConfig tolerance(std::int64_t value) {
    KavroConfig config;
    config.tolerance = value;
    return config;
  }

  fs::path root_;
};

// SetUp has checked that no file exists up to the root, so the search finds nothing and returns a
// default KavroConfig.
TEST_F(ConfigFiles, NoFileGivesTheEmptyConfiguration) {
  fs::create_directories(root_ / "a/b");
  EXPECT_EQ(KavroConfig::load_from(root_ / "a/b"), KavroConfig{});
}

TEST_F(ConfigFiles, KavroTomlWinsOverPyprojectInTheSameFolder) {
  write("kavro.toml", "tolerance = 2\n");
  write("pyproject.toml", "[tool.kavro]\ntolerance = 3\n");
  EXPECT_EQ(KavroConfig::load_from(root_), tolerance(2));
}

// A kavro.toml that fails to parse is passed over as if absent, so the pyproject.toml beside it is
// used.
TEST_F(ConfigFiles, BrokenKavroTomlFallsBackToPyprojectInTheSameFolder) {
  write("kavro.toml", "tolerance = [\n");
  write("pyproject.toml", "[tool.kavro]\ntolerance = 3\n");
  EXPECT_EQ(KavroConfig::load_from(root_), tolerance(3));
}

// The search walks up from deep/er and uses the first usable file, here the one in root_.
TEST_F(ConfigFiles, ParentFoldersAreSearched) {
  write("kavro.toml", "tolerance = 4\n");
  fs::create_directories(root_ / "deep/er");
  EXPECT_EQ(KavroConfig::load_from(root_ / "deep/er"), tolerance(4));
}

// The nearest usable file wins; unusable ones on the way are passed over.
TEST_F(ConfigFiles, SkippedFilesDoNotStopTheSearch) {
  write("kavro.toml", "tolerance = 4\n");
  write("a/pyproject.toml", "[project]\nname = \"no kavro table\"\n");
  write("a/b/kavro.toml", "equivalent-ports = \"Auto\"\n");
  write("a/b/c/pyproject.toml", "[tool.kavro]\ntolerance = 1.5\n");
  fs::create_directories(root_ / "a/b/c/kavro.toml");  // a folder: cannot be read as a file
  // Searching from a/b/c: its kavro.toml is a folder, and its pyproject has a float tolerance. The
  // kavro.toml in a/b uses "Auto", and the pyproject in a has no tool.kavro table. That leaves
  // root_'s tolerance 4.
  EXPECT_EQ(KavroConfig::load_from(root_ / "a/b/c"), tolerance(4));

  // A usable pyproject.toml in a/b is now the nearest file, so 6 wins over root_'s 4, even though
  // a/b's kavro.toml is still broken.
  write("a/b/pyproject.toml", "[tool.kavro]\ntolerance = 6\n");
  EXPECT_EQ(KavroConfig::load_from(root_ / "a/b/c"), tolerance(6));
}

// A FIFO would block the run until someone writes to it, a link to /dev/zero would never end: only
// regular files are read.
TEST_F(ConfigFiles, OnlyRegularFilesAreRead) {
  // root_'s value 7 is where each non-regular file below must fall through to.
  write("kavro.toml", "tolerance = 7\n");
  fs::create_directories(root_ / "fifo");
  ASSERT_EQ(::mkfifo((root_ / "fifo/kavro.toml").c_str(), 0600), 0);
  EXPECT_EQ(KavroConfig::load_from(root_ / "fifo"), tolerance(7));

  fs::create_directories(root_ / "zero");
  fs::create_symlink("/dev/zero", root_ / "zero/kavro.toml");
  // Both candidate names in zero/ point at /dev/zero, so neither may be read and the search
  // reaches root_.
  fs::create_symlink("/dev/zero", root_ / "zero/pyproject.toml");
  EXPECT_EQ(KavroConfig::load_from(root_ / "zero"), tolerance(7));

  write("link/target.toml", "tolerance = 8\n");
  fs::create_symlink(root_ / "link/target.toml", root_ / "link/kavro.toml");  // a link to a file is read
  EXPECT_EQ(KavroConfig::load_from(root_ / "link"), tolerance(8));
}

TEST_F(ConfigFiles, LoadSearchesFromTheWorkingDirectory) {
  write("kavro.toml", "top-cell = \"chip\"\n");
  fs::create_directories(root_ / "sub");
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "sub");
  // load searches from the current directory. The directory is restored before the check, so a
  // failed expectation cannot leave later tests running in sub.
  const KavroConfig config = KavroConfig::load();
  fs::current_path(before);
  EXPECT_EQ(config.top_cell, "chip");
}

// The run names the file whose settings it used, so that a verdict never changes unseen.
TEST_F(ConfigFiles, TheFileUsedIsNamed) {
  write("kavro.toml", "tolerance = -3\n");  // a negative distance does not fit: passed over
  write("a/pyproject.toml", "[tool.kavro]\ntolerance = 9\n");
  fs::create_directories(root_ / "a/b");
  // find_config_from returns the file it used together with its settings. Starting at root_, the
  // only candidate is the rejected kavro.toml, so nothing is found.
  const auto found = find_config_from(root_ / "a/b");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->file, root_ / "a/pyproject.toml");
  EXPECT_EQ(found->settings, tolerance(9));
  EXPECT_FALSE(find_config_from(root_).has_value());

  const fs::path before = fs::current_path();
  fs::current_path(root_ / "a/b");
  // lvs_settings searches from the working directory unless its second argument is false; the file
  // it names is expected in canonical form.
  const LvsConfig searched = lvs_settings({});
  ExplicitLvsSettings given;
  given.tolerance_nm = 2;
  const LvsConfig overridden = lvs_settings(given);
  const LvsConfig unsearched = lvs_settings({}, false);
  fs::current_path(before);
  EXPECT_EQ(searched.tolerance_nm, 9);
  EXPECT_EQ(searched.settings_file, fs::canonical(root_ / "a") / "pyproject.toml");
  // A given value wins, but the file was still read for the others.
  EXPECT_EQ(overridden.tolerance_nm, 2);
  EXPECT_TRUE(overridden.settings_file.has_value());
  // Without a search, tolerance takes the default of 1 nm and no file is named.
  EXPECT_EQ(unsearched.tolerance_nm, 1);
  EXPECT_FALSE(unsearched.settings_file.has_value());
}

TEST(ConfigMerge, DefaultsWhenNothingIsSet) {
  // Merging an empty file with no given values shows every default: tolerance 1 nm, explicit
  // equivalent ports with no groups, and use_pins on. There is no top cell and every optional
  // check is off.
  const LvsConfig config = KavroConfig{}.to_lvs_config({});
  EXPECT_EQ(config.tolerance_nm, 1);
  EXPECT_TRUE(config.short_layers.empty());
  EXPECT_TRUE(config.connected_layers.empty());
  EXPECT_EQ(config.equivalent_ports, EquivalentPorts{EquivalentPortsExplicit{}});
  EXPECT_TRUE(config.use_pins);
  EXPECT_FALSE(config.top_cell);
  EXPECT_FALSE(config.strict_opens);
  EXPECT_EQ(config.max_instances, kDefaultMaxInstances);
  EXPECT_FALSE(config.check_settings);
  EXPECT_FALSE(config.check_connections);
  EXPECT_EQ(config.settings_tolerance, kDefaultSettingsTolerance);
}

// This float key also takes an integer and converts it, so 2 reads as 2.0; tolerance, an integer
// key, rejects 1.5 instead.
TEST(ConfigText, SettingsToleranceTakesIntegersAndFloats) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, double>>{
           {"settings-tolerance = 0\n", 0.0}, {"settings-tolerance = 2\n", 2.0}, {"settings-tolerance = 1e-9\n", 1e-9}}) {
    const auto config = parse_kavro_toml(text);
    ASSERT_TRUE(config) << text;
    EXPECT_EQ(config->settings_tolerance, expected) << text;
  }
}

// Each field merges on its own. The caller's false and 0.0 override the file's check_settings and
// settings_tolerance. check_connections, which the caller leaves unset, still comes from the file.
TEST(ConfigMerge, OptionalChecksFollowThePrecedence) {
  EXPECT_TRUE(full_example().to_lvs_config({}).check_settings);
  EXPECT_TRUE(full_example().to_lvs_config({}).check_connections);
  EXPECT_EQ(full_example().to_lvs_config({}).settings_tolerance, 0.001);
  ExplicitLvsSettings given;
  given.check_settings = false;
  given.settings_tolerance = 0.0;
  const LvsConfig config = full_example().to_lvs_config(given);
  EXPECT_FALSE(config.check_settings);
  EXPECT_TRUE(config.check_connections);  // from the file
  EXPECT_EQ(config.settings_tolerance, 0.0);
  ExplicitLvsSettings on;
  on.check_connections = true;
  EXPECT_TRUE(KavroConfig{}.to_lvs_config(on).check_connections);
  EXPECT_FALSE(KavroConfig{}.to_lvs_config(on).check_settings);
}

TEST(ConfigMerge, FileValuesFillWhatTheCallerLeaves) {
  // When the caller gives nothing, every value comes from the file: "auto" becomes
  // EquivalentPortsAuto, and 250000 arrives as max_instances.
  const LvsConfig config = full_example().to_lvs_config({});
  EXPECT_EQ(config.tolerance_nm, 2);
  EXPECT_EQ(config.short_layers, (std::vector<LayerId>{{1, 0}, {41, 0}}));
  EXPECT_EQ(config.connected_layers, (std::vector<LayerPair>{{{41, 0}, {45, 0}}}));
  EXPECT_EQ(config.equivalent_ports, EquivalentPorts{EquivalentPortsAuto{}});
  EXPECT_FALSE(config.use_pins);
  EXPECT_EQ(config.top_cell, "chip_top");
  EXPECT_TRUE(config.strict_opens);
  EXPECT_EQ(config.max_instances, 250000u);
}

// A given empty list counts as set and overrides the file's list, which is how a caller turns
// configured layers off.
TEST(ConfigMerge, GivenValuesWinFieldByField) {
  ExplicitLvsSettings given;
  given.tolerance_nm = 7;
  given.short_layers = std::vector<LayerId>{};  // an empty list switches the file's layers off
  given.use_pins = true;
  given.strict_opens = false;
  given.max_instances = 12;
  const LvsConfig config = full_example().to_lvs_config(given);
  EXPECT_EQ(config.tolerance_nm, 7);
  EXPECT_EQ(config.max_instances, 12u);
  EXPECT_TRUE(config.short_layers.empty());
  EXPECT_EQ(config.connected_layers, (std::vector<LayerPair>{{{41, 0}, {45, 0}}}));  // from the file
  EXPECT_EQ(config.equivalent_ports, EquivalentPorts{EquivalentPortsAuto{}});
  EXPECT_TRUE(config.use_pins);
  EXPECT_EQ(config.top_cell, "chip_top");
  EXPECT_FALSE(config.strict_opens);

  // In the second merge, the caller overrides both fields the file sets (use_pins and
  // connected_layers) and supplies the rest, so every checked value must be the caller's.
  ExplicitLvsSettings more;
  more.connected_layers = std::vector<LayerPair>{};
  more.equivalent_ports = EquivalentPortsExplicit{{{"pad", {"e1"}}}};
  more.use_pins = false;
  more.top_cell = "other";
  more.strict_opens = true;
  KavroConfig file;
  file.use_pins = true;
  file.connected_layers = std::vector<LayerPair>{{{1, 0}, {2, 0}}};
  const LvsConfig second = file.to_lvs_config(more);
  EXPECT_TRUE(second.connected_layers.empty());
  EXPECT_EQ(second.equivalent_ports, (EquivalentPorts{EquivalentPortsExplicit{{{"pad", {"e1"}}}}}));
  EXPECT_FALSE(second.use_pins);
  EXPECT_EQ(second.top_cell, "other");
  EXPECT_TRUE(second.strict_opens);
}

// File groups are parsed as EquivalentPortGroups and come out of the merge as
// EquivalentPortsExplicit with the same component-to-ports map.
TEST(ConfigMerge, ConfiguredGroupsBecomeExplicitGroups) {
  auto file = parse_kavro_toml("[equivalent-ports]\npad = [\"e1\", \"e2\"]\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->to_lvs_config({}).equivalent_ports,
            (EquivalentPorts{EquivalentPortsExplicit{{{"pad", {"e1", "e2"}}}}}));
  // A configured empty layer list is the same as none.
  auto empty = parse_kavro_toml("short-layers = []\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->to_lvs_config({}).short_layers.empty());
}

// What the config fuzzer found, and its seeds, must come back with a value or nothing.
TEST(ConfigFuzzInputs, ReplayReturns) {
  // Regression inputs only have to return; what they parse to is not checked.
  for (const fs::path& file : kavro::test::regression_inputs("config")) {
    SCOPED_TRACE(file.string());
    const std::string text = kavro::test::file_contents(file);
    (void)parse_kavro_toml(text);
    (void)parse_pyproject_toml(text);
  }
  const auto seeds = kavro::test::seed_inputs("config");
  // At least one seed must exist, so the loop cannot pass with nothing to check; each seed must
  // parse under at least one of the two formats.
  EXPECT_FALSE(seeds.empty());
  for (const fs::path& file : seeds) {
    SCOPED_TRACE(file.string());
    const std::string text = kavro::test::file_contents(file);
    EXPECT_TRUE(parse_kavro_toml(text) || parse_pyproject_toml(text));
  }
}

}  // namespace
