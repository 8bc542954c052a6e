// The shared walk along a chain of two-ports: where it ends and how, on small chains of numbered steps.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "netlist/two_port.hpp"

namespace kavro {
namespace {

// A step outside two_ports ends the walk as Reached; a two-port step with no next entry ends it as
// Open.
struct Chain {
  std::set<int> two_ports;  // steps the walk passes through
  std::map<int, int> next;  // where the walk enters the following instance
};

struct Walked {
  ChainEnd end;
  int at;
  std::vector<int> visited;
};

// Runs the walk with a membership test, a visit callback that records each step, and a next-step
// lookup, and keeps how and where the walk ended plus the order of visits.
Walked walk(const Chain& chain, int start) {
  std::set<int> seen;
  std::vector<int> visited;
  const auto result = walk_two_port_chain(
      start, [&](int step) { return chain.two_ports.contains(step); },
      [&](int step) {
        // Returning false for a step already seen lets the walk end as Seen at the repeated step.
        if (!seen.insert(step).second) return false;
        visited.push_back(step);
        return true;
      },
      [&](int step) -> std::optional<int> {
        auto it = chain.next.find(step);
        if (it == chain.next.end()) return std::nullopt;
        return it->second;
      });
  return {result.end, result.at, visited};
}

TEST(TwoPortChainWalk, EndsWhereTheChainEnds) {
  struct Case {
    const char* what;
    Chain chain;
    int start;
    ChainEnd end;
    int at;
    std::vector<int> visited;
  };
  // In the last case the walk goes 1, 2, 3 and back to 2, so it ends Seen at 2, not at the start.
  const std::vector<Case> cases = {
      {"starts at a component", {{}, {}}, 7, ChainEnd::Reached, 7, {}},
      {"through two two-ports to a component", {{1, 2}, {{1, 2}, {2, 9}}}, 1, ChainEnd::Reached, 9, {1, 2}},
      {"open after the second", {{1, 2}, {{1, 2}}}, 1, ChainEnd::Open, 2, {1, 2}},
      {"a ring stops at the step met again", {{1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}}}, 1, ChainEnd::Seen, 1, {1, 2, 3}},
      {"a ring entered from outside", {{1, 2, 3}, {{1, 2}, {2, 3}, {3, 2}}}, 1, ChainEnd::Seen, 2, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked walked = walk(c.chain, c.start);
    EXPECT_EQ(walked.end, c.end);
    EXPECT_EQ(walked.at, c.at);
    EXPECT_EQ(walked.visited, c.visited);
  }
}

}  // namespace
}  // namespace kavro
