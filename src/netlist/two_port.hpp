#pragma once
// What makes an instance a routing two-port (a straight, a bend): simplification removes them, the
// comparison looks through those only the layout has, and short detection runs chains through
// them. All three count an instance's ports the same way and ask the same question here.
#include <cstddef>
#include <optional>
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

// How a walk along a chain of two-ports ended, and at which step.
enum class ChainEnd {
  Reached,  // at a step that is no two-port to walk through (a component, a kept instance)
  Seen,     // at a step `visit` refused: met before (a ring), or already known
  Open,     // at a two-port whose way on `next` does not give (an open or dead end)
};
template <class Step>
struct ChainWalk {
  ChainEnd end;
  Step at;
};

// The one walk along a chain of two-ports, shared by simplification, the comparison and short
// detection. A step is where the walk enters an instance (a port, with whatever the caller needs).
// From `start`: while `through(step)` (a two-port the walk passes), `visit(step)` records it (false
// stops the walk: met before) and `next(step)` gives where the walk enters the following instance,
// out through the other port and across its net (nullopt: the chain ends there).
template <class Step, class Through, class Visit, class Next>
ChainWalk<Step> walk_two_port_chain(Step start, Through&& through, Visit&& visit, Next&& next) {
  Step step = start;
  for (;;) {
    if (!through(step)) return {ChainEnd::Reached, step};
    if (!visit(step)) return {ChainEnd::Seen, step};
    std::optional<Step> following = next(step);
    if (!following) return {ChainEnd::Open, step};
    step = *following;
  }
}

}  // namespace kavro
