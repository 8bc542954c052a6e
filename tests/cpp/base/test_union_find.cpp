// The shared union-find: ranks and halving, and the partition it builds against a plain labelling.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "base/union_find.hpp"

using namespace kavro;

TEST(UnionFind, RanksAndHalving) {
  UnionFind u(6);
  u.unite(0, 1);  // equal ranks: 1 joins 0
  EXPECT_EQ(u.parent[1], 0u);
  EXPECT_EQ(u.rank[0], 1u);
  u.unite(2, 0);  // lower rank root 2 joins 0
  EXPECT_EQ(u.find(2), 0u);
  u.unite(3, 4);
  u.unite(4, 5);
  u.unite(5, 1);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(u.find(i), u.find(0)) << i;
  u.unite(2, 2);
  EXPECT_EQ(u.find(2), u.find(5));
}

TEST(UnionFind, AddedElementsStartAloneAndUniteReportsAMerge) {
  UnionFind u;
  EXPECT_EQ(u.add(), 0u);
  EXPECT_EQ(u.add(), 1u);
  EXPECT_EQ(u.add(), 2u);
  EXPECT_EQ(u.size(), 3u);
  EXPECT_NE(u.find(0), u.find(1));
  EXPECT_TRUE(u.unite(0, 2));
  EXPECT_FALSE(u.unite(2, 0));  // already one set
  EXPECT_FALSE(u.unite(1, 1));
  EXPECT_EQ(u.find(0), u.find(2));
  EXPECT_NE(u.find(0), u.find(1));
}

TEST(UnionFind, PartitionMatchesRelabelling) {
  // Each union relabels one class wholesale in the model; both must agree on every pair.
  const std::size_t n = 40;
  const std::vector<std::pair<std::size_t, std::size_t>> unions = {
      {0, 1}, {2, 3}, {1, 3}, {10, 11}, {12, 10}, {39, 0}, {5, 5}, {20, 21}, {22, 23}, {21, 22},
      {30, 31}, {31, 32}, {32, 30}, {7, 39}, {11, 2}, {25, 26}, {27, 28}, {26, 28}, {15, 16}, {38, 37}};
  UnionFind u(n);
  std::vector<std::size_t> label(n);
  for (std::size_t i = 0; i < n; ++i) label[i] = i;
  for (const auto& [a, b] : unions) {
    u.unite(a, b);
    const std::size_t from = label[b], to = label[a];
    for (auto& l : label)
      if (l == from) l = to;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(u.find(i) == u.find(j), label[i] == label[j]) << i << " " << j;
  }
}
