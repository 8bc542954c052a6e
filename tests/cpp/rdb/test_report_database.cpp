// The report database model and its lyrdb text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/rdb_print.hpp"
#include "rdb/report_database.hpp"

using namespace kavro::rdb;

namespace {

// Expected text for a database whose description is "LVS Results" and whose top cell is "chip",
// with nothing else set. The original file is written as an empty element and the generator as
// "kavro". The tags, categories, cells and items sections each open and close with no lines
// between them. Each nesting level adds one space of indentation.
const char* const empty_document =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<report-database>\n"
    " <description>LVS Results</description>\n"
    " <original-file></original-file>\n"
    " <generator>kavro</generator>\n"
    " <top-cell>chip</top-cell>\n"
    " <tags>\n"
    " </tags>\n"
    " <categories>\n"
    " </categories>\n"
    " <cells>\n"
    " </cells>\n"
    " <items>\n"
    " </items>\n"
    "</report-database>\n";

}  // namespace

// A database from make_database alone must write exactly the skeleton above once its top cell is
// set. It starts with generator "kavro" and with an empty top cell, original file and item list.
TEST(ReportDatabase, EmptyDatabaseWritesTheSkeleton) {
  EXPECT_EQ(to_lyrdb(with_top_cell(make_database("LVS Results"), "chip")), empty_document);
  const ReportDatabase fresh = make_database("d");
  EXPECT_EQ(fresh.generator, "kavro");
  EXPECT_TRUE(fresh.top_cell.empty() && fresh.original_file.empty() && fresh.items.empty());
}

TEST(ReportDatabase, EscapesSpecialCharacters) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Only the five XML special characters change, each into its named entity. Tabs, newlines, other
  // control bytes and multi-byte UTF-8 such as "é" pass through unchanged, and an empty text stays
  // empty.
  const Case cases[] = {
      {"a<b & c", "a&lt;b &amp; c"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},
      {"&amp;", "&amp;amp;"},  // an entity in the text is text: escaped again
      {"x>y", "x&gt;y"},
      {"", ""},
      {"\x01\tctl\n", "\x01\tctl\n"},  // control characters pass through
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_xml(c.text), c.escaped) << c.text;
  // The description goes through the same escaping when the whole document is written.
  const std::string doc = to_lyrdb(make_database("a<b & c"));
  EXPECT_NE(doc.find(" <description>a&lt;b &amp; c</description>\n"), std::string::npos);
}

TEST(ReportDatabase, CoordinatesAreShortestPlainDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  // Numbers are never written with an exponent. For example, 1e-7 becomes seven decimal places and
  // 1e21 becomes all 22 digits. Negative zero keeps its sign. 0.1 + 0.2 shows the shortest digits
  // that still read back as that exact double, 17 significant digits. The three non-finite values
  // are spelled "NaN", "inf" and "-inf".
  const Case cases[] = {
      {2.0, "2"},
      {-3.0, "-3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_coordinate(c.value), c.text) << c.text;
}

TEST(ReportDatabase, CoordinatesRoundTripAtTheExtremes) {
  // These are the largest and smallest finite magnitudes, the smallest subnormal, and values next
  // to the limits. 9007199254740993.0 is 2^53 + 1, past the range where a double holds every
  // integer, so the test compares against whatever that literal rounds to. Each value must format
  // without an exponent, which means hundreds of digits for the tiny ones, and must still parse
  // back to the identical double.
  const double values[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                           2.2250738585072009e-308, 1.7976931348623157e300, 9007199254740993.0};
  for (const double value : values) {
    const std::string text = format_coordinate(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    // The parse has to consume the whole text, so no trailing character is left over.
    EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
    EXPECT_EQ(back, value) << text;
  }
}

TEST(ReportDatabase, ValueTexts) {
  struct Case {
    Value value;
    const char* text;
  };
  // A text containing spaces is wrapped in single quotes, and each quote inside it gets a
  // backslash. A Point is written as a polygon: a square 0.002 wide around it. For (1,2) its
  // corners come out in the order (x-0.001,y-0.001), (x-0.001,y+0.001), (x+0.001,y+0.001),
  // (x+0.001,y-0.001). An empty polygon writes "()".
  const Case cases[] = {
      {Text{"abc"}, "text: abc"},
      {Text{"Instance 'a' (x)"}, "text: 'Instance \\'a\\' (x)'"},
      {Text{"it's"}, "text: it's"},  // no space: no quoting at all
      {Text{""}, "text: "},
      {Box{0, 0, 1.5, 2}, "box: (0,0;1.5,2)"},
      {Edge{-1, 2, 3, -4.25}, "edge: (-1,2;3,-4.25)"},
      {Polygon{{{0, 0}, {1, 0}, {0, 1}}}, "polygon: (0,0;1,0;0,1)"},
      {Polygon{}, "polygon: ()"},
      {Point{1, 2}, "polygon: (0.999,1.999;0.999,2.001;1.001,2.001;1.001,1.999)"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.value), c.text) << c.text;
}

TEST(ReportDatabase, ItemsCategoriesCellsAndTags) {
  // Builds one database that touches every section: a category with a subcategory, two cells (one
  // with a variant needing escapes), a tag with and a tag without a description, and three items.
  Category root = with_description(make_category("LVS"), "LVS Errors");
  root = with_subcategory(std::move(root), make_category("open"));
  ReportDatabase db = with_top_cell(make_database("LVS Results"), "chip");
  db = add_category(std::move(db), std::move(root));
  db = add_category(std::move(db), make_category("other"));
  db = add_cell(std::move(db), "chip");
  db.cells.push_back(Cell{"c2", "v<1>"});
  db.tags.push_back(Tag{"t1", std::nullopt});
  db.tags.push_back(Tag{"t2", "second"});
  db = add_item(std::move(db), with_text(make_item("LVS.open", "chip"), "Instance 'a' (x)"));
  Item full = with_comment(with_point(make_item("LVS.open", "chip"), 1, 2), "line 1\nline <2>");
  full.tags = "t1";
  full.visited = true;
  // 4000000000 is above the 32-bit signed maximum of 2147483647, and it must still be written in
  // full.
  full.multiplicity = 4000000000u;
  db = add_item(std::move(db), std::move(full));
  db = add_item(std::move(db), make_item("other", "c2"));

  // Item children appear in a fixed order: tags, category, cell, visited, multiplicity, comment,
  // values. Unset optional fields are left out entirely. An item with no values still writes an
  // empty values element. The quoted text value is escaped again for XML, so its quotes become
  // &apos;, and the newline in the comment stays raw.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<report-database>\n"
      " <description>LVS Results</description>\n"
      " <original-file></original-file>\n"
      " <generator>kavro</generator>\n"
      " <top-cell>chip</top-cell>\n"
      " <tags>\n"
      "  <tag><name>t1</name></tag>\n"
      "  <tag><name>t2</name><description>second</description></tag>\n"
      " </tags>\n"
      " <categories>\n"
      "  <category>\n"
      "   <name>LVS</name>\n"
      "   <description>LVS Errors</description>\n"
      "   <categories>\n"
      "    <category>\n"
      "     <name>open</name>\n"
      "    </category>\n"
      "   </categories>\n"
      "  </category>\n"
      "  <category>\n"
      "   <name>other</name>\n"
      "  </category>\n"
      " </categories>\n"
      " <cells>\n"
      "  <cell><name>chip</name></cell>\n"
      "  <cell><name>c2</name><variant>v&lt;1&gt;</variant></cell>\n"
      " </cells>\n"
      " <items>\n"
      "  <item>\n"
      "   <category>LVS.open</category>\n"
      "   <cell>chip</cell>\n"
      "   <values>\n"
      "    <value>text: &apos;Instance \\&apos;a\\&apos; (x)&apos;</value>\n"
      "   </values>\n"
      "  </item>\n"
      "  <item>\n"
      "   <tags>t1</tags>\n"
      "   <category>LVS.open</category>\n"
      "   <cell>chip</cell>\n"
      "   <visited>true</visited>\n"
      "   <multiplicity>4000000000</multiplicity>\n"
      "   <comment>line 1\nline &lt;2&gt;</comment>\n"
      "   <values>\n"
      "    <value>polygon: (0.999,1.999;0.999,2.001;1.001,2.001;1.001,1.999)</value>\n"
      "   </values>\n"
      "  </item>\n"
      "  <item>\n"
      "   <category>other</category>\n"
      "   <cell>c2</cell>\n"
      "   <values>\n"
      "   </values>\n"
      "  </item>\n"
      " </items>\n"
      "</report-database>\n";
  EXPECT_EQ(to_lyrdb(db), expected);
}

TEST(ReportDatabase, BuildersAppendInOrder) {
  // A fresh item has no values, no comment, tags or multiplicity, and visited is false.
  Item item = make_item("a.b", "c");
  EXPECT_TRUE(item.values.empty());
  EXPECT_FALSE(item.comment || item.tags || item.multiplicity || item.visited);
  // The nested calls run from the inside out, so the text value is added first and the edge last.
  // Each with_ call appends, so the values end up in call order.
  item = with_edge(with_box(with_polygon(with_point(with_text(std::move(item), "t"), 1, 2), {{0, 0}}), 1, 2, 3, 4),
                   5, 6, 7, 8);
  const std::vector<Value> expected = {Text{"t"}, Point{1, 2}, Polygon{{{0, 0}}}, Box{1, 2, 3, 4}, Edge{5, 6, 7, 8}};
  EXPECT_EQ(item.values, expected);
  // with_comment, with_description and with_top_cell replace the earlier value, so the last call
  // wins. with_subcategory appends instead.
  item = with_comment(with_comment(std::move(item), "first"), "second");
  EXPECT_EQ(item.comment, "second");

  Category parent = with_description(with_description(make_category("p"), "x"), "y");
  EXPECT_EQ(parent.description, "y");
  parent = with_subcategory(with_subcategory(std::move(parent), make_category("a")), make_category("b"));
  ASSERT_EQ(parent.subcategories.size(), 2u);
  EXPECT_EQ(parent.subcategories[1].name, "b");

  const ReportDatabase db = with_top_cell(with_top_cell(make_database("d"), "one"), "two");
  EXPECT_EQ(db.top_cell, "two");
}

TEST(ReportDatabase, DeepCategoryIndentation) {
  Category c = make_category("c");
  Category b = with_subcategory(make_category("b"), std::move(c));
  Category a = with_subcategory(make_category("a"), std::move(b));
  std::string out;
  // With a starting indent of 2, each element's own lines sit one space deeper than its tag. A
  // subcategory sits two spaces deeper than its parent, one step for the categories wrapper and
  // one for the category inside it.
  write_category(out, a, 2);
  EXPECT_EQ(out,
            "  <category>\n"
            "   <name>a</name>\n"
            "   <categories>\n"
            "    <category>\n"
            "     <name>b</name>\n"
            "     <categories>\n"
            "      <category>\n"
            "       <name>c</name>\n"
            "      </category>\n"
            "     </categories>\n"
            "    </category>\n"
            "   </categories>\n"
            "  </category>\n");
}
