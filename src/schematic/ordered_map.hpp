#pragma once
// Insertion-ordered maps with hashed lookup: every map that a netlist format reads or writes.
// Inserting an existing key replaces the value and keeps the key's first position
// (use `map.insert_or_assign(key, value)` or `map[key] = value`).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace kavro::pm {

// Transparent string hash, so string maps can be searched with a std::string_view or a char*.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Values live in a std::vector rather than tsl's default std::deque: an empty deque already
// allocates its first block, and netlists hold one small map per instance (settings, placements).
template <class Key, class Value, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
using OrderedMap = tsl::ordered_map<Key, Value, Hash, KeyEqual, std::allocator<std::pair<Key, Value>>,
                                    std::vector<std::pair<Key, Value>>>;

// Insertion-ordered map keyed by strings; find/at/count/contains accept std::string_view.
template <class Value>
using StringMap = OrderedMap<std::string, Value, StringHash, std::equal_to<>>;

}  // namespace kavro::pm
