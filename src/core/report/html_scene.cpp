/*
 * Builds what the HTML report draws of the layout's top cell: one SceneInstance per placement, in
 * the top cell's order, with that placement's ports appended to the shared `ports` vector and
 * referenced through `first_port` and `port_count`. Cell extents and port lists are looked up only
 * when the cell name changes from one placement to the next. Names are views into the layout's
 * strings or the mapping's values, so the scene must not outlive either of them.
 */
#include "core/report/html_scene.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "core/extract/extractor.hpp"

namespace kavro {

HtmlScene html_scene(const GdsData& layout, const InstanceMapping& mapping) {
  HtmlScene scene;
  const auto top_name = layout.top_cell_name();
  if (!top_name) return scene;
  const GdsCellData* top = layout.get_cell(*top_name);
  if (!top) return scene;
  const double dbu = layout.dbu_um;
  CellExtents extents(layout);
  scene.instances.reserve(top->instances.size());
  // Placements of one cell come in runs: look the cell up once per run.
  std::string_view last;
  std::optional<CellBox> cell_box;
  const std::vector<RawPort>* raw_ports = nullptr;
  // `first` forces the lookup on the first placement, since a placement with an empty cell name
  // would otherwise match the empty `last` and skip it.
  bool first = true;
  for (const GdsInstanceRef& ref : top->instances) {
    if (first || ref.cell_name != last) {
      cell_box = extents.of(ref.cell_name);
      raw_ports = layout.get_cell_ports(ref.cell_name);
      last = ref.cell_name;
      first = false;
    }
    SceneInstance instance;
    instance.name = ref.name;
    if (!mapping.empty())
      if (const auto renamed = mapping.find(std::string(ref.name)); renamed != mapping.end())
        instance.name = renamed->second;
    instance.cell = ref.cell_name;
    // The index is the port count before this instance's ports are appended, clamped to
    // UINT32_MAX.
    instance.first_port = static_cast<std::uint32_t>(std::min<std::size_t>(scene.ports.size(), UINT32_MAX));
    std::optional<CellBox> port_box;
    if (raw_ports) {
      const InstanceTransform transform{ref.x, ref.y, ref.rotation, ref.mirror};
      for (const Port& port : transform_ports(std::span<const RawPort>(*raw_ports), transform, dbu)) {
        // A port without a width, or with zero or negative width, is drawn 1 um wide.
        const double size = port.width && *port.width > 0 ? *port.width : 1.0;
        scene.ports.push_back(ScenePort{port.x, port.y, port.orientation, size});
        port_box = merged(port_box, CellBox{port.x, port.y, port.x, port.y});
      }
      instance.port_count = static_cast<std::uint32_t>(std::min<std::size_t>(raw_ports->size(), UINT32_MAX));
    }
    if (cell_box) {
      // `place_box` works in database units on the raw `ref.x` and `ref.y`; the result is scaled
      // to micrometres only afterwards.
      const CellBox placed = place_box(*cell_box, static_cast<double>(ref.x), static_cast<double>(ref.y),
                                       ref.rotation, ref.magnification, ref.mirror);
      instance.box = CellBox{placed.min_x * dbu, placed.min_y * dbu, placed.max_x * dbu, placed.max_y * dbu};
    } else if (port_box) {
      // Ports in a line still give an outline one can see.
      instance.box = *port_box;
      // For example, ports at (3, 1) and (3, 4) give a zero-width box, widened here to x 2.5 to
      // 3.5.
      if (instance.box.max_x - instance.box.min_x < 1.0) instance.box.min_x -= 0.5, instance.box.max_x += 0.5;
      if (instance.box.max_y - instance.box.min_y < 1.0) instance.box.min_y -= 0.5, instance.box.max_y += 0.5;
    } else {
      // With neither geometry nor ports, the instance is a 1 um square centred on its origin.
      const double x = static_cast<double>(ref.x) * dbu, y = static_cast<double>(ref.y) * dbu;
      instance.box = CellBox{x - 0.5, y - 0.5, x + 0.5, y + 0.5};
    }
    scene.instances.push_back(instance);
  }
  return scene;
}

}  // namespace kavro
