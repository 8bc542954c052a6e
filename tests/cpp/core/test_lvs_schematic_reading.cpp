// A run whose schematic is still being read when the layout is in: the layout is extracted
// meanwhile, as for a schematic of one circuit, and again once the schematic turns out to be a
// hierarchy; a single circuit is flattened on the reading thread. Whatever the order, the outcome
// (report, warnings, which error wins) is the one of a run that had its schematic first.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "core/lvs/runner.hpp"
#include "core/report/report.hpp"
#include "lvs_layouts.hpp"
#include "schematic/io.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

// Holds the schematic back until the running thread has asked its interrupt check twice: once after
// the layout is loaded, once more while it waits for the schematic.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  int checks = 0;

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  static bool on_check(void* context) {
    auto* gate = static_cast<Gate*>(context);
    if (++gate->checks >= 2) gate->release();
    return false;
  }
};

Result<pm::RecursiveNetlist> read(std::string_view yaml) {
  auto netlists = pm::read_recursive_netlist_yaml(yaml);
  if (!netlists) return std::unexpected(SchematicError{"Failed to parse schematic: " + netlists.error().message});
  return std::move(*netlists);
}

std::string outcome(Result<LvsOutput>&& output) {
  if (!output) return display(output.error());
  std::string text;
  for (const auto& warning : output->warnings) text += warning + "\n";
  auto report = report_to_yaml(to_report(output->result));
  return text + (report ? *report : display(report.error()));
}

std::string run_with_schematic_first(const Result<pm::RecursiveNetlist>& schematic, const std::string& layout,
                                     const LvsConfig& config) {
  // Nothing made ahead: the run flattens the schematic itself.
  SchematicReading reading{schematic ? Result<LvsSchematic>(LvsSchematic{*schematic, std::nullopt, {}})
                                     : Result<LvsSchematic>(std::unexpected(schematic.error()))};
  return outcome(run_lvs(reading, layout, config));
}

std::string run_with_schematic_late(const Result<pm::RecursiveNetlist>& schematic, const std::string& layout,
                                    const LvsConfig& config) {
  Gate gate;
  InterruptScope scope(&Gate::on_check, &gate);
  // As the commands read it: a single circuit's flat form made ahead, with the default limit.
  SchematicReading reading(std::function<Result<LvsSchematic>()>([&]() -> Result<LvsSchematic> {
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
    if (!schematic) return std::unexpected(schematic.error());
    return prepare_lvs_schematic(*schematic, kDefaultMaxInstances);
  }));
  std::string text = outcome(run_lvs(reading, layout, config));
  EXPECT_GE(gate.checks, 2) << "the run did not wait for the schematic";
  gate.release();
  return text;
}

constexpr std::string_view kHierarchy = "top:\n  instances: {m1: mid, m2: mid}\nmid:\n  instances:\n    w: {component: wg, array: [4, 4]}\n";
constexpr std::string_view kOneCircuit = "top:\n  instances: {m1: mid, m2: mid}\n";
constexpr std::string_view kArray = "top:\n  instances:\n    w: {component: wg, array: [6, 6]}\n";
constexpr std::string_view kWaveguides =
    "top:\n  instances: {w1: wg, w2: wg}\n  nets:\n    - {p1: 'w1,o2', p2: 'w2,o1'}\n";

TEST(LvsSchematicReading, LateSchematicGivesTheSameOutcome) {
  const std::string nested = nested_layout("reading_nested.gds");
  const std::string two_tops = nested_layout("reading_two_tops.gds", "spare");
  const std::string pins = nested_layout("reading_pins.gds", "", true);
  const std::string missing = (std::filesystem::temp_directory_path() / "kavro_no_such_layout.gds").string();
  struct Case {
    const char* name;
    Result<pm::RecursiveNetlist> schematic;
    std::string layout;
    std::uint64_t max_instances;
    std::string expected_start;  // of the outcome, to show which kind of outcome the case has
  };
  const std::vector<Case> cases = {
      {"a hierarchy: the layout is extracted again with its cells flattened", read(kHierarchy), nested,
       kDefaultMaxInstances, "ok: true"},
      {"one circuit: the early extraction is kept", read(kOneCircuit), nested, kDefaultMaxInstances, "ok: false"},
      {"one circuit with nets", read(kWaveguides), nested, kDefaultMaxInstances, "ok: false"},
      {"pins: open ports filtered early by their groups", read(kWaveguides), pins, kDefaultMaxInstances, "ok: false"},
      {"pins and a hierarchy", read(kHierarchy), pins, kDefaultMaxInstances, "ok: true"},
      {"two top cells: the schematic chooses, so it is waited for", read(kHierarchy), two_tops,
       kDefaultMaxInstances, "Warning: the layout has 2 top cells"},
      {"the schematic's failure wins over the layout's", read("top: [unclosed"), missing, kDefaultMaxInstances,
       "Failed to parse schematic: did not find"},
      {"the layout's failure when the schematic reads", read(kOneCircuit), missing, kDefaultMaxInstances,
       "GDS file error: cannot open"},
      {"a hierarchy too large: its expansion is refused", read(kHierarchy), nested, 31, "Parse error: circuit 'top'"},
      {"the layout too large to load", read(kHierarchy), nested, 17, "GDS file error"},
      {"one circuit too large for the run's own limit", read(kArray), nested, 20, "Parse error: circuit 'top'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LvsConfig config;
    config.max_instances = c.max_instances;
    const std::string first = run_with_schematic_first(c.schematic, c.layout, config);
    EXPECT_TRUE(first.starts_with(c.expected_start)) << first;
    EXPECT_EQ(run_with_schematic_late(c.schematic, c.layout, config), first);
  }
  std::filesystem::remove(nested);
  std::filesystem::remove(two_tops);
  std::filesystem::remove(pins);
}

// The work's exception (memory running out while the schematic is read) reaches the caller.
TEST(LvsSchematicReading, FailureOfTheReadingThreadReachesTheCaller) {
  const std::string nested = nested_layout("reading_throws.gds");
  SchematicReading reading(
      std::function<Result<LvsSchematic>()>([]() -> Result<LvsSchematic> { throw std::bad_alloc(); }));
  EXPECT_THROW((void)run_lvs(reading, nested, LvsConfig{}), std::bad_alloc);
  std::filesystem::remove(nested);
}

}  // namespace
