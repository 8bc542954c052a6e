// Filtering lyrdb text by category path: whole item blocks cut out, everything else copied as is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

#include "../support/rdb_print.hpp"
#include "rdb/filter.hpp"
#include "rdb/report_database.hpp"

using namespace kavro::rdb;

namespace {

std::string document(const std::vector<std::string>& categories) {
  ReportDatabase db = with_top_cell(make_database("LVS Results"), "chip");
  db = add_category(std::move(db), with_subcategory(make_category("LVS"), make_category("net")));
  db = add_cell(std::move(db), "chip");
  for (const std::string& category : categories)
    db = add_item(std::move(db), with_text(make_item(category, "chip"), "about " + category));
  return to_lyrdb(db);
}

// The category paths of the item blocks left in a text, in order.
std::vector<std::string> kept(std::string_view text) {
  std::vector<std::string> paths;
  auto recorded = filter_items(text, [&](std::string_view path) {
    paths.emplace_back(path);
    return Decision::keep;
  });
  EXPECT_EQ(recorded, std::string(text));
  return paths;
}

using Paths = std::vector<std::string>;

}  // namespace

TEST(RdbFilter, PathMatchIsADotBoundaryPrefix) {
  struct Case {
    const char* path;
    const char* query;
    bool match;
  };
  const Case cases[] = {
      {"LVS.net", "LVS.net", true},
      {"LVS.net.missing_in_layout", "LVS.net", true},
      {"LVS.network", "LVS.net", false},
      {"LVS.netx", "LVS.net", false},
      {"LVS", "LVS.net", false},
      {"LVS.short", "LVS", true},
      {"", "", true},
      {".x", "", true},
      {"x", "", false},
      {"LVS.", "LVS", true},
      {"a&amp;b.c", "a&amp;b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(path_matches(c.path, c.query), c.match) << c.path << " / " << c.query;
}

TEST(RdbFilter, IncludeAndExcludeByPath) {
  const std::string text = document({"LVS.net.missing_in_layout", "LVS.network.x", "LVS.net.missing_in_schematic",
                                     "LVS.netx", "LVS.short"});
  EXPECT_EQ(kept(include_from_rdb(text, Paths{"LVS.net"})),
            (Paths{"LVS.net.missing_in_layout", "LVS.net.missing_in_schematic"}));
  EXPECT_EQ(kept(exclude_from_rdb(text, Paths{"LVS.net"})), (Paths{"LVS.network.x", "LVS.netx", "LVS.short"}));
  EXPECT_EQ(kept(include_from_rdb(text, Paths{"LVS.short", "LVS.netx"})), (Paths{"LVS.netx", "LVS.short"}));
  EXPECT_EQ(kept(exclude_from_rdb(text, Paths{"LVS"})), Paths{});
  EXPECT_EQ(exclude_from_rdb(text, Paths{}), text);
  EXPECT_EQ(include_from_rdb(text, Paths{"LVS"}), text);
}

TEST(RdbFilter, KeptDocumentIsWhatTheWriterWritesForTheKeptItems) {
  const std::string text = document({"LVS.a", "LVS.b", "LVS.a", "LVS.c"});
  EXPECT_EQ(include_from_rdb(text, Paths{"LVS.a"}), document({"LVS.a", "LVS.a"}));
  EXPECT_EQ(exclude_from_rdb(text, Paths{"LVS.a"}), document({"LVS.b", "LVS.c"}));
  // Nothing kept: the item list holds only the white space after the last block.
  EXPECT_EQ(include_from_rdb(text, Paths{}), document({}));
}

TEST(RdbFilter, TextsThatAreNotReportDatabasesComeBackUnchanged) {
  const std::string texts[] = {
      "",
      "plain text",
      "<item><category>a</category></item>",        // no item list
      "<items><item><category>a</category></item>",  // list never closed
      "</items><items><item></item>",                // closing tag only before the opening one
      "<items>",
      "\0<items>\0</item>"s,
  };
  for (const std::string& text : texts) {
    int calls = 0;
    const auto out = filter_items(text, [&](std::string_view) {
      ++calls;
      return Decision::drop;
    });
    EXPECT_EQ(out, text);
    EXPECT_EQ(calls, 0) << text;
    EXPECT_EQ(include_from_rdb(text, Paths{}), text);
    EXPECT_EQ(exclude_from_rdb(text, Paths{""}), text);
  }
}

TEST(RdbFilter, BlocksOutsideOrAcrossTheListBoundaryAreNotItems) {
  struct Case {
    const char* text;
    const char* include_none;  // every complete block of the item list dropped
  };
  const Case cases[] = {
      // A stray opening tag without its closing tag is copied as it is.
      {"<items> <item><category>a</category></item> <item>tail</items>", "<items> <item>tail</items>"},
      // "</item>" after "</items>" does not close a block inside the list.
      {"<items> <item><category>a</category></items></item>", "<items> <item><category>a</category></items></item>"},
      // Blocks before "<items>" and after "</items>" are header and trailer text.
      {"<item>h</item><items><item>x</item></items><item>t</item>", "<item>h</item><items></items><item>t</item>"},
      // A second list is text after the first one's end.
      {"<items><item>1</item></items><items><item>2</item></items>", "<items></items><items><item>2</item></items>"},
      // The block ends at the first "</item>"; the rest is text between blocks.
      {"<items>a<item><item>b</item>c</item>d</items>", "<items>c</item>d</items>"},
      // "<items>" inside the list is not "<item>": it is text before the block, dropped with it.
      {"<items><items><item>x</item></items>", "<items></items>"},
      {"<items><items></items>", "<items><items></items>"},
  };
  for (const Case& c : cases) EXPECT_EQ(include_from_rdb(c.text, Paths{}), c.include_none) << c.text;
}

TEST(RdbFilter, CategoryPathIsTheRawTextOfTheFirstCategoryElement) {
  const std::string text =
      "<items>"
      "<item><category>x&amp;y.z</category></item>"  // entities are not decoded
      "<item><values/></item>"                         // no category: empty path
      "<item><category>first</category><category>second</category></item>"
      "<item><category>open</item>"                    // unclosed within the block: empty path
      "<item><category></category></item>"
      "<item><category> spaced </category></item>"
      "</items>";
  EXPECT_EQ(kept(text), (Paths{"x&amp;y.z", "", "first", "", "", " spaced "}));
  EXPECT_EQ(kept(include_from_rdb(text, Paths{"x&amp;y"})), Paths{"x&amp;y.z"});
  EXPECT_EQ(kept(include_from_rdb(text, Paths{"x&y"})), Paths{});
  EXPECT_EQ(kept(include_from_rdb(text, Paths{""})), (Paths{"", "", ""}));
  EXPECT_EQ(kept(exclude_from_rdb(text, Paths{""})), (Paths{"x&amp;y.z", "first", " spaced "}));
}

TEST(RdbFilter, StopAbandonsTheOutputAndAsksNoFurther) {
  const std::string text = document({"a", "b", "c"});
  std::vector<std::string> asked;
  const auto out = filter_items(text, [&](std::string_view path) {
    asked.emplace_back(path);
    return path == "b" ? Decision::stop : Decision::keep;
  });
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(asked, (Paths{"a", "b"}));
}

TEST(RdbFilter, ExtractInnerText) {
  EXPECT_EQ(extract_inner_text("<a>x</a>", "a"), "x");
  EXPECT_EQ(extract_inner_text("<a></a>", "a"), "");
  EXPECT_EQ(extract_inner_text("</a><a>x</a><a>y</a>", "a"), "x");
  EXPECT_EQ(extract_inner_text("<a>x", "a"), std::nullopt);
  EXPECT_EQ(extract_inner_text("x</a>", "a"), std::nullopt);
  EXPECT_EQ(extract_inner_text("<ab>x</ab>", "a"), std::nullopt);
  EXPECT_EQ(extract_inner_text("<category>LVS.open</category>", "category"), "LVS.open");
}

TEST(RdbFilter, KeptSpansJoinRunsOfKeptBlocks) {
  //                        0         1         2         3         4         5
  //                        012345678901234567890123456789012345678901234567890123
  const std::string text = "<items> <item>a</item> <item>b</item> <item>c</item> </items>";
  std::size_t index = 0;
  const bool pattern[] = {true, true, false};
  const auto spans = kept_spans(text, [&](std::string_view) {
    return pattern[index++] ? Decision::keep : Decision::drop;
  });
  // Header, a and b in one piece; c dropped with its leading space; the rest of the list and the tail.
  EXPECT_EQ(spans, (std::vector<Span>{{0, 37}, {52, text.size() - 52}}));
  index = 0;
  const bool middle[] = {false, true, false};
  EXPECT_EQ(kept_spans(text, [&](std::string_view) { return middle[index++] ? Decision::keep : Decision::drop; }),
            (std::vector<Span>{{0, 7}, {22, 15}, {52, text.size() - 52}}));
  EXPECT_EQ(kept_spans(text, [](std::string_view) { return Decision::keep; }), (std::vector<Span>{{0, text.size()}}));
  EXPECT_EQ(kept_spans("no list", [](std::string_view) { return Decision::drop; }), (std::vector<Span>{{0, 7}}));
  EXPECT_EQ(kept_spans("", [](std::string_view) { return Decision::drop; }), (std::vector<Span>{{0, 0}}));
}

TEST(RdbFilter, TagsAreFoundAtEveryOffsetAndNearMissesAreNot) {
  // The tag search works 16 bytes at a time: put the tags at every offset, next to look-alikes.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    for (std::size_t tail = 0; tail < 20; ++tail) {
      const std::string block = "<item><category>p" + std::to_string(pad) + "</category></itemx></item>";
      const std::string text = "<items>" + std::string(pad, '<') + "<itemx>" + block + "</item" +
                               std::string(tail, '>') + "</items>";
      SCOPED_TRACE(text);
      EXPECT_EQ(kept(text), Paths{"p" + std::to_string(pad)});
      EXPECT_EQ(include_from_rdb(text, Paths{}), "<items></item" + std::string(tail, '>') + "</items>");
    }
  }
  EXPECT_EQ(kept("<items><item><category>a</category></item></items>"), Paths{"a"});
  EXPECT_EQ(kept("<items><item></item></items>"), Paths{""});
  EXPECT_EQ(kept("<items></item><item></items>"), Paths{});
}
