// Port positions as a flat list: a port recorded twice keeps its first place and its last
// location, lookups by name answer as a map would, reads from several threads see one settled list.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/extract/port_positions.hpp"

using namespace kavro;

namespace {

// Renders each entry as instance,port@x in iteration order, x cut to an integer, so one string
// shows both the order and the locations.
std::vector<std::string> listed(const PortPositions& positions) {
  std::vector<std::string> out;
  for (const auto& [port, at] : positions) out.push_back(pm::to_string(port) + "@" + std::to_string(int(at.x)));
  return out;
}

}  // namespace

TEST(PortPositions, RepeatsKeepTheFirstPlaceAndTheLastLocation) {
  PortPositions positions;
  positions.insert_or_assign({"a", "o1"}, {1, 0, std::nullopt});
  positions.insert_or_assign({"b", "o1"}, {2, 0, std::nullopt});
  positions.insert_or_assign({"a", "o1"}, {3, 0, 0.5});
  positions.insert_or_assign({"a", "o2"}, {4, 0, std::nullopt});
  positions.insert_or_assign({"b", "o1"}, {5, 0, std::nullopt});
  EXPECT_EQ(positions.size(), 3u);
  // a,o1 was recorded first and again third, so it keeps place one with its last x of 3; b,o1
  // keeps place two with x 5, and a,o2 comes third.
  EXPECT_EQ(listed(positions), (std::vector<std::string>{"a,o1@3", "b,o1@5", "a,o2@4"}));
  EXPECT_EQ(positions.at({"a", "o1"}), (PortLocation{3, 0, 0.5}));
  EXPECT_EQ(positions.find({"c", "o1"}), positions.end());
  EXPECT_THROW((void)positions.at({"a", "o3"}), std::out_of_range);
  // Recorded again after lookups: the index follows.
  positions.insert_or_assign({"c", "o1"}, {6, 0, std::nullopt});
  positions.insert_or_assign({"b", "o1"}, {7, 0, std::nullopt});
  EXPECT_EQ(positions.at({"c", "o1"}).x, 6);
  EXPECT_EQ(positions.at({"b", "o1"}).x, 7);
  // Only c,o1 is new, so the size goes from 3 to 4.
  EXPECT_EQ(positions.size(), 4u);
}

TEST(PortPositions, LookupsAmongManyPortsAndComparisonInAnyOrder) {
  PortPositions forward, backward;
  constexpr int kPorts = 50000;
  for (int i = 0; i < kPorts; ++i) forward.insert_or_assign({"i" + std::to_string(i), "o1"}, {double(i), 0, std::nullopt});
  for (int i = kPorts - 1; i >= 0; --i)
    backward.insert_or_assign({"i" + std::to_string(i), "o1"}, {double(i), 0, std::nullopt});
  forward.mark_distinct();
  // Samples every 997th port: 51 lookups, from i0 to i49850.
  for (int i = 0; i < kPorts; i += 997) EXPECT_EQ(forward.at({"i" + std::to_string(i), "o1"}).x, i);
  // Filled in opposite orders, the two lists still compare equal, so equality ignores the order of
  // recording.
  EXPECT_EQ(forward, backward);
  backward.insert_or_assign({"i7", "o1"}, {-1, 0, std::nullopt});
  EXPECT_FALSE(forward == backward);
  // A copy and then a move both keep the changed location of i7.
  PortPositions copy = backward;
  EXPECT_EQ(copy, backward);
  PortPositions moved = std::move(copy);
  EXPECT_EQ(moved.at({"i7", "o1"}).x, -1);
}

// Readers on several threads settle the repeats once and all see the same list.
TEST(PortPositions, ConcurrentReadersSeeOneSettledList) {
  PortPositions positions;
  // 20000 records over 5000 names, each name four times; i42 is last recorded at i = 42 + 3 × 5000
  // = 15042, the location every reader must see.
  for (int i = 0; i < 20000; ++i) positions.insert_or_assign({"i" + std::to_string(i % 5000), "o1"}, {double(i), 0, {}});
  std::vector<std::size_t> sizes(4);
  std::vector<double> found(4);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < 4; ++t) {
    // Each reader writes only its own slot t, so the results need no locking; the list itself is
    // only read.
    readers.emplace_back([&, t] {
      sizes[t] = positions.size();
      const auto at = positions.find({"i42", "o1"});
      found[t] = at == positions.end() ? -1 : at->second.x;
    });
  }
  for (auto& reader : readers) reader.join();
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(sizes[t], 5000u);
    EXPECT_EQ(found[t], 15042.0);
  }
}
