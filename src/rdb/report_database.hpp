#pragma once
// The report database a layout viewer steps through: categories, cells and items carrying texts and
// shapes in micrometres, and the writer of its lyrdb (XML) text. Built by value: every builder takes
// the record and returns it extended, so calls chain.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavro::rdb {

// One node of the category tree: its own name (not the dotted path) and its children in order.
struct Category {
  std::string name;
  std::vector<Category> subcategories;
  std::optional<std::string> description;

  bool operator==(const Category&) const = default;
};

struct Cell {
  std::string name;
  std::optional<std::string> variant;

  bool operator==(const Cell&) const = default;
};

struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Box {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // two opposite corners
  bool operator==(const Box&) const = default;
};
struct Polygon {
  std::vector<std::pair<double, double>> points;
  bool operator==(const Polygon&) const = default;
};
struct Edge {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // start, end
  bool operator==(const Edge&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
using Value = std::variant<Text, Box, Polygon, Edge, Point>;

// One finding, filed under a dotted category path (for example LVS.net.missing_in_layout).
struct Item {
  std::string category;
  std::string cell;
  std::vector<Value> values;
  std::optional<std::string> tags;
  std::optional<std::string> comment;
  std::optional<std::uint32_t> multiplicity;
  bool visited = false;

  bool operator==(const Item&) const = default;
};

struct Tag {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const Tag&) const = default;
};

struct ReportDatabase {
  std::string description;
  std::string original_file;
  std::string generator = "kavro";
  std::string top_cell;
  std::vector<Tag> tags;
  std::vector<Category> categories;
  std::vector<Cell> cells;
  std::vector<Item> items;

  bool operator==(const ReportDatabase&) const = default;
};

// Database: the description given, generator "kavro", everything else empty.
ReportDatabase make_database(std::string description);
ReportDatabase with_top_cell(ReportDatabase database, std::string name);
ReportDatabase add_category(ReportDatabase database, Category category);
ReportDatabase add_cell(ReportDatabase database, std::string name);  // no variant
ReportDatabase add_item(ReportDatabase database, Item item);

// Category from its name alone: no children, no description.
Category make_category(std::string name);
Category with_description(Category category, std::string text);
Category with_subcategory(Category category, Category child);

// Item with no values, no comment, not visited.
Item make_item(std::string category, std::string cell);
Item with_comment(Item item, std::string text);
Item with_text(Item item, std::string text);
Item with_point(Item item, double x, double y);
Item with_polygon(Item item, std::vector<std::pair<double, double>> points);
Item with_box(Item item, double x1, double y1, double x2, double y2);
Item with_edge(Item item, double x1, double y1, double x2, double y2);

// & < > " ' as entities (ampersands first, so the entities are not escaped again).
std::string escape_xml(std::string_view text);

// Shortest decimal that reads back as the same double, positional, never exponent form:
// 2 for 2.0, 0.0000001 for 1e-7, -0, NaN, inf, -inf.
std::string format_coordinate(double value);
void append_coordinate(std::string& out, double value);

// The value's text before escaping ("text: abc", "box: (0,0;1.5,2)", ...); a point is drawn as a
// square 0.002 wide centred on it.
std::string value_text(const Value& value);

// Appends one category subtree at `indent` spaces (children at indent + 2).
void write_category(std::string& out, const Category& category, std::size_t indent);

// The whole lyrdb document, ended by a line feed. Never fails.
std::string to_lyrdb(const ReportDatabase& database);

}  // namespace kavro::rdb
