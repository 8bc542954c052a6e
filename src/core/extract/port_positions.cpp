/*
 * Implements the flat position list: an insert only appends and marks that repeats may exist.
 * Reads first settle the list, merging repeats so each key keeps its first place and its last
 * location, and lookups then build an open-addressing index of entry positions. Every read takes
 * the object's mutex, because settling and indexing change the mutable members. A move leaves the
 * source marked distinct, and a copy locks the source while copying.
 */
#include "core/extract/port_positions.hpp"

#include <bit>
#include <stdexcept>

namespace kavro {

namespace {

std::size_t key_hash(const pm::InstancePort& port) { return pm::InstancePortHash{}(port); }

// Slots for `count` entries at most half full.
std::vector<std::uint32_t> empty_slots(std::size_t count) {
  // At least 16 slots and twice the count, rounded up to a power of two so a mask replaces the
  // modulo; for example, 20 entries give bit_ceil(40) = 64 slots.
  return std::vector<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), 0);
}

}  // namespace

PortPositions::PortPositions(PortPositions&& other) noexcept
    : entries_(std::move(other.entries_)), distinct_(other.distinct_), slots_(std::move(other.slots_)) {
  // The moved-from object is treated as empty, which is distinct by definition.
  other.distinct_ = true;
}

PortPositions& PortPositions::operator=(PortPositions&& other) noexcept {
  entries_ = std::move(other.entries_);
  distinct_ = other.distinct_;
  slots_ = std::move(other.slots_);
  other.distinct_ = true;
  return *this;
}

PortPositions::PortPositions(const PortPositions& other) {
  // The source is locked because a read on another thread may be settling or indexing it.
  std::lock_guard lock(*other.lock_);
  entries_ = other.entries_;
  distinct_ = other.distinct_;
  slots_ = other.slots_;
}

PortPositions& PortPositions::operator=(const PortPositions& other) {
  // Copies into a temporary and move-assigns it, so this object keeps its own mutex.
  if (this != &other) *this = PortPositions(other);
  return *this;
}

void PortPositions::insert_or_assign(pm::InstancePort port, const PortLocation& location) {
  entries_.emplace_back(std::move(port), location);
  // A second entry may repeat a key, and the old index no longer covers every entry, so both facts
  // are reset.
  if (entries_.size() > 1) distinct_ = false;
  slots_.clear();
}

void PortPositions::settle() const {
  if (distinct_) return;
  // The first place of each key takes the key's last location; later places go.
  std::vector<std::uint32_t> slots = empty_slots(entries_.size());
  const std::size_t mask = slots.size() - 1;
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  // Probes linearly from the key's hash until a free slot or a kept entry with the same key; slots
  // hold kept index + 1, so 0 means free.
  for (Entry& entry : entries_) {
    std::size_t slot = key_hash(entry.first) & mask;
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
      if (kept[slots[slot] - 1].first == entry.first) break;
    }
    if (slots[slot] != 0) {
      // A repeat overwrites the location but keeps the first place: (a,L1),(b,L2),(a,L3) settles
      // to (a,L3),(b,L2).
      kept[slots[slot] - 1].second = entry.second;
    } else {
      slots[slot] = static_cast<std::uint32_t>(kept.size() + 1);
      kept.push_back(std::move(entry));
    }
  }
  entries_ = std::move(kept);
  slots_ = std::move(slots);  // already the index of the kept entries
  distinct_ = true;
}

void PortPositions::make_index() const {
  settle();
  // A settle that merged repeats already left a matching index; otherwise the index is built once
  // and lasts until the next insert.
  if (!slots_.empty()) return;
  slots_ = empty_slots(entries_.size());
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = key_hash(entries_[i].first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::size_t PortPositions::size() const {
  std::lock_guard lock(*lock_);
  settle();
  return entries_.size();
}

PortPositions::const_iterator PortPositions::begin() const {
  std::lock_guard lock(*lock_);
  settle();
  return entries_.begin();
}

// Settles too: `positions.find(port) != positions.end()` may take end() first.
PortPositions::const_iterator PortPositions::end() const {
  std::lock_guard lock(*lock_);
  settle();
  return entries_.end();
}

PortPositions::const_iterator PortPositions::find(const pm::InstancePort& port) const {
  std::lock_guard lock(*lock_);
  // Returning before make_index means an empty list allocates no slots.
  if (entries_.empty()) return entries_.end();
  make_index();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = key_hash(port) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t index = slots_[slot] - 1;
    if (entries_[index].first == port) return entries_.begin() + static_cast<std::ptrdiff_t>(index);
  }
  return entries_.end();
}

const PortLocation& PortPositions::at(const pm::InstancePort& port) const {
  const auto found = find(port);
  if (found == end()) throw std::out_of_range("no position recorded for port " + pm::to_string(port));
  return found->second;
}

bool operator==(const PortPositions& a, const PortPositions& b) {
  // Both lists are settled, so their keys are distinct; equal sizes plus every key of a found in b
  // with the same location gives order-independent equality.
  if (a.size() != b.size()) return false;
  for (const auto& [port, location] : a) {
    const auto found = b.find(port);
    if (found == b.end() || !(found->second == location)) return false;
  }
  return true;
}

}  // namespace kavro
