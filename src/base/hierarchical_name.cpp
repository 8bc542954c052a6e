/*
 * Builds and splits "~"-joined instance names; hierarchical_name goes through
 * assign_hierarchical_name, so both spell a name alike.
 */
#include "base/hierarchical_name.hpp"

namespace kavro {

std::string hierarchical_name(std::string_view parent, std::string_view child) {
  std::string name;
  assign_hierarchical_name(name, parent, child);
  return name;
}

void assign_hierarchical_name(std::string& out, std::string_view parent, std::string_view child) {
  // One reservation covers the whole name, so a reused buffer with room allocates nothing.
  out.reserve(parent.size() + 1 + child.size());
  out.assign(parent);
  out += kHierarchySeparator;
  out += child;
}

void push_hierarchy_level(std::string& prefix, std::string_view instance) {
  prefix += instance;
  prefix += kHierarchySeparator;
}

std::pair<std::string_view, std::optional<std::string_view>> split_first_level(std::string_view name) {
  const std::size_t cut = name.find(kHierarchySeparator);
  if (cut == std::string_view::npos) return {name, std::nullopt};
  // The rest may be empty: "a~" gives "a" and "".
  return {name.substr(0, cut), name.substr(cut + 1)};
}

}  // namespace kavro
