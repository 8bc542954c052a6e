/*
 * Parents form trees whose roots point to themselves; rank bounds each tree's height, so unite
 * hangs the lower root under the higher one.
 */
#include "base/union_find.hpp"

#include <numeric>
#include <utility>

namespace kavro {

UnionFind::UnionFind(std::size_t n) : parent(n), rank(n, 0) { std::iota(parent.begin(), parent.end(), 0); }

std::size_t UnionFind::add() {
  parent.push_back(parent.size());
  rank.push_back(0);
  return parent.size() - 1;
}

std::size_t UnionFind::find(std::size_t i) {
  while (parent[i] != i) {
    // Path halving: each visited node is repointed at its grandparent, so later finds climb less.
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

bool UnionFind::unite(std::size_t i, std::size_t j) {
  std::size_t ri = find(i);
  std::size_t rj = find(j);
  if (ri == rj) return false;
  if (rank[ri] < rank[rj]) std::swap(ri, rj);
  parent[rj] = ri;
  if (rank[ri] == rank[rj]) ++rank[ri];
  return true;
}

}  // namespace kavro
