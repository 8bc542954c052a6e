// Hierarchical instance names ("~"), and the hash mixing every multi-part key shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/hash.hpp"
#include "base/hierarchical_name.hpp"

using namespace kavro;

TEST(HierarchicalName, JoinAndSplitAreInverse) {
  EXPECT_EQ(hierarchical_name("mzi1", "dc1"), "mzi1~dc1");
  std::string buffer = "left over";
  assign_hierarchical_name(buffer, "m1~mzi", "dc1");
  EXPECT_EQ(buffer, "m1~mzi~dc1");

  std::string prefix;
  push_hierarchy_level(prefix, "m1");
  push_hierarchy_level(prefix, "mzi");
  EXPECT_EQ(prefix + "dc1", buffer);  // a prefix and a join name an instance alike

  struct Case {
    std::string_view name, first;
    std::optional<std::string_view> below;
  };
  for (const Case& c : std::vector<Case>{{"m1~mzi~dc1", "m1", "mzi~dc1"},
                                         {"dc1", "dc1", std::nullopt},
                                         {"~dc1", "", "dc1"},
                                         {"m1~", "m1", ""},
                                         {"", "", std::nullopt}}) {
    const auto [first, below] = split_first_level(c.name);
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(below, c.below) << c.name;
  }
}

TEST(Hash, CombineDependsOnOrderAndEveryPart) {
  EXPECT_NE(hash_combine(hash_combine(0, 1), 2), hash_combine(hash_combine(0, 2), 1));
  EXPECT_NE(hash_combine(7, 1), hash_combine(7, 2));
  EXPECT_NE(hash_combine(1, 7), hash_combine(2, 7));
}

TEST(Hash, FinishSpreadsKeysThatDifferOnlyInHighBits) {
  // std::hash of an integer is the integer: keys i << 32 all share their low bits, which pick an
  // open-addressing slot. Finished, they spread over the slots.
  constexpr std::size_t kSlots = 1024;
  std::unordered_set<std::uint64_t> slots;
  for (std::uint64_t i = 0; i < kSlots; ++i) slots.insert(hash_finish(i << 32) & (kSlots - 1));
  EXPECT_GT(slots.size(), kSlots / 2);
}
