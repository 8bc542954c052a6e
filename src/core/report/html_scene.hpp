#pragma once
// What the HTML report draws besides the errors: the top cell's instances as outlines, each with
// its ports, in micrometres. Names are views into the layout or the run's instance mapping, valid
// while those live.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/extract/types.hpp"
#include "core/gds/cell_extent.hpp"

namespace kavro {

struct ScenePort {
  double x = 0, y = 0;
  double orientation = 0;  // degrees, counter clockwise; the port faces this way
  double size = 1;         // its width, or 1 um when unknown
  bool operator==(const ScenePort&) const = default;
};

struct SceneInstance {
  std::string_view name;       // as the errors name it
  std::string_view cell;       // the layout cell it places
  CellBox box;                 // micrometres
  std::uint32_t first_port = 0;  // into HtmlScene::ports
  std::uint32_t port_count = 0;
};

struct HtmlScene {
  std::vector<SceneInstance> instances;  // the top cell's, in layout order
  std::vector<ScenePort> ports;
};

// Each placement of the layout's top cell: the box of its cell's geometry placed, else of its
// ports, else a 1 um square at its origin; named through `mapping` (layout name -> the name the
// comparison gave it). A layout without a top cell gives an empty scene.
HtmlScene html_scene(const GdsData& layout, const InstanceMapping& mapping);

}  // namespace kavro
