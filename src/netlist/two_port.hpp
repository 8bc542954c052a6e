#pragma once
// What makes an instance a routing two-port (a straight, a bend): simplification removes them, the
// comparison looks through those only the layout has, and short detection runs chains through
// them. All three count an instance's ports the same way and ask the same question here.
#include <cstddef>
#include <string>
#include <vector>

namespace kavro {

// An instance's port count: the length of its component's port list when a port table lists the
// component (`listed`), else the number of distinct port names it uses as a net end or a top-level
// port target.
constexpr std::size_t port_count(const std::vector<std::string>* listed, std::size_t distinct_used) {
  return listed ? listed->size() : distinct_used;
}

// Exactly two ports.
constexpr bool is_two_port(std::size_t port_count) { return port_count == 2; }

}  // namespace kavro
