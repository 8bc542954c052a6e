/*
 * Shortens a cell name, copying only the kept prefix.
 */
#include "base/cell_name.hpp"

namespace kavro {

std::string simplify_cell_name(std::string_view name) {
  if (auto cut = name.find("_plexmold"); cut != std::string_view::npos) name = name.substr(0, cut);
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    // For straight_L10_N2, i = 8 sees "_L" and returns "straight".
    if (name[i] == '_' && name[i + 1] >= 'A' && name[i + 1] <= 'Z') return std::string(name.substr(0, i));
  }
  return std::string(name);
}

}  // namespace kavro
