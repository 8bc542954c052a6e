#include <gtest/gtest.h>

#include "base/cell_name.hpp"
#include "base/error.hpp"

using namespace kavro;

TEST(KavroError, DisplayAndDebugCarryPrefixAndPayload) {
  struct Case {
    KavroError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {GdsError{"bad record at byte 4"}, "GDS file error: bad record at byte 4", "GdsError(\"bad record at byte 4\")"},
      {io_error_from_errno(2), "IO error: No such file or directory (os error 2)",
       "IoError(\"No such file or directory (os error 2)\")"},
      {MetadataParseError{"x"}, "Failed to parse metadata: x", "MetadataParseError(\"x\")"},
      {CellNotFound{"No cells found in GDS"}, "Cell not found: No cells found in GDS",
       "CellNotFound(\"No cells found in GDS\")"},
      {SerializationError{"s"}, "Serialization error: s", "SerializationError(\"s\")"},
      {ParseError{"say \"hi\""}, "Parse error: say \"hi\"", "ParseError(\"say \\\"hi\\\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display(c.error), c.display);
    EXPECT_EQ(debug(c.error), c.debug);
  }
}

TEST(KavroError, OnlyIoErrorHasACause) {
  EXPECT_EQ(io_cause(io_error_from_errno(13))->value(), 13);
  EXPECT_FALSE(io_cause(GdsError{"x"}).has_value());
}

TEST(SimplifyCellName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"straight_L10_N2", "straight"},
      {"bend_euler_RNone", "bend_euler"},
      {"MMI_2x2", "MMI_2x2"},
      {"pad", "pad"},
      {"mzi_plexmold_Xfoo", "mzi"},
      {"a_plexmold_b_plexmold", "a"},
      {"_Abc", ""},
      {"_plexmold", ""},
      {"x_", "x_"},
      {"x_a_B", "x_a"},
      {"", ""},
      {"wg_A1", "wg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(simplify_cell_name(in), out) << in;
}
