/*
 * Renders one self-contained HTML page for an LVS result. The page has a header with the verdict,
 * per-kind counts and settings, an SVG map with instances, port arrows, labels and one marker per
 * finding that has a place, and a table of findings grouped by kind. PageKinds gives each finding
 * a kind index, which serves as its colour class and its group position. At or above the density
 * threshold, only instances near findings are drawn, up to a cap. The others are counted per grid
 * cell and shaded. Layout y is negated for the screen, and every piece of user text passes through
 * escape_html.
 */
#include "core/report/html_report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/report/html_assets.hpp"
#include "serde/serde.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

// The colour used for categories missing from the kind table.
constexpr std::string_view kUnknownColour = "#7f7f7f";

// The kinds of one page: the known ones, then any other category met, in the order met.
struct PageKinds {
  std::vector<HtmlErrorKind> kinds;
  std::vector<std::string> extra_names;  // owns the category paths of the kinds not known
  std::unordered_map<std::string, std::size_t> index;

  // The table's kinds take the first indexes in table order, so their colour classes and group
  // order stay the same on every page.
  PageKinds() {
    kinds = html_error_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) index.emplace(std::string(kinds[i].category), i);
    extra_names.reserve(64);
  }
  // A category not seen before becomes a new kind listed as "other_errors", so it counts as an
  // error rather than a note. Its category and label both refer to its extra_names entry.
  std::size_t of(const std::string& category) {
    if (const auto found = index.find(category); found != index.end()) return found->second;
    // Views into extra_names must not move: past its reserve, later kinds share the last entry.
    if (extra_names.size() == extra_names.capacity()) return kinds.size() - 1;
    extra_names.push_back(category);
    kinds.push_back(HtmlErrorKind{extra_names.back(), "other_errors", extra_names.back(), kUnknownColour});
    index.emplace(category, kinds.size() - 1);
    return kinds.size() - 1;
  }
};

// A number in micrometres to the nanometre, shortest form ("1.5", "-3", "0.001").
void num(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  value = std::round(value * 1000.0) / 1000.0;
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  if (ec != std::errc{}) {
    out += '0';
    return;
  }
  char* last = end;
  while (last > buffer && last[-1] == '0') --last;
  if (last > buffer && last[-1] == '.') --last;
  out.append(buffer, last);
}

void count_text(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Appends name="value" with the number in the same short form.
void attr(std::string& out, const char* name, double value) {
  out += ' ';
  out += name;
  out += "=\"";
  num(out, value);
  out += '"';
}

// Starts inverted (min at +infinity, max at -infinity), so empty() stays true until the first
// finite point is added. Non-finite points are ignored. Aggregate initialisation follows the order
// min_x, min_y, max_x, max_y.
struct Bounds {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  bool empty() const { return !(min_x <= max_x && min_y <= max_y); }
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    min_x = std::min(min_x, x), min_y = std::min(min_y, y);
    max_x = std::max(max_x, x), max_y = std::max(max_y, y);
  }
  void add(const CellBox& box) {
    add(box.min_x, box.min_y);
    add(box.max_x, box.max_y);
  }
  bool overlaps(const CellBox& box) const {
    return box.min_x <= max_x && box.max_x >= min_x && box.min_y <= max_y && box.max_y >= min_y;
  }
};

// The shapes of one item as the boxes whose surroundings matter: a box or polygon as it is, a
// point and each end of an edge as a point (a long net line's middle crosses nothing of note).
std::vector<CellBox> focus_boxes(const rdb::Item& item) {
  std::vector<CellBox> boxes;
  for (const rdb::Value& value : item.values) {
    if (const auto* box = std::get_if<rdb::Box>(&value)) {
      boxes.push_back(CellBox{std::min(box->x1, box->x2), std::min(box->y1, box->y2), std::max(box->x1, box->x2),
                              std::max(box->y1, box->y2)});
    } else if (const auto* edge = std::get_if<rdb::Edge>(&value)) {
      boxes.push_back(CellBox{edge->x1, edge->y1, edge->x1, edge->y1});
      boxes.push_back(CellBox{edge->x2, edge->y2, edge->x2, edge->y2});
    } else if (const auto* point = std::get_if<rdb::Point>(&value)) {
      boxes.push_back(CellBox{point->x, point->y, point->x, point->y});
    } else if (const auto* polygon = std::get_if<rdb::Polygon>(&value)) {
      Bounds bounds;
      for (const auto& [x, y] : polygon->points) bounds.add(x, y);
      if (!bounds.empty()) boxes.push_back(CellBox{bounds.min_x, bounds.min_y, bounds.max_x, bounds.max_y});
    }
  }
  std::erase_if(boxes, [](const CellBox& b) {
    return !std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) || !std::isfinite(b.max_y);
  });
  return boxes;
}

// The first text value of the item, or null if it has none. The pointer refers into item.
const std::string* item_text(const rdb::Item& item) {
  for (const rdb::Value& value : item.values)
    if (const auto* text = std::get_if<rdb::Text>(&value)) return &text->text;
  return nullptr;
}

// A dot, unless the marker has one there already (a net's hub ends several edges).
void circle(std::string& out, double x, double y, std::vector<std::pair<double, double>>& dots) {
  if (std::find(dots.begin(), dots.end(), std::pair{x, y}) != dots.end()) return;
  if (dots.size() < 64) dots.emplace_back(x, y);
  out += "<circle";
  attr(out, "cx", x);
  attr(out, "cy", -y);
  out += " r=\"1\"/>";
}

// One finding's marker: its shapes in drawing coordinates (y up in the layout is down on screen),
// with a dot on each place so that it shows at any zoom.
void draw_marker(std::string& out, const rdb::Item& item, std::size_t number, std::size_t kind, bool error) {
  out += "<g class=\"";
  out += error ? "marker" : "note";
  out += " k";
  count_text(out, kind);
  out += "\" id=\"m";
  count_text(out, number);
  out += "\">";
  std::vector<std::pair<double, double>> dots;
  for (const rdb::Value& value : item.values) {
    if (const auto* box = std::get_if<rdb::Box>(&value)) {
      const double x = std::min(box->x1, box->x2), y = std::max(box->y1, box->y2);
      out += "<rect";
      attr(out, "x", x);
      attr(out, "y", -y);
      attr(out, "width", std::abs(box->x2 - box->x1));
      attr(out, "height", std::abs(box->y2 - box->y1));
      out += "/>";
      circle(out, (box->x1 + box->x2) / 2, (box->y1 + box->y2) / 2, dots);
    } else if (const auto* edge = std::get_if<rdb::Edge>(&value)) {
      out += "<line";
      attr(out, "x1", edge->x1);
      attr(out, "y1", -edge->y1);
      attr(out, "x2", edge->x2);
      attr(out, "y2", -edge->y2);
      out += "/>";
      circle(out, edge->x1, edge->y1, dots);
      circle(out, edge->x2, edge->y2, dots);
    } else if (const auto* point = std::get_if<rdb::Point>(&value)) {
      circle(out, point->x, point->y, dots);
    } else if (const auto* polygon = std::get_if<rdb::Polygon>(&value)) {
      if (polygon->points.empty()) continue;
      out += "<polygon points=\"";
      Bounds bounds;
      for (std::size_t i = 0; i < polygon->points.size(); ++i) {
        const auto& [x, y] = polygon->points[i];
        if (i > 0) out += ' ';
        num(out, x);
        out += ',';
        num(out, -y);
        bounds.add(x, y);
      }
      out += "\"/>";
      if (!bounds.empty()) circle(out, (bounds.min_x + bounds.max_x) / 2, (bounds.min_y + bounds.max_y) / 2, dots);
    }
  }
  out += "</g>";
}

// A uniform grid over the chip: the cell of a point, and the cells a box covers.
struct Grid {
  double x0 = 0, y0 = 0, size = 1;
  std::size_t columns = 1, rows = 1;

  Grid(const Bounds& chip, std::size_t cells_on_longer_side) {
    const std::size_t cells = std::max<std::size_t>(1, cells_on_longer_side);
    x0 = chip.min_x, y0 = chip.min_y;
    const double longer = std::max(chip.max_x - chip.min_x, chip.max_y - chip.min_y);
    size = longer > 0 ? longer / static_cast<double>(cells) : 1.0;
    columns = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil((chip.max_x - chip.min_x) / size)), 1, cells);
    rows = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil((chip.max_y - chip.min_y) / size)), 1, cells);
  }
  std::size_t column(double x) const {
    const double c = std::floor((x - x0) / size);
    return c <= 0 || !std::isfinite(c) ? 0 : std::min(columns - 1, static_cast<std::size_t>(c));
  }
  std::size_t row(double y) const {
    const double r = std::floor((y - y0) / size);
    return r <= 0 || !std::isfinite(r) ? 0 : std::min(rows - 1, static_cast<std::size_t>(r));
  }
};

// The focus boxes near which instances are drawn in full, filed by grid cell.
struct FocusIndex {
  const Grid& grid;
  std::vector<std::vector<std::uint32_t>> cells;  // per grid cell: indexes into boxes
  std::vector<CellBox> boxes;                     // widened by the neighbourhood

  FocusIndex(const Grid& g, std::vector<CellBox> focus, double margin) : grid(g), cells(g.columns * g.rows) {
    boxes = std::move(focus);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      CellBox& b = boxes[i];
      b = CellBox{b.min_x - margin, b.min_y - margin, b.max_x + margin, b.max_y + margin};
      for (std::size_t c = grid.column(b.min_x); c <= grid.column(b.max_x); ++c)
        for (std::size_t r = grid.row(b.min_y); r <= grid.row(b.max_y); ++r)
          cells[r * grid.columns + c].push_back(static_cast<std::uint32_t>(i));
    }
  }
  bool near(const CellBox& box) const {
    const std::size_t c1 = grid.column(box.min_x), c2 = grid.column(box.max_x);
    const std::size_t r1 = grid.row(box.min_y), r2 = grid.row(box.max_y);
    for (std::size_t c = c1; c <= c2; ++c)
      for (std::size_t r = r1; r <= r2; ++r)
        for (const std::uint32_t i : cells[r * grid.columns + c]) {
          const CellBox& f = boxes[i];
          if (box.min_x <= f.max_x && box.max_x >= f.min_x && box.min_y <= f.max_y && box.max_y >= f.min_y)
            return true;
        }
    return false;
  }
};

// Instances not drawn, counted per grid cell and shaded in eight steps of the square root of the
// count (so that sparse cells still show): one path per step.
void draw_density(std::string& out, const Grid& grid, const std::vector<std::uint32_t>& counts) {
  // Returns early when no cell has a count, which also avoids dividing by zero below.
  const std::uint32_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  if (most == 0) return;
  constexpr int kSteps = 8;
  std::vector<std::string> paths(kSteps);
  for (std::size_t r = 0; r < grid.rows; ++r)
    for (std::size_t c = 0; c < grid.columns; ++c) {
      const std::uint32_t n = counts[r * grid.columns + c];
      if (n == 0) continue;
      // The shading step is ceil(8·sqrt(n / most)), clamped to 1..8. With most = 100, n = 1 gives
      // step 1, n = 25 gives step 4, and n = 100 gives step 8.
      const int step = std::clamp(static_cast<int>(std::ceil(kSteps * std::sqrt(double(n) / most))), 1, kSteps);
      std::string& d = paths[step - 1];
      // Each cell becomes a square subpath that starts at its top-left corner on screen, which is
      // layout y0 + (r + 1)·size negated, and then runs right, down and back.
      d += 'M';
      num(d, grid.x0 + static_cast<double>(c) * grid.size);
      d += ' ';
      num(d, -(grid.y0 + static_cast<double>(r + 1) * grid.size));
      d += 'h';
      num(d, grid.size);
      d += 'v';
      num(d, grid.size);
      d += 'h';
      num(d, -grid.size);
      d += 'z';
    }
  out += "<g class=\"density\">";
  for (int step = 0; step < kSteps; ++step) {
    if (paths[step].empty()) continue;
    out += "<path fill-opacity=\"";
    // Opacity rises from 0.2 at step 1 to 0.9 at step 8.
    num(out, 0.1 + 0.8 * (step + 1) / kSteps);
    out += "\" d=\"";
    out += paths[step];
    out += "\"/>";
  }
  out += "</g>";
}

// A port as a small triangle pointing the way it faces, its base on the port.
void port_arrow(std::string& out, const ScenePort& port) {
  const auto radians = port.orientation * (3.14159265358979323846 / 180.0);
  const double dx = std::cos(radians), dy = -std::sin(radians);  // drawing coordinates
  // As wide as the port, within bounds: a pad's 100 um port would hide what it points at.
  const double s = std::clamp(port.size, 0.5, 5.0);
  const double bx = port.x - dy * s / 2, by = -port.y + dx * s / 2;
  out += 'M';
  num(out, bx);
  out += ' ';
  num(out, by);
  out += 'l';
  num(out, dy * s);
  out += ' ';
  num(out, -dx * s);
  out += 'l';
  num(out, dx * s - dy * s / 2);
  out += ' ';
  num(out, dy * s + dx * s / 2);
  out += 'z';
}

// Writes a layer as "layer/datatype", for example "1/0".
std::string layer_text(const LayerId& layer) { return std::to_string(layer.first) + "/" + std::to_string(layer.second); }

// Wraps escaped text in the given fixed opening and closing tags.
void text_element(std::string& out, const char* open, std::string_view text, const char* close) {
  out += open;
  out += escape_html(text);
  out += close;
}

}  // namespace

// The order here fixes each known kind's index, and so its colour class and group order. An empty
// list field marks a note rather than an error.
const std::vector<HtmlErrorKind>& html_error_kinds() {
  static const std::vector<HtmlErrorKind> kinds{
      {"LVS.instance.missing_in_layout", "instance_errors", "Instance missing in layout", "#d62728"},
      {"LVS.instance.missing_in_schematic", "instance_errors", "Instance missing in schematic", "#ff7f0e"},
      {"LVS.instance.component_mismatch", "instance_errors", "Component mismatch", "#b8860b"},
      {"LVS.net.missing_in_layout", "net_errors", "Net missing in layout", "#1f77b4"},
      {"LVS.net.missing_in_schematic", "net_errors", "Net missing in schematic", "#17a2b8"},
      {"LVS.port.missing_in_layout", "port_errors", "Port missing in layout", "#9467bd"},
      {"LVS.port.missing_in_schematic", "port_errors", "Port missing in schematic", "#6a3d9a"},
      {"LVS.port.mismatch", "port_errors", "Port mismatch", "#8c564b"},
      {"LVS.open", "open_errors", "Open port", "#e6007e"},
      {"LVS.short", "short_errors", "Short", "#2ca02c"},
      {"LVS.setting", "setting_errors", "Setting differs", "#c71585"},
      {"LVS.connection.port_type_mismatch", "connection_errors", "Joined ports of other types", "#008080"},
      {"LVS.connection.width_mismatch", "connection_errors", "Joined ports of other widths", "#2e8b57"},
      {"LVS.connection.cross_section_mismatch", "connection_errors", "Joined ports of other cross-sections", "#556b2f"},
      {"LVS.unconnected_in_schematic", "", "Open, and left unconnected by the schematic (not an error)", "#999999"},
  };
  return kinds;
}

// Invalid UTF-8 is first repaired lossily. The five HTML-special characters are escaped, so the
// result fits both element text and quoted attributes. Control bytes other than tab, newline and
// carriage return are replaced with a fixed three-byte sequence. The unsigned cast keeps
// multi-byte UTF-8 bytes from being mistaken for controls.
std::string escape_html(std::string_view text) {
  std::string clean = serde::is_valid_utf8(text) ? std::string(text) : serde::utf8_lossy(text);
  std::string out;
  out.reserve(clean.size());
  for (const char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': case '\n': case '\r': out += c; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += "\xEF\xBF\xBD";
        else out += c;
    }
  }
  return out;
}

// The settings rows, in a fixed order. Empty layer lists show "none". Equivalent ports show "auto"
// unless an explicit configuration is present. An explicit configuration is written as "comp:a,b;
// comp2:c", or as "none" when it has no groups. The tolerance is written through the compact JSON
// writer.
std::vector<std::pair<std::string, std::string>> html_settings_rows(const LvsConfig& config) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("tolerance", std::to_string(config.tolerance_nm) + " nm");
  std::string shorts;
  for (const LayerId& layer : config.short_layers) shorts += (shorts.empty() ? "" : ", ") + layer_text(layer);
  rows.emplace_back("short layers", shorts.empty() ? "none" : shorts);
  std::string connected;
  for (const auto& [a, b] : config.connected_layers)
    connected += (connected.empty() ? "" : ", ") + layer_text(a) + "\xE2\x80\x93" + layer_text(b);
  rows.emplace_back("connected layers", connected.empty() ? "none" : connected);
  std::string equivalent = "auto";
  if (const auto* groups = std::get_if<EquivalentPortsExplicit>(&config.equivalent_ports)) {
    equivalent.clear();
    for (const auto& [component, ports] : groups->groups) {
      if (!equivalent.empty()) equivalent += "; ";
      equivalent += component + ":";
      for (std::size_t i = 0; i < ports.size(); ++i) equivalent += (i ? "," : "") + ports[i];
    }
    if (equivalent.empty()) equivalent = "none";
  }
  rows.emplace_back("equivalent ports", equivalent);
  rows.emplace_back("use pins", config.use_pins ? "yes" : "no");
  rows.emplace_back("top cell", config.top_cell ? *config.top_cell : "from the layout");
  rows.emplace_back("strict opens", config.strict_opens ? "yes" : "no");
  rows.emplace_back("max instances", std::to_string(config.max_instances));
  rows.emplace_back("check settings",
                    config.check_settings
                        ? "yes (relative tolerance " + serde::write_json_compact(serde::Node{config.settings_tolerance, {}}) + ")"
                        : "no");
  rows.emplace_back("check connections", config.check_connections ? "yes" : "no");
  rows.emplace_back("configuration file",
                    config.settings_file ? serde::utf8_lossy(config.settings_file->string()) : std::string("none"));
  return rows;
}

std::string html_report(const LvsResult& result, const rdb::ReportDatabase& errors, const HtmlScene& scene,
                        const HtmlRunSummary& summary, const HtmlReportOptions& options) {
  PageKinds kinds;
  // Every category gets its kind index before anything is drawn, so kinds.kinds.size() is final
  // when per_kind and groups are sized below.
  std::vector<std::size_t> kind_of(errors.items.size());
  for (std::size_t i = 0; i < errors.items.size(); ++i) kind_of[i] = kinds.of(errors.items[i].category);
  const auto is_error = [&](std::size_t kind) { return !kinds.kinds[kind].list.empty(); };

  // Extent: every instance and every marked place.
  Bounds chip;
  for (const SceneInstance& instance : scene.instances) chip.add(instance.box);
  std::vector<CellBox> focus;
  // Marks the items that produced at least one finite focus box. Only these get markers and a
  // data-marker.
  std::vector<char> located(errors.items.size(), 0);  // has a place to mark
  for (std::size_t i = 0; i < errors.items.size(); ++i)
    for (const CellBox& box : focus_boxes(errors.items[i])) {
      chip.add(box);
      focus.push_back(box);
      located[i] = 1;
    }
  // Falls back to a 100 by 100 square at the origin when there is nothing to place.
  if (chip.empty()) chip = Bounds{0, 0, 100, 100};
  // The padding is 2% of the longer side, at least 1. A 500 by 200 chip gets 10 on every side.
  const double pad = std::max({(chip.max_x - chip.min_x) * 0.02, (chip.max_y - chip.min_y) * 0.02, 1.0});
  Bounds view{chip.min_x - pad, chip.min_y - pad, chip.max_x + pad, chip.max_y + pad};

  // Which instances are drawn in full.
  const bool density = scene.instances.size() >= options.density_threshold;
  std::vector<char> drawn(scene.instances.size(), density ? 0 : 1);
  std::size_t drawn_count = density ? 0 : scene.instances.size();
  const Grid grid(chip, options.density_cells);
  std::vector<std::uint32_t> counts;
  if (density) {
    const FocusIndex index(grid, focus, options.neighbourhood_um);
    counts.assign(grid.columns * grid.rows, 0);
    for (std::size_t i = 0; i < scene.instances.size(); ++i) {
      const CellBox& box = scene.instances[i].box;
      // Near instances are drawn in scene order until the cap. After the cap is reached, near
      // instances are shaded like the rest.
      if (drawn_count < options.max_drawn_instances && index.near(box)) {
        drawn[i] = 1;
        ++drawn_count;
        continue;
      }
      // Each shaded instance is counted in the cell that holds its centre.
      ++counts[grid.row((box.min_y + box.max_y) / 2) * grid.columns + grid.column((box.min_x + box.max_x) / 2)];
    }
  }

  // A typical drawn instance's size sets when labels show and how far a row's click zooms in.
  std::vector<double> sizes;
  // Samples at most 4096 drawn instances and takes the median of their larger side, at least 0.1.
  // If nothing is drawn, the value stays 10.
  for (std::size_t i = 0; i < scene.instances.size() && sizes.size() < 4096; ++i)
    if (drawn[i]) {
      const CellBox& b = scene.instances[i].box;
      sizes.push_back(std::max(b.max_x - b.min_x, b.max_y - b.min_y));
    }
  double typical = 10.0;
  if (!sizes.empty()) {
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    typical = std::max(sizes[sizes.size() / 2], 0.1);
  }

  // The header's count comes from the result and not from the number of items.
  const std::uint64_t error_count = kavro::error_count(result);
  std::vector<std::size_t> per_kind(kinds.kinds.size(), 0);
  for (const std::size_t k : kind_of) ++per_kind[k];

  std::string out;
  out.reserve(4096 + drawn_count * 200 + errors.items.size() * 400);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>kavro LVS ";
  out += result.ok ? "PASSED" : "FAILED";
  out += ": ";
  out += escape_html(summary.layout);
  out += "</title>\n<style>\n";
  out += kHtmlReportCss;
  // One colour rule per kind index, matching the k classes used on markers, counts and groups.
  for (std::size_t k = 0; k < kinds.kinds.size(); ++k) {
    out += ".k";
    count_text(out, k);
    out += "{--c:";
    out += kinds.kinds[k].colour;  // from the table above or the fixed grey: no user text
    out += "}\n";
  }
  out += "</style>\n</head>\n<body>\n<header>\n<div class=\"title\"><span id=\"verdict\" class=\"verdict ";
  out += result.ok ? "pass\" data-ok=\"true\">LVS PASSED" : "fail\" data-ok=\"false\">LVS FAILED";
  out += "</span> <span id=\"error-count\" data-count=\"";
  count_text(out, error_count);
  out += "\">";
  count_text(out, error_count);
  out += error_count == 1 ? " error" : " errors";
  out += "</span></div>\n<dl class=\"run\">";
  text_element(out, "<dt>layout</dt><dd id=\"layout\">", summary.layout, "</dd>");
  text_element(out, "<dt>schematic</dt><dd id=\"schematic\">", summary.schematic, "</dd>");
  text_element(out, "<dt>top cell</dt><dd id=\"top-cell\">", summary.top_cell, "</dd>");
  out += "</dl>\n<ul class=\"counts\">";
  // Only kinds that have items get a count entry.
  for (std::size_t k = 0; k < kinds.kinds.size(); ++k) {
    if (per_kind[k] == 0) continue;
    out += "<li class=\"k";
    count_text(out, k);
    out += "\" data-list=\"";
    out += escape_html(kinds.kinds[k].list);
    out += "\" data-count=\"";
    count_text(out, per_kind[k]);
    out += "\"><span class=\"swatch\"></span>";
    out += escape_html(kinds.kinds[k].label);
    out += " <b>";
    count_text(out, per_kind[k]);
    out += "</b></li>";
  }
  out += "</ul>\n<dl class=\"settings\">";
  for (const auto& [name, value] : summary.settings) {
    text_element(out, "<dt>", name, "</dt>");
    text_element(out, "<dd>", value, "</dd>");
  }
  out += "</dl>\n";
  if (!summary.warnings.empty()) {
    out += "<ul class=\"warnings\">";
    for (const std::string& warning : summary.warnings) text_element(out, "<li>", warning, "</li>");
    out += "</ul>\n";
  }
  out += "</header>\n<main>\n<section class=\"view\">\n<div class=\"toolbar\"><button id=\"fit\" type=\"button\">"
         "Fit chip</button> <span class=\"hint\">wheel: zoom, drag: pan, click a row: go to it</span> "
         "<span id=\"mode\">";
  count_text(out, scene.instances.size());
  out += scene.instances.size() == 1 ? " instance" : " instances";
  if (density) {
    out += "; ";
    count_text(out, drawn_count);
    out += " near errors drawn, the others shaded by count per ";
    num(out, grid.size);
    out += " \xC2\xB5m square";
  }
  out += "</span></div>\n<svg id=\"chip\" xmlns=\"http://www.w3.org/2000/svg\" data-mode=\"";
  out += density ? "density" : "full";
  out += "\" data-instances=\"";
  count_text(out, scene.instances.size());
  out += "\" data-drawn=\"";
  count_text(out, drawn_count);
  out += "\" data-typical=\"";
  num(out, typical);
  // Because y is flipped, the top of the viewBox is the padded maximum y negated. The script reads
  // this box once as its "full" view.
  out += "\" viewBox=\"";
  num(out, view.min_x);
  out += ' ';
  num(out, -view.max_y);
  out += ' ';
  num(out, view.max_x - view.min_x);
  out += ' ';
  num(out, view.max_y - view.min_y);
  out += "\" preserveAspectRatio=\"xMidYMid meet\">\n";
  // The shading is emitted first, so the instances and markers paint over it.
  if (density) draw_density(out, grid, counts);
  out += "<g class=\"instances\">";
  for (std::size_t i = 0; i < scene.instances.size(); ++i) {
    if (!drawn[i]) continue;
    const CellBox& b = scene.instances[i].box;
    out += "<rect";
    attr(out, "x", b.min_x);
    attr(out, "y", -b.max_y);
    attr(out, "width", b.max_x - b.min_x);
    attr(out, "height", b.max_y - b.min_y);
    out += "/>";
    if (i % 16 == 15) out += '\n';
  }
  out += "</g>\n<path class=\"ports\" d=\"";
  // Only the ports of drawn instances are emitted. Each instance's port range is clamped to the
  // port list, and all arrows go into a single path.
  for (std::size_t i = 0; i < scene.instances.size(); ++i) {
    if (!drawn[i]) continue;
    const SceneInstance& instance = scene.instances[i];
    const std::size_t end = std::min<std::size_t>(scene.ports.size(), std::size_t{instance.first_port} + instance.port_count);
    for (std::size_t p = instance.first_port; p < end; ++p) port_arrow(out, scene.ports[p]);
  }
  out += "\"/>\n<g class=\"labels\">";
  // The label shows the instance name. Its title adds the name and cell on hover. The CSS shows
  // labels only when the script adds the class named.
  for (std::size_t i = 0; i < scene.instances.size(); ++i) {
    if (!drawn[i]) continue;
    const SceneInstance& instance = scene.instances[i];
    out += "<text";
    attr(out, "x", (instance.box.min_x + instance.box.max_x) / 2);
    attr(out, "y", -(instance.box.min_y + instance.box.max_y) / 2);
    out += "><title>";
    out += escape_html(instance.name);
    out += " (";
    out += escape_html(instance.cell);
    out += ")</title>";
    out += escape_html(instance.name);
    out += "</text>\n";
  }
  out += "</g>\n<g class=\"markers\">\n";
  // The marker id is the item's index, not its row number, and items without a place get no
  // marker.
  for (std::size_t i = 0; i < errors.items.size(); ++i) {
    if (!located[i]) continue;
    draw_marker(out, errors.items[i], i, kind_of[i], is_error(kind_of[i]));
    out += '\n';
  }
  out += "</g>\n</svg>\n</section>\n<section class=\"list\">\n<table id=\"findings\">\n";
  // Grouped by kind in the table's order; numbered as the markers are.
  std::vector<std::vector<std::size_t>> groups(kinds.kinds.size());
  for (std::size_t i = 0; i < errors.items.size(); ++i) groups[kind_of[i]].push_back(i);
  std::size_t row_number = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (groups[k].empty()) continue;
    out += "<tbody class=\"group k";
    count_text(out, k);
    out += "\"><tr class=\"grouphead\"><th colspan=\"2\"><span class=\"swatch\"></span>";
    out += escape_html(kinds.kinds[k].label);
    out += " (";
    count_text(out, groups[k].size());
    out += ")</th></tr>\n";
    for (const std::size_t i : groups[k]) {
      const rdb::Item& item = errors.items[i];
      out += "<tr class=\"row";
      out += is_error(k) ? " error" : " note";
      if (!located[i]) out += " nopos";
      out += "\" tabindex=\"0\" data-kind=\"";
      out += escape_html(item.category);
      out += '"';
      if (located[i]) {
        out += " data-marker=\"m";
        count_text(out, i);
        out += '"';
      }
      if (item.comment) {
        out += " title=\"";
        out += escape_html(*item.comment);
        out += '"';
      }
      out += "><td>";
      // Row numbers run from 1 across all groups in display order, independent of the marker ids.
      count_text(out, ++row_number);
      out += "</td><td>";
      if (const std::string* text = item_text(item)) out += escape_html(*text);
      if (!located[i]) out += " <i>(no position known)</i>";
      out += "</td></tr>\n";
    }
    out += "</tbody>\n";
  }
  // Shown only when there are no items at all, notes included.
  if (row_number == 0) out += "<tbody><tr><td colspan=\"2\">Nothing to list: the layout matches the schematic.</td></tr></tbody>\n";
  // The script comes after the elements it looks up, so they exist when it runs.
  out += "</table>\n</section>\n</main>\n<script>\n";
  out += kHtmlReportScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace kavro
