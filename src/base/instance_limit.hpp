#pragma once
// The one bound on how many instances a run may hold, shared by the layout side (placements read
// and flattened) and the schematic side (array elements and flattened circuits). Past it, a few
// bytes of hostile input (an array reference, a nested array, a fan-out hierarchy) would ask for
// gigabytes; a clear error that names the setting is better than the process running out of memory.
#include <cstdint>
#include <string>

namespace kavro {

// The default of every `max_instances` parameter.
inline constexpr std::uint64_t kDefaultMaxInstances = 10'000'000;

// "more than the limit of 10000000 instances (max_instances)": the tail of every message about it.
std::string instance_limit_text(std::uint64_t max_instances);

}  // namespace kavro
