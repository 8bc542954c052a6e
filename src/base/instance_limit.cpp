#include "base/instance_limit.hpp"

#include <limits>

namespace kavro {

std::string instance_limit_text(std::uint64_t max_instances) {
  return "more than the limit of " + std::to_string(max_instances) + " instances (max_instances)";
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace kavro
