/*
 * Turns an LVS result into a report database: a category tree rooted at "LVS", one cell named
 * after the top cell, and one item per finding with its text and, where positions are known,
 * boxes, points, edges or polygons. Each kind of finding has its own builder.
 * `to_rdb_with_positions` walks the result's lists in a fixed order (instances, nets, ports,
 * opens, shorts, settings, connections, then unconnected-in-schematic findings) and adds one item
 * per entry. Every position source is optional: a null pointer leaves items without shapes but
 * keeps their text.
 */
#include "core/report/rdb_output.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/lvs/lvs_result.hpp"
#include "core/lvs/setting_values.hpp"
#include "core/report/report.hpp"
#include "serde/serde.hpp"
#include "netlist/instance_port_ref.hpp"
#include "core/report/open_error_item.hpp"
#include "serde/utf8.hpp"

namespace kavro {

namespace {

// A category without children. The dotted category names the items use below, such as
// "LVS.instance.missing_in_layout", follow the nesting built from these.
rdb::Category leaf(const char* name, const char* description) {
  return rdb::with_description(rdb::make_category(name), description);
}

using Positions = std::vector<std::pair<double, double>>;

// Divides by the count, so callers must pass a non-empty list. Both callers do: groups are skipped
// when empty, and centres are averaged only when there are more than two.
std::pair<double, double> mean(const Positions& points) {
  double x = 0, y = 0;
  for (const auto& [px, py] : points) {
    x += px;
    y += py;
  }
  const double n = static_cast<double>(points.size());
  return {x / n, y / n};
}

// Extent of the known port positions of the instances that need a box, gathered in one pass over
// the map (looking them up per error would walk the whole map once per instance error).
struct Extent {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  // Until the first port is seen, `known` is false and the coordinates mean nothing.
  bool known = false;
};
using Extents = std::unordered_map<std::string_view, Extent>;

// Seeds the map only with instances of layout-side errors (missing in schematic, component
// mismatch), then grows each seeded entry in a single pass over all positions. Keys are views into
// the errors' names, so the map must not outlive `errors`.
Extents instance_extents(const PortPositions& positions, const std::vector<InstanceError>& errors) {
  Extents extents;
  for (const InstanceError& error : errors) {
    // `try_emplace` keeps one entry per name when an instance appears in several errors.
    if (const auto* extra = std::get_if<InstanceMissingInSchematic>(&error)) extents.try_emplace(extra->name);
    if (const auto* mismatch = std::get_if<ComponentMismatch>(&error)) extents.try_emplace(mismatch->name);
  }
  for (const auto& [port, at] : positions) {
    const auto found = extents.find(port.instance);
    if (found == extents.end()) continue;
    Extent& e = found->second;
    if (!e.known) {
      // The first known port makes the box a single point.
      e = Extent{at.x, at.y, at.x, at.y, true};
      continue;
    }
    e.min_x = std::min(e.min_x, at.x);
    e.min_y = std::min(e.min_y, at.y);
    e.max_x = std::max(e.max_x, at.x);
    e.max_y = std::max(e.max_y, at.y);
  }
  return extents;
}

// A box around the instance's ports, widened to 2 um in a direction where they all line up.
rdb::Item with_extent_box(rdb::Item item, const Extents* extents, const std::string& instance) {
  // With no map, or an instance with no known port, the item keeps no box.
  if (!extents) return item;
  const auto found = extents->find(instance);
  if (found == extents->end() || !found->second.known) return item;
  Extent e = found->second;
  // Ports within 0.001 um of one another along x are treated as a line. For example, all ports at
  // x=5 give a box from x=4 to x=6.
  if (std::abs(e.max_x - e.min_x) < 0.001) {
    e.min_x -= 1;
    e.max_x += 1;
  }
  if (std::abs(e.max_y - e.min_y) < 0.001) {
    e.min_y -= 1;
    e.max_y += 1;
  }
  return rdb::with_box(std::move(item), e.min_x, e.min_y, e.max_x, e.max_y);
}

// Missing-in-layout instances have no layout ports, so they are boxed at their placement, 1 um
// square. The other two kinds get the box spanned by their ports.
rdb::Item instance_item(const InstanceError& error, const std::string& cell, const Extents* extents,
                        const Placements* placements) {
  if (const auto* missing = std::get_if<InstanceMissingInLayout>(&error)) {
    rdb::Item item = rdb::with_text(rdb::make_item("LVS.instance.missing_in_layout", cell),
                                    "Instance '" + missing->name + "' (" + missing->component +
                                        ") in schematic but not in layout");
    if (placements) {
      if (const auto at = placements->find(missing->name); at != placements->end()) {
        const auto [x, y] = at->second;
        item = rdb::with_box(std::move(item), x - 0.5, y - 0.5, x + 0.5, y + 0.5);
      }
    }
    return item;
  }
  if (const auto* extra = std::get_if<InstanceMissingInSchematic>(&error)) {
    rdb::Item item = rdb::with_text(rdb::make_item("LVS.instance.missing_in_schematic", cell),
                                    "Instance '" + extra->name + "' (" + extra->component +
                                        ") in layout but not in schematic");
    return with_extent_box(std::move(item), extents, extra->name);
  }
  // Past the two checks above, the error is read as ComponentMismatch; std::get throws if it holds
  // any other alternative.
  const auto& mismatch = std::get<ComponentMismatch>(error);
  rdb::Item item = rdb::with_text(rdb::make_item("LVS.instance.component_mismatch", cell),
                                  "Instance '" + mismatch.name + "': schematic has '" + mismatch.schematic_component +
                                      "', layout has '" + mismatch.layout_component + "'");
  return with_extent_box(std::move(item), extents, mismatch.name);
}

// Two refs print as "Net a <-> b in ...". Any other count is a brace list joined by "; ", e.g.
// three refs give "Net {a; b; c} in layout but not in schematic", and none gives "Net {} ...".
std::string net_message(const NetError& error) {
  const char* suffix = error.kind == NetErrorKind::MissingInLayout ? "in schematic but not in layout"
                                                                    : "in layout but not in schematic";
  if (error.ports.size() == 2)
    return "Net " + to_string(error.ports[0]) + " <-> " + to_string(error.ports[1]) + " " + suffix;
  std::string message = "Net {";
  for (std::size_t i = 0; i < error.ports.size(); ++i) {
    if (i > 0) message += "; ";
    message += to_string(error.ports[i]);
  }
  message += "} ";
  message += suffix;
  return message;
}

// Every port of one reference against every port of a later one, when that is more than one pair.
std::optional<std::string> cross_pairs_comment(const std::vector<std::vector<pm::InstancePort>>& refs) {
  // Pairs are counted first, in 64 bits, so that a net of two single-port refs (one pair) gets no
  // comment. For example, refs with 2 and 3 ports give 6 listed lines, and three single-port refs
  // give 3.
  if (refs.size() < 2) return std::nullopt;
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < refs.size(); ++i)
    for (std::size_t j = i + 1; j < refs.size(); ++j)
      pairs += static_cast<std::uint64_t>(refs[i].size()) * refs[j].size();
  if (pairs <= 1) return std::nullopt;
  std::string comment = "Cross-pairs (" + std::to_string(pairs) + "):\n";
  for (std::size_t i = 0; i < refs.size(); ++i)
    for (std::size_t j = i + 1; j < refs.size(); ++j)
      for (const pm::InstancePort& a : refs[i])
        for (const pm::InstancePort& b : refs[j]) {
          comment += "  ";
          comment += to_string(a);
          comment += " <-> ";
          comment += to_string(b);
          comment += '\n';
        }
  // Drops the last line's trailing newline, and any other trailing white space.
  comment.resize(serde::trim_white_space_end(comment).size());
  return comment;
}

// Edges from each port of a group to the group's centre, then between the centres: a point for one,
// an edge for two, a star to their mean for more.
rdb::Item with_net_markers(rdb::Item item, const std::vector<std::vector<pm::InstancePort>>& refs,
                           const PortPositions& positions) {
  // A group with no known port is skipped entirely, adding neither edges nor a centre. A group
  // with one known port adds no edge, and its centre is that port. For example, a group with ports
  // at (0,0) and (2,0) gets two edges to (1,0). A second group with one port at (5,5) then adds
  // the edge (1,0)-(5,5).
  std::vector<std::pair<double, double>> centres;
  Positions known;
  for (const auto& ports : refs) {
    known.clear();
    for (const pm::InstancePort& port : ports)
      if (const auto at = positions.find(port); at != positions.end()) known.emplace_back(at->second.x, at->second.y);
    if (known.empty()) continue;
    const auto centre = mean(known);
    if (known.size() >= 2)
      for (const auto& [x, y] : known) item = rdb::with_edge(std::move(item), x, y, centre.first, centre.second);
    centres.push_back(centre);
  }
  // With no centres at all, the item gets no marker.
  if (centres.size() == 1) {
    item = rdb::with_point(std::move(item), centres[0].first, centres[0].second);
  } else if (centres.size() == 2) {
    item = rdb::with_edge(std::move(item), centres[0].first, centres[0].second, centres[1].first, centres[1].second);
  } else if (centres.size() > 2) {
    const auto hub = mean(centres);
    for (const auto& [x, y] : centres) item = rdb::with_edge(std::move(item), x, y, hub.first, hub.second);
  }
  return item;
}

// Each ref is expanded into its ports, since one ref can stand for several. The cross-pairs
// comment and the markers both work on these expanded lists, while the text keeps the refs as
// written.
rdb::Item net_item(const NetError& error, const std::string& cell, const PortPositions* positions) {
  const char* category =
      error.kind == NetErrorKind::MissingInLayout ? "LVS.net.missing_in_layout" : "LVS.net.missing_in_schematic";
  rdb::Item item = rdb::with_text(rdb::make_item(category, cell), net_message(error));
  std::vector<std::vector<pm::InstancePort>> refs;
  refs.reserve(error.ports.size());
  for (const InstancePortRef& ref : error.ports) refs.push_back(expand_port_ref(ref));
  if (auto comment = cross_pairs_comment(refs)) item = rdb::with_comment(std::move(item), std::move(*comment));
  if (positions) item = with_net_markers(std::move(item), refs, *positions);
  return item;
}

// Each alternative picks the port to mark; a mismatch is marked at its layout-side port. The point
// is added only when positions are given and that port is in them.
rdb::Item port_item(const PortError& error, const std::string& cell, const PortPositions* positions) {
  rdb::Item item;
  const pm::InstancePort* marker = nullptr;
  if (const auto* missing = std::get_if<PortMissingInLayout>(&error)) {
    item = rdb::with_text(rdb::make_item("LVS.port.missing_in_layout", cell),
                          "Port '" + missing->name + "' (" + to_string(missing->instance_port) +
                              ") in schematic but not in layout");
    marker = &missing->instance_port;
  } else if (const auto* extra = std::get_if<PortMissingInSchematic>(&error)) {
    item = rdb::with_text(rdb::make_item("LVS.port.missing_in_schematic", cell),
                          "Port '" + extra->name + "' (" + to_string(extra->instance_port) +
                              ") in layout but not in schematic");
    marker = &extra->instance_port;
  } else {
    const auto& mismatch = std::get<PortMismatch>(error);
    item = rdb::with_text(rdb::make_item("LVS.port.mismatch", cell),
                          "Port '" + mismatch.name + "': schematic has " + to_string(mismatch.schematic_port) +
                              ", layout has " + to_string(mismatch.layout_port));
    marker = &mismatch.layout_port;
  }
  if (positions)
    if (const auto at = positions->find(*marker); at != positions->end())
      item = rdb::with_point(std::move(item), at->second.x, at->second.y);
  return item;
}

// Requires at least one port, since it reads ports[0]; the caller skips empty findings. One port
// prints alone. Ports all on one instance print as one group through InstancePorts. Otherwise each
// port is listed, joined by ", ".
std::string open_message(const std::vector<pm::InstancePort>& ports) {
  if (ports.size() == 1) return "Open port: " + to_string(ports[0]) + " is not connected";
  const std::string& instance = ports[0].instance;
  const bool one_instance =
      std::all_of(ports.begin(), ports.end(), [&](const pm::InstancePort& p) { return p.instance == instance; });
  if (one_instance) {
    InstancePorts group{instance, {}};
    for (const pm::InstancePort& port : ports) group.ports.push_back(port.port);
    return "Open port: " + to_string(group) + " is not connected";
  }
  std::string message = "Open ports: ";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) message += ", ";
    message += to_string(ports[i]);
  }
  return message + " are not connected";
}

std::string unconnected_in_schematic_message(const std::vector<pm::InstancePort>& ports) {
  // The suffix sets these apart from open errors, which share the same message builder.
  return open_message(ports) + ", as in the schematic (not an error)";
}

// Through-chains are quoted and joined, e.g. "a" and "b" give " through 'a', 'b'". The count is
// pluralised, giving "(1 location)" or "(3 locations)", and each overlap polygon is added as a
// shape.
rdb::Item short_item(const ShortError& error, const std::string& cell) {
  std::string through;
  if (!error.through_chains.empty()) {
    through = " through '";
    for (std::size_t i = 0; i < error.through_chains.size(); ++i) {
      if (i > 0) through += "', '";
      through += error.through_chains[i];
    }
    through += '\'';
  }
  const std::size_t count = error.overlap_polygons.size();
  rdb::Item item = rdb::with_text(rdb::make_item("LVS.short", cell),
                                  "Geometric short between '" + error.chain1 + "' and '" + error.chain2 + "'" +
                                      through + " (" + std::to_string(count) + " location" +
                                      (count == 1 ? "" : "s") + ")");
  for (const Polygon& polygon : error.overlap_polygons) item = rdb::with_polygon(std::move(item), polygon);
  return item;
}

std::string setting_message(const SettingError& error) {
  return "Instance '" + error.instance + "': setting '" + error.setting + "' is " +
         setting_value_text(error.schematic_value) + " in the schematic, " + setting_value_text(error.layout_value) +
         " in the layout";
}

// A 1 um box at the layout instance's origin.
rdb::Item setting_item(const SettingError& error, const std::string& cell, const ExtractionResult* extraction) {
  rdb::Item item = rdb::with_text(rdb::make_item("LVS.setting", cell), setting_message(error));
  // The box is added only when an extraction is given and `instance_position` finds the instance
  // there.
  if (extraction)
    if (const auto at = instance_position(*extraction, error.instance)) {
      const auto [x, y] = *at;
      item = rdb::with_box(std::move(item), x - 0.5, y - 0.5, x + 0.5, y + 0.5);
    }
  return item;
}

// Numbers are written as the compact JSON writer writes them, not with std::to_string's six fixed
// decimals.
std::string number_text(double value) { return serde::write_json_compact(serde::Node{value, {}}); }

std::string connection_message(const ConnectionError& error) {
  const std::string ports = "Ports " + to_string(error.port1) + " and " + to_string(error.port2) + " are joined";
  switch (error.kind) {
    // A missing port type or cross-section prints as empty text, and a missing width as 0.
    case ConnectionErrorKind::PortTypeMismatch:
      return ports + " but their types differ: " + error.facts1.port_type.value_or("") + " and " +
             error.facts2.port_type.value_or("");
    case ConnectionErrorKind::WidthMismatch:
      return ports + " but their widths differ: " + number_text(error.facts1.width.value_or(0)) + " um and " +
             number_text(error.facts2.width.value_or(0)) + " um";
    case ConnectionErrorKind::CrossSectionMismatch:
      // Falls out to the shared return below, which also covers any kind value the switch does not
      // name.
      break;
  }
  return ports + " but their cross-sections differ: " + error.facts1.cross_section.value_or("") + " and " +
         error.facts2.cross_section.value_or("");
}

// A point where the two ports meet.
rdb::Item connection_item(const ConnectionError& error, const std::string& cell, const PortPositions* positions) {
  // The category name comes from `error_type_name`, matching the subcategories
  // `connection_category` declares. Only port1's position is looked up.
  rdb::Item item = rdb::with_text(rdb::make_item("LVS.connection." + error_type_name(error.kind), cell),
                                  connection_message(error));
  if (positions)
    if (const auto at = positions->find(error.port1); at != positions->end())
      item = rdb::with_point(std::move(item), at->second.x, at->second.y);
  return item;
}

}  // namespace

// `with_subcategory` takes the category by value, so each step moves it in and reassigns the
// result.
rdb::Category lvs_category_tree() {
  using rdb::with_subcategory;
  rdb::Category instance = rdb::with_description(rdb::make_category("instance"), "Instance mismatches");
  instance = with_subcategory(std::move(instance), leaf("missing_in_layout", "Missing in layout"));
  instance = with_subcategory(std::move(instance), leaf("missing_in_schematic", "Missing in schematic"));
  instance = with_subcategory(std::move(instance), leaf("component_mismatch", "Component mismatch"));
  rdb::Category net = rdb::with_description(rdb::make_category("net"), "Net mismatches");
  net = with_subcategory(std::move(net), leaf("missing_in_layout", "Missing in layout"));
  net = with_subcategory(std::move(net), leaf("missing_in_schematic", "Missing in schematic"));
  rdb::Category port = rdb::with_description(rdb::make_category("port"), "Port mismatches");
  port = with_subcategory(std::move(port), leaf("missing_in_layout", "Missing in layout"));
  port = with_subcategory(std::move(port), leaf("missing_in_schematic", "Missing in schematic"));
  port = with_subcategory(std::move(port), leaf("mismatch", "Port mismatch"));
  rdb::Category lvs = rdb::with_description(rdb::make_category("LVS"), "LVS Errors");
  lvs = with_subcategory(std::move(lvs), std::move(instance));
  lvs = with_subcategory(std::move(lvs), std::move(net));
  lvs = with_subcategory(std::move(lvs), std::move(port));
  lvs = with_subcategory(std::move(lvs), leaf("open", "Open (dangling) ports"));
  lvs = with_subcategory(std::move(lvs), leaf("short", "Geometric shorts (unexpected overlaps)"));
  return lvs;
}

rdb::Category setting_category() {
  return leaf("setting", "Instance settings that differ from the schematic");
}

rdb::Category connection_category() {
  rdb::Category connection = rdb::with_description(rdb::make_category("connection"), "Joined ports that do not fit");
  // Declares one subcategory per kind, named through `error_type_name` as the items are.
  for (const auto kind : {ConnectionErrorKind::PortTypeMismatch, ConnectionErrorKind::WidthMismatch,
                          ConnectionErrorKind::CrossSectionMismatch}) {
    // Indexed by the enum's underlying value, so the order of this table has to match the values
    // of the enumerators.
    static constexpr const char* kDescriptions[] = {"Port type mismatch", "Width mismatch",
                                                    "Cross-section mismatch"};
    const std::string name = error_type_name(kind);
    connection = rdb::with_subcategory(std::move(connection),
                                       leaf(name.c_str(), kDescriptions[static_cast<int>(kind)]));
  }
  return connection;
}

rdb::Category unconnected_in_schematic_category() {
  return leaf("unconnected_in_schematic", "Open ports the schematic leaves unconnected too (not errors)");
}

rdb::ReportDatabase to_rdb_with_positions(const LvsResult& result, std::string_view top_cell,
                                          const PortPositions* port_positions, const Placements* placements,
                                          const std::optional<std::filesystem::path>& settings_file,
                                          const ExtractionResult* extraction) {
  const std::string cell(top_cell);
  std::string description = "LVS Results";
  // The settings path is converted to UTF-8 lossily, so a path that is not valid UTF-8 still
  // yields a description.
  if (settings_file) description += " (settings from " + serde::utf8_lossy(settings_file->string()) + ")";
  rdb::ReportDatabase database = rdb::with_top_cell(rdb::make_database(std::move(description)), cell);
  rdb::Category categories = lvs_category_tree();
  // Declared only when used, so that reports without them stay as they were.
  if (result.settings_checked) categories = rdb::with_subcategory(std::move(categories), setting_category());
  if (result.connections_checked) categories = rdb::with_subcategory(std::move(categories), connection_category());
  if (!result.unconnected_in_schematic.empty())
    categories = rdb::with_subcategory(std::move(categories), unconnected_in_schematic_category());
  database = rdb::add_category(std::move(database), std::move(categories));
  database = rdb::add_cell(std::move(database), cell);
  // Reserves for every list, including open findings that are skipped below for having no ports.
  database.items.reserve(result.instance_errors.size() + result.net_errors.size() + result.port_errors.size() +
                         result.open_errors.size() + result.short_errors.size() + result.setting_errors.size() +
                         result.connection_errors.size() + result.unconnected_in_schematic.size());

  std::optional<Extents> extents;
  // The extents pass walks every known port position, so it runs only when positions exist and at
  // least one instance error is of a kind that uses them.
  const bool needs_extents =
      port_positions && std::any_of(result.instance_errors.begin(), result.instance_errors.end(),
                                    [](const InstanceError& e) { return !std::holds_alternative<InstanceMissingInLayout>(e); });
  if (needs_extents) extents = instance_extents(*port_positions, result.instance_errors);
  // A null pointer here makes `with_extent_box` leave those items without boxes.
  const Extents* extents_ptr = extents ? &*extents : nullptr;

  for (const InstanceError& error : result.instance_errors)
    database = rdb::add_item(std::move(database), instance_item(error, cell, extents_ptr, placements));
  for (const NetError& error : result.net_errors)
    database = rdb::add_item(std::move(database), net_item(error, cell, port_positions));
  for (const PortError& error : result.port_errors)
    database = rdb::add_item(std::move(database), port_item(error, cell, port_positions));
  for (const OpenError& error : result.open_errors) {
    // Empty port lists are skipped, since `open_message` reads the first port.
    if (error.instance_ports.empty()) continue;
    database = rdb::add_item(std::move(database), open_error_item(cell, open_message(error.instance_ports),
                                                                  error.instance_ports, port_positions));
  }
  for (const ShortError& error : result.short_errors)
    database = rdb::add_item(std::move(database), short_item(error, cell));
  for (const SettingError& error : result.setting_errors)
    database = rdb::add_item(std::move(database), setting_item(error, cell, extraction));
  for (const ConnectionError& error : result.connection_errors)
    database = rdb::add_item(std::move(database), connection_item(error, cell, port_positions));
  // These findings reuse the open-error builder, under their own category and with a "not an
  // error" message.
  for (const OpenError& finding : result.unconnected_in_schematic) {
    if (finding.instance_ports.empty()) continue;
    database = rdb::add_item(std::move(database),
                             open_error_item(cell, unconnected_in_schematic_message(finding.instance_ports),
                                             finding.instance_ports, port_positions, "LVS.unconnected_in_schematic"));
  }
  return database;
}

// Gives the file name's stem, e.g. "chips/ring.gds" gives "ring". It falls back to "top" when the
// path has no file name (e.g. it ends in a separator), when the name is "." or "..", or when the
// stem is empty or not valid UTF-8.
std::string top_cell_from_layout_path(const std::filesystem::path& layout_path) {
  const std::filesystem::path name = layout_path.filename();
  if (name.empty() || name == "." || name == "..") return "top";
  const std::string stem = layout_path.stem().string();
  if (stem.empty() || !serde::is_valid_utf8(stem)) return "top";
  return stem;
}

}  // namespace kavro
