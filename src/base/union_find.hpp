#pragma once
// Disjoint sets over dense indices: the one union-find that short detection, the comparison and
// refinement share (callers with named elements number them first).
#include <cstddef>
#include <vector>

namespace kavro {

// Sets over 0..size()-1 with union by rank and path halving. Which element ends up the root of a
// set is an implementation detail: callers compare roots, they never show them.
struct UnionFind {
  std::vector<std::size_t> parent;
  std::vector<std::size_t> rank;

  UnionFind() = default;
  explicit UnionFind(std::size_t n);

  std::size_t size() const { return parent.size(); }
  // A new element in a set of its own; returns its index.
  std::size_t add();
  std::size_t find(std::size_t i);
  // The sets of i and j become one (the root of j joins the root of i when ranks tie); true when
  // they were two.
  bool unite(std::size_t i, std::size_t j);
};

}  // namespace kavro
