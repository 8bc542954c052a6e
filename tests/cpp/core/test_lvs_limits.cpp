// The instance limit through a whole LVS run: LvsConfig::max_instances bounds the layout as it is
// loaded, the layout's flattening of the cells the schematic names, and the schematic's expansion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/lvs/runner.hpp"
#include "lvs_layouts.hpp"
#include "schematic/io.hpp"

using namespace kavro;
using namespace kavro::test;

namespace {

pm::RecursiveNetlist schematic(std::string_view yaml) {
  auto netlists = pm::read_recursive_netlist_yaml(yaml);
  EXPECT_TRUE(netlists) << to_string(netlists.error());
  return netlists ? std::move(*netlists) : pm::RecursiveNetlist{};
}

std::string run_error(const pm::RecursiveNetlist& netlists, const std::string& layout, std::uint64_t max_instances) {
  LvsConfig config;
  config.max_instances = max_instances;
  SchematicReading reading{Result<LvsSchematic>(LvsSchematic{netlists, std::nullopt, {}})};
  auto output = run_lvs(reading, layout, config, PositionRecording::Instances);
  return output ? std::string("<ran>") : display(output.error());
}

}  // namespace

TEST(LvsLimits, MaxInstancesBoundsEveryStage) {
  const std::string layout = nested_layout();
  const auto netlists = schematic(R"(
top:
  instances: {m1: mid, m2: mid}
mid:
  instances:
    w: {component: wg, array: [4, 4]}
)");
  EXPECT_EQ(LvsConfig{}.max_instances, kDefaultMaxInstances);
  EXPECT_EQ(run_error(netlists, layout, kDefaultMaxInstances), "<ran>");
  // Loading: mid's 16 elements and top's 2 placements.
  EXPECT_EQ(run_error(netlists, layout, 17),
            "GDS file error: structure 'top' at byte 254 of '" + layout + "' brings the number of placed instances to 18 "
            "(array references count one per element), more than the limit of 17 instances (max_instances)");
  // The schematic: 32 instances once flattened.
  EXPECT_EQ(run_error(netlists, layout, 31),
            "Parse error: circuit 'top' expands to 32 instances (instance 'm1' alone to 16), more than the limit of 31 "
            "instances (max_instances)");
  EXPECT_EQ(run_error(netlists, layout, 32), "<ran>");
  // A schematic that expands to fewer instances than the layout flattens to: the layout's
  // flattening of "mid" is refused on its own count, before any placement is built.
  const auto smaller = schematic("top:\n  instances: {m1: mid, m2: mid}\nmid:\n  instances:\n    w: {component: wg, array: [2, 2]}\n");
  EXPECT_EQ(run_error(smaller, layout, 31),
            "GDS file error: flattening cell 'top' of '" + layout + "' places 32 instances (instance 'mid_0_0' of cell "
            "'mid' alone 16), more than the limit of 31 instances (max_instances)");
  EXPECT_EQ(run_error(smaller, layout, 32), "<ran>");
  std::filesystem::remove(layout);
}
