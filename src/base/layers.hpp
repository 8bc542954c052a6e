#pragma once
// Layout layers as the settings, the layout reader and short detection name them.
#include <cstdint>
#include <utility>

namespace kavro {

// (layer number, datatype); GDSII 16-bit values sign-extended.
using LayerId = std::pair<std::int32_t, std::int32_t>;
// Two layers that touch electrically where they overlap.
using LayerPair = std::pair<LayerId, LayerId>;

}  // namespace kavro
