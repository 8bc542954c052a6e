/*
 * Checks how an instance name and a list of port names become either a single instance-port
 * reference or a group, how each form prints, and that equality and hashing depend on which form
 * is held and on port order.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "netlist/instance_port_ref.hpp"

using namespace kavro;

TEST(InstancePortRef, FromGroupAndTextForms) {
  auto single = instance_port_ref_from_group("pad1", {"e1"});
  ASSERT_TRUE(std::holds_alternative<pm::InstancePort>(single));
  EXPECT_EQ(to_string(single), "pad1,e1");

  auto group = instance_port_ref_from_group("pad1", {"e1", "e2", "e3"});
  ASSERT_TRUE(std::holds_alternative<InstancePorts>(group));
  EXPECT_EQ(to_string(group), "pad1,{e1,e2,e3}");
  EXPECT_EQ(to_string(std::get<InstancePorts>(group)), "pad1,{e1,e2,e3}");
}

TEST(InstancePortRef, EqualityAndHashFollowVariantAndOrder) {
  auto e1e2 = instance_port_ref_from_group("pad1", {"e1", "e2"});
  auto e2e1 = instance_port_ref_from_group("pad1", {"e2", "e1"});
  EXPECT_NE(e1e2, e2e1);
  EXPECT_EQ(e1e2, instance_port_ref_from_group("pad1", {"e1", "e2"}));
  // A single reference never equals a one-port group.
  InstancePortRef single = pm::InstancePort{"pad1", "e1"};
  InstancePortRef one_group = InstancePorts{"pad1", {"e1"}};
  EXPECT_NE(single, one_group);

  // Five values go in, but the last repeats e1e2, so four distinct keys remain, and a lookup in
  // e2,e1 order finds only the reversed group.
  std::unordered_set<InstancePortRef> set{e1e2, e2e1, single, one_group, instance_port_ref_from_group("pad1", {"e1", "e2"})};
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.count(InstancePorts{"pad1", {"e2", "e1"}}), 1u);
}
