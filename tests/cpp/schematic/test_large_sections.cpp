// Netlists large enough that their placements are read alongside their other sections: the
// records and the first error are those of a reading in document order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "schematic/io.hpp"

namespace kavro::pm {
namespace {

constexpr int kCount = 25000;  // above the size from which placements are read on their own thread

// {"instances": {...}, "placements": {...}} in the order given by `sections` ("i" and "p"; a
// section named twice appears twice), with a bad entry in each section that `bad` names ("i" or "p"
// plus the occurrence, e.g. "p1" for the second placements section).
std::string netlist_json(const std::string& sections, const std::string& bad) {
  std::string out = "{";
  int occurrence[2] = {0, 0};
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const bool instances = sections[s] == 'i';
    const int seen = occurrence[instances ? 0 : 1]++;
    const bool broken = bad.find(std::string(1, sections[s]) + std::to_string(seen)) != std::string::npos;
    if (s) out += ",\n";
    out += instances ? "\"instances\": {" : "\"placements\": {";
    for (int k = 0; k < kCount; ++k) {
      if (k) out += ",";
      const std::string name = "\"u" + std::to_string(k) + "\": ";
      if (broken && k == kCount / 2) out += name + "5";
      else if (instances) out += name + "{\"component\": \"c" + std::to_string(k % 7) + "\"}";
      else out += name + "{\"x\": " + std::to_string(k + seen) + ", \"y\": -1.5}";
    }
    out += "}";
  }
  return out + "}";
}

TEST(LargeSections, PlacementsReadAlongsideKeepTheirValues) {
  const struct {
    const char* sections;
  } cases[] = {{"ip"}, {"pi"}, {"ipp"}, {"pip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sections);
    const auto read = read_schematic_json(netlist_json(c.sections, ""));
    ASSERT_TRUE(read.has_value()) << to_string(read.error());
    const Netlist& netlist = read->at(std::string(kFlatNetlistName));
    ASSERT_EQ(netlist.instances.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(netlist.placements.size(), static_cast<std::size_t>(kCount));
    // a later placements section replaces the earlier one
    const auto shift = static_cast<std::int64_t>(std::count(c.sections, c.sections + std::strlen(c.sections), 'p')) - 1;
    std::size_t k = 0;
    for (const auto& [name, entry] : netlist.placements) {
      ASSERT_EQ(name, "u" + std::to_string(k));
      ASSERT_EQ(entry.at("x").value, JsonValue{static_cast<std::int64_t>(k) + shift}.value);
      ASSERT_EQ(entry.at("y").value, JsonValue{-1.5}.value);
      ++k;
    }
    EXPECT_EQ(netlist.instances.at("u12").component, "c5");
  }
}

TEST(LargeSections, TheFirstErrorInDocumentOrderIsReported) {
  const char* instance_error = "Invalid data format for Instance";
  const char* placement_error = "invalid type: integer `5`, expected a map";
  const struct {
    const char* sections;
    const char* bad;
    const char* message;
    std::uint64_t line;
  } cases[] = {
      {"ip", "i0", instance_error, 1},
      {"ip", "p0", placement_error, 2},
      {"pi", "p0", placement_error, 1},
      {"pi", "i0", instance_error, 2},
      {"ipp", "p1", placement_error, 3},
      {"pip", "i0", instance_error, 2},
      {"pip", "p0", placement_error, 1},
      {"ip", "i0p0", instance_error, 1},  // both broken: the one that comes first is named
      {"pi", "i0p0", placement_error, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sections) + " " + c.bad);
    const auto read = read_schematic_json(netlist_json(c.sections, c.bad));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().mark.line, c.line);
  }
}

}  // namespace
}  // namespace kavro::pm
