#pragma once
// The flat name of an instance inside flattened circuits or cells: the names of the instances on
// the way down joined with "~" (mzi1~dc1). Layout extraction, short detection and schematic
// flattening must name an instance alike, so they all build the names here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro {

inline constexpr char kHierarchySeparator = '~';

// "{parent}~{child}".
std::string hierarchical_name(std::string_view parent, std::string_view child);
// The same into `out`, replacing what it held (a loop reuses one buffer).
void assign_hierarchical_name(std::string& out, std::string_view parent, std::string_view child);
// Appends "{instance}~" to `prefix`: what the names one level below `instance` start with.
void push_hierarchy_level(std::string& prefix, std::string_view instance);
// The first level of a name and the levels below it ("a~b~c" -> "a", "b~c"); nothing below a name
// without a separator.
std::pair<std::string_view, std::optional<std::string_view>> split_first_level(std::string_view name);

}  // namespace kavro
