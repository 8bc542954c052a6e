#pragma once
// The LVS result as one self-contained web page: a header with the verdict, the names and the
// settings of the run; the top cell drawn to scale (instance outlines, port arrows) with every error
// marked where it is, in a colour per kind; and the error list beside it. Inline SVG, CSS and a
// little script, nothing fetched. Big layouts keep the errors' neighbourhood and draw the rest as a
// density picture.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lvs/lvs_config.hpp"
#include "core/lvs/lvs_result.hpp"
#include "core/report/html_scene.hpp"
#include "rdb/report_database.hpp"

namespace kavro {

// How a report kind (a report-database category) is shown. `list` names the report's error list
// it counts in ("instance_errors", ...); empty for findings that are not errors.
struct HtmlErrorKind {
  std::string_view category;
  std::string_view list;
  std::string_view label;
  std::string_view colour;
};

// Every kind the page knows, in the order the list shows them. A category not listed here is still
// drawn and listed, in grey, under its category path.
const std::vector<HtmlErrorKind>& html_error_kinds();

struct HtmlReportOptions {
  // From this many instances on, only those near an error are drawn; the rest are counted in a
  // grid of shaded cells. Drawn whole, an instance costs about 200 bytes of page and a browser
  // takes about a second per 10k to show them: past this the page would be slow to open.
  std::size_t density_threshold = 20'000;
  std::size_t density_cells = 256;    // grid cells along the longer side of the chip
  double neighbourhood_um = 20.0;     // instances this close to an error are drawn in full
  std::size_t max_drawn_instances = 200'000;  // in density mode, however many are near errors
};

struct HtmlRunSummary {
  std::string layout;      // as the user named it
  std::string schematic;   // as the user named it
  std::string top_cell;    // the cell the errors are filed under
  std::vector<std::pair<std::string, std::string>> settings;  // (name, value), in order
  std::vector<std::string> warnings;                          // "Warning: ..." lines of the run
};

// The settings of a run as (name, value) rows, the configuration file read last ("none" when none).
std::vector<std::pair<std::string, std::string>> html_settings_rows(const LvsConfig& config);

// Text as HTML text or attribute value: & < > " ' as entities, bytes that are no UTF-8 and control
// characters other than tab and line ends as U+FFFD. Every name on the page goes through it.
std::string escape_html(std::string_view text);

// The page. `errors` is the run's report database (to_rdb_with_positions): one listed finding per
// item, drawn from its shapes; `result` gives the verdict and the error count.
std::string html_report(const LvsResult& result, const rdb::ReportDatabase& errors, const HtmlScene& scene,
                        const HtmlRunSummary& summary, const HtmlReportOptions& options = {});

}  // namespace kavro
