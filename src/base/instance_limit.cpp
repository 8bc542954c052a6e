/*
 * Words the instance limit, for messages about runs that pass it.
 */
#include "base/instance_limit.hpp"

namespace kavro {

std::string instance_limit_text(std::uint64_t max_instances) {
  return "more than the limit of " + std::to_string(max_instances) + " instances (max_instances)";
}

}  // namespace kavro
