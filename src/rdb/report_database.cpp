/*
 * Builds a report database by value and writes it out as lyrdb text. Each builder takes the record
 * by value, changes or appends one field and returns it, so a chain of calls moves one record
 * through without copies. to_lyrdb appends every section to a single string in a fixed order:
 * header fields, tags, the category tree (through recursive write_category calls), cells, then
 * items. Every element's content passes through append_escaped. Item values are first rendered by
 * append_value_text into a reused buffer and escaped as a whole, and coordinates come from
 * append_coordinate.
 */
#include "rdb/report_database.hpp"

#include <charconv>
#include <cmath>

namespace kavro::rdb {

ReportDatabase make_database(std::string description) {
  ReportDatabase database;
  database.description = std::move(description);
  return database;
}

ReportDatabase with_top_cell(ReportDatabase database, std::string name) {
  database.top_cell = std::move(name);
  return database;
}

ReportDatabase add_category(ReportDatabase database, Category category) {
  database.categories.push_back(std::move(category));
  return database;
}

ReportDatabase add_cell(ReportDatabase database, std::string name) {
  database.cells.push_back(Cell{std::move(name), std::nullopt});
  return database;
}

ReportDatabase add_item(ReportDatabase database, Item item) {
  database.items.push_back(std::move(item));
  return database;
}

Category make_category(std::string name) { return Category{std::move(name), {}, std::nullopt}; }

Category with_description(Category category, std::string text) {
  category.description = std::move(text);
  return category;
}

Category with_subcategory(Category category, Category child) {
  category.subcategories.push_back(std::move(child));
  return category;
}

Item make_item(std::string category, std::string cell) {
  Item item;
  item.category = std::move(category);
  item.cell = std::move(cell);
  return item;
}

Item with_comment(Item item, std::string text) {
  item.comment = std::move(text);
  return item;
}

Item with_text(Item item, std::string text) {
  item.values.emplace_back(Text{std::move(text)});
  return item;
}

Item with_point(Item item, double x, double y) {
  item.values.emplace_back(Point{x, y});
  return item;
}

Item with_polygon(Item item, std::vector<std::pair<double, double>> points) {
  item.values.emplace_back(Polygon{std::move(points)});
  return item;
}

Item with_box(Item item, double x1, double y1, double x2, double y2) {
  item.values.emplace_back(Box{x1, y1, x2, y2});
  return item;
}

Item with_edge(Item item, double x1, double y1, double x2, double y2) {
  item.values.emplace_back(Edge{x1, y1, x2, y2});
  return item;
}

namespace {

// One pass does what the five replacements in a row do: none of the entities holds a character that
// a later replacement would touch.
void append_escaped(std::string& out, std::string_view text) {
  // plain is the start of the run of characters not yet copied; each special character flushes the
  // run [plain, i) and then its entity, so "a<b" appends "a", then "&lt;", sets plain to 2, and
  // the tail "b" is appended after the loop.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      // An ordinary character stays in the pending run and is copied later in one piece with its
      // neighbours.
      default: continue;
    }
    out.append(text, plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  // Copies the tail after the last special character, or the whole text when there was none.
  out.append(text, plain);
}

void append_pair(std::string& out, double x, double y) {
  append_coordinate(out, x);
  out += ',';
  append_coordinate(out, y);
}

void append_two_points(std::string& out, const char* kind, double x1, double y1, double x2, double y2) {
  out += kind;
  out += ": (";
  append_pair(out, x1, y1);
  out += ';';
  append_pair(out, x2, y2);
  out += ')';
}

void append_value_text(std::string& out, const Value& value) {
  if (const auto* text = std::get_if<Text>(&value)) {
    // Text without a space is written bare; text with a space is put in single quotes, each quote
    // inside preceded by a backslash, so it's done becomes text: 'it\'s done'. XML escaping comes
    // later, in append_element.
    if (text->text.find(' ') == std::string::npos) {
      out += "text: ";
      out += text->text;
      return;
    }
    out += "text: '";
    for (const char c : text->text) {
      if (c == '\'') out += '\\';
      out += c;
    }
    out += '\'';
  } else if (const auto* box = std::get_if<Box>(&value)) {
    append_two_points(out, "box", box->x1, box->y1, box->x2, box->y2);
  } else if (const auto* edge = std::get_if<Edge>(&value)) {
    append_two_points(out, "edge", edge->x1, edge->y1, edge->x2, edge->y2);
  } else if (const auto* polygon = std::get_if<Polygon>(&value)) {
    out += "polygon: (";
    bool first = true;
    for (const auto& [x, y] : polygon->points) {
      if (!first) out += ';';
      first = false;
      append_pair(out, x, y);
    }
    out += ')';
  } else {
    // The four other alternatives have been tested, so only Point is left. It is written as a
    // polygon with corners lower-left, upper-left, upper-right, lower-right: the point (0,0) gives
    // polygon: (-0.001,-0.001;-0.001,0.001;0.001,0.001;0.001,-0.001).
    const auto& point = std::get<Point>(value);
    const double left = point.x + -0.001, right = point.x + 0.001;
    const double bottom = point.y + -0.001, top = point.y + 0.001;
    out += "polygon: (";
    append_pair(out, left, bottom);
    out += ';';
    append_pair(out, left, top);
    out += ';';
    append_pair(out, right, top);
    out += ';';
    append_pair(out, right, bottom);
    out += ')';
  }
}

// One element on a line of its own: indent spaces, the tag as given (not escaped), the escaped
// content, the closing tag and a line feed.
void append_element(std::string& out, std::size_t indent, std::string_view tag, std::string_view content) {
  out.append(indent, ' ');
  out += '<';
  out += tag;
  out += '>';
  append_escaped(out, content);
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  // The input size is a lower bound on the output, since each entity is longer than the character
  // it replaces.
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void append_coordinate(std::string& out, double value) {
  // NaN and infinities are written as fixed words before to_chars is reached, so NaN is written as
  // NaN whatever its sign bit.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation with no precision: the shortest digits that round-trip, never an exponent.
  // The longest such text (a subnormal with 17 digits, or DBL_MAX) is about 330 characters.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

std::string format_coordinate(double value) {
  std::string out;
  append_coordinate(out, value);
  return out;
}

std::string value_text(const Value& value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

// Recursion follows the tree's depth; the <categories> wrapper sits at indent + 1 and appears only
// when there are children.
void write_category(std::string& out, const Category& category, std::size_t indent) {
  out.append(indent, ' ');
  out += "<category>\n";
  append_element(out, indent + 1, "name", category.name);
  if (category.description) append_element(out, indent + 1, "description", *category.description);
  if (!category.subcategories.empty()) {
    out.append(indent + 1, ' ');
    out += "<categories>\n";
    for (const Category& child : category.subcategories) write_category(out, child, indent + 2);
    out.append(indent + 1, ' ');
    out += "</categories>\n";
  }
  out.append(indent, ' ');
  out += "</category>\n";
}

// The <tags>, <categories>, <cells> and <items> wrappers are written even when their lists are
// empty; tags and cells take one line each.
std::string to_lyrdb(const ReportDatabase& database) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<report-database>\n";
  append_element(out, 1, "description", database.description);
  append_element(out, 1, "original-file", database.original_file);
  append_element(out, 1, "generator", database.generator);
  append_element(out, 1, "top-cell", database.top_cell);
  out += " <tags>\n";
  for (const Tag& tag : database.tags) {
    out += "  <tag><name>";
    append_escaped(out, tag.name);
    out += "</name>";
    if (tag.description) {
      out += "<description>";
      append_escaped(out, *tag.description);
      out += "</description>";
    }
    out += "</tag>\n";
  }
  out += " </tags>\n <categories>\n";
  for (const Category& category : database.categories) write_category(out, category, 2);
  out += " </categories>\n <cells>\n";
  for (const Cell& cell : database.cells) {
    out += "  <cell><name>";
    append_escaped(out, cell.name);
    out += "</name>";
    if (cell.variant) {
      out += "<variant>";
      append_escaped(out, *cell.variant);
      out += "</variant>";
    }
    out += "</cell>\n";
  }
  out += " </cells>\n <items>\n";
  std::string value;  // reused: a value's text is built whole, then escaped
  for (const Item& item : database.items) {
    out += "  <item>\n";
    if (item.tags) append_element(out, 3, "tags", *item.tags);
    append_element(out, 3, "category", item.category);
    append_element(out, 3, "cell", item.cell);
    // visited is written only when true, multiplicity and comment only when set, so a default item
    // holds just category, cell and values.
    if (item.visited) out += "   <visited>true</visited>\n";
    if (item.multiplicity) {
      out += "   <multiplicity>";
      out += std::to_string(*item.multiplicity);
      out += "</multiplicity>\n";
    }
    if (item.comment) append_element(out, 3, "comment", *item.comment);
    out += "   <values>\n";
    // Quoting comes before escaping: the text a<b c becomes text: 'a<b c' and is written as text:
    // &apos;a&lt;b c&apos;.
    for (const Value& v : item.values) {
      value.clear();
      append_value_text(value, v);
      append_element(out, 4, "value", value);
    }
    out += "   </values>\n  </item>\n";
  }
  out += " </items>\n</report-database>\n";
  return out;
}

}  // namespace kavro::rdb
