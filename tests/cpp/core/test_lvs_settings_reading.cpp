// A schematic read without its instances' settings, on the guess that the run compares none: the
// report is the one of a schematic read in full, whether the run compares settings or not (a run
// that does reads the schematic again).
#include <gtest/gtest.h>

#include <string>

#include "core/api/commands.hpp"
#include "schematic/io.hpp"
#include "serde/serde.hpp"

using namespace kavro;

namespace {

const std::string kCorpus = std::string(KAVRO_SOURCE_DIR) + "/tests/data/corpus/";

// The corpus MZI's schematic as JSON text, with one instance's setting changed so that a settings
// comparison has something to report.
std::string edited_schematic_json() {
  auto netlists = load_schematics({SchematicEntry{std::nullopt, kCorpus + "p_mzi.pic.yml"}}, kDefaultMaxInstances);
  EXPECT_TRUE(netlists.has_value());
  if (!netlists) return {};
  bool edited = false;
  for (auto circuit = netlists->begin(); circuit != netlists->end(); ++circuit) {
    auto& instances = circuit.value().instances;
    if (auto sytl = instances.find("sytl"); sytl != instances.end()) {
      sytl.value().settings.insert_or_assign("length", pm::JsonValue{std::int64_t{3}});
      edited = true;
    }
  }
  EXPECT_TRUE(edited);
  return serde::write_json_compact(pm::to_node(*netlists));
}

std::string report_of(const std::string& schematic, bool read_with_settings, bool check_settings) {
  LvsConfig config;
  config.check_settings = check_settings;
  std::vector<std::string> warnings;
  auto reading = start_lvs_schematic(SchematicJson{schematic}, kDefaultMaxInstances, read_with_settings);
  auto report = lvs_report(*reading, kCorpus + "p_mzi.gds", config, ReportFormat::Yaml, warnings);
  EXPECT_TRUE(report.has_value());
  return report ? report->text : std::string();
}

}  // namespace

TEST(LvsSettingsReading, AWrongGuessCostsTimeNotTheAnswer) {
  const std::string schematic = edited_schematic_json();
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "settings compared" : "settings not compared");
    const std::string full = report_of(schematic, true, check);
    EXPECT_EQ(report_of(schematic, false, check), full);
    // The edited setting is what a comparison finds, and only then.
    EXPECT_EQ(full.find("sytl") != std::string::npos, check) << full;
  }
}

TEST(LvsSettingsReading, ABrokenSchematicIsReportedAlike) {
  for (const std::string schematic : {"{\"top\": {\"instances\": {\"a\": {\"component\": \"x\", \"settings\": [1]}}}}",
                                      "{\"top\": {\"instances\": {\"a\": {\"component\": \"x\", \"settings\": {\"l\": 1e999}}}}}",
                                      "{\"top\": {\"instances\": {\"a\": {\"component\": \"x\", \"settings\": {\"l\": }}}}}"}) {
    SCOPED_TRACE(schematic);
    std::vector<std::string> texts;
    for (const bool with_settings : {true, false}) {
      LvsConfig config;
      std::vector<std::string> warnings;
      auto reading = start_lvs_schematic(SchematicJson{schematic}, kDefaultMaxInstances, with_settings);
      auto report = lvs_report(*reading, kCorpus + "p_mzi.gds", config, ReportFormat::Yaml, warnings);
      ASSERT_FALSE(report.has_value());
      texts.push_back(display(report.error()));
    }
    EXPECT_EQ(texts[0], texts[1]);
  }
}
