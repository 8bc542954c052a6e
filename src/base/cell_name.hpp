#pragma once
#include <string>
#include <string_view>

namespace kavro {

// Cell name to component name: cut at "_plexmold", then before the first "_" followed by a capital
// letter (straight_L10_N2 -> straight, MMI_2x2 stays MMI_2x2).
std::string simplify_cell_name(std::string_view cell_name);

}  // namespace kavro
