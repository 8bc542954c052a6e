/*
 * Checks how each KavroError variant is displayed and which ErrorKind it belongs to, and pins
 * simplify_cell_name with a table of inputs and outputs.
 */
#include <gtest/gtest.h>

#include "base/cell_name.hpp"
#include "base/error.hpp"

using namespace kavro;

TEST(KavroError, DisplayCarriesPrefixPayloadAndPosition) {
  // Most variants print a category prefix before the message. SchematicError and InvalidArgument
  // print the message alone. A given line and column is appended as "at line L column C".
  const std::pair<KavroError, const char*> cases[] = {
      {GdsError{"bad record at byte 4"}, "GDS file error: bad record at byte 4"},
      {io_error_from_errno(2), "IO error: No such file or directory (os error 2)"},
      {CellNotFound{"No cells found in GDS"}, "Cell not found: No cells found in GDS"},
      {SerializationError{"s"}, "Serialization error: s"},
      {ParseError{"say \"hi\""}, "Parse error: say \"hi\""},
      {ParseError{"expected `,`", {1, 3}}, "Parse error: expected `,` at line 1 column 3"},
      // The whole message is the caller's; a known position is appended the way readers word it.
      {SchematicError{"Failed to parse netlist JSON: EOF", {3, 7}}, "Failed to parse netlist JSON: EOF at line 3 column 7"},
      {SchematicError{"Failed to load schematics: x"}, "Failed to load schematics: x"},
      {InvalidArgument{"format must be 'yaml' or 'json'"}, "format must be 'yaml' or 'json'"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(display(error), text);
}

TEST(KavroError, KindsGroupWhatTheFailureIsAbout) {
  // CellNotFound counts as Gds and an IO error as Schematic, so several variants share one kind.
  const std::pair<KavroError, ErrorKind> cases[] = {
      {GdsError{"x"}, ErrorKind::Gds},          {CellNotFound{"x"}, ErrorKind::Gds},
      {io_error_from_errno(2), ErrorKind::Schematic}, {SerializationError{"x"}, ErrorKind::Report},
      {ParseError{"x"}, ErrorKind::Schematic},   {SchematicError{"x"}, ErrorKind::Schematic},
      {InvalidArgument{"x"}, ErrorKind::Argument},
  };
  for (const auto& [error, kind] : cases) EXPECT_EQ(kind_of(error), kind) << display(error);
}

TEST(SimplifyCellName, Table) {
  // As the table shows, the name is cut before the first "_" followed by an uppercase letter or
  // before "_plexmold", e.g. "x_a_B" gives "x_a". "_2x2" and a trailing "_" stay, and a match at
  // the start leaves an empty name.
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
