#pragma once
// Where every placed port sits, by (instance, port). A chip places millions of ports and most runs
// only scan them (short detection) or look up a few (report markers), so they are recorded as a flat
// list, without a node and a hash per port; the name index is made at the first lookup. A key
// recorded twice keeps its first place in the list and its last location, as a map would.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "schematic/netlist.hpp"

namespace kavro {

// Where one instance port sits, in micrometres.
struct PortLocation {
  double x = 0.0;
  double y = 0.0;
  std::optional<double> width;

  bool operator==(const PortLocation&) const = default;
};

class PortPositions {
 public:
  using Entry = std::pair<pm::InstancePort, PortLocation>;
  using const_iterator = std::vector<Entry>::const_iterator;

  PortPositions() = default;
  PortPositions(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) insert_or_assign(entry.first, entry.second);
  }
  PortPositions(PortPositions&& other) noexcept;
  PortPositions& operator=(PortPositions&& other) noexcept;
  PortPositions(const PortPositions& other);
  PortPositions& operator=(const PortPositions& other);

  void reserve(std::size_t count) { entries_.reserve(count); }
  void insert_or_assign(pm::InstancePort port, const PortLocation& location);
  // The recorder vouches that no port was recorded twice: reads need not look for repeats.
  void mark_distinct() { distinct_ = true; }

  // Reads; safe from several threads at once.
  std::size_t size() const;
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator find(const pm::InstancePort& port) const;
  // Throws std::out_of_range when the port has no location.
  const PortLocation& at(const pm::InstancePort& port) const;

  // The same ports at the same locations, in any order.
  friend bool operator==(const PortPositions& a, const PortPositions& b);

 private:
  void settle() const;      // repeats merged (under the lock)
  void make_index() const;  // settled, then the name index (under the lock)

  mutable std::vector<Entry> entries_;
  mutable bool distinct_ = true;  // no repeats in entries_ (true while empty)
  mutable std::vector<std::uint32_t> slots_;  // open addressing: entry index + 1, 0 is free
  mutable std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
};

}  // namespace kavro
