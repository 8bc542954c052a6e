#pragma once
// Insertion-ordered maps with hashed lookup: every map that a netlist format reads or writes.
// Inserting an existing key replaces the value and keeps the key's first position
// (use `map.insert_or_assign(key, value)` or `map[key] = value`).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <tsl/ordered_map.h>

namespace kavro::pm {

// Transparent string hash, so string maps can be searched with a std::string_view or a char*.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class Key, class Value, class Hash = std::hash<Key>>
using OrderedMap = tsl::ordered_map<Key, Value, Hash>;

// Insertion-ordered map keyed by strings; find/at/count/contains accept std::string_view.
template <class Value>
using StringMap = tsl::ordered_map<std::string, Value, StringHash, std::equal_to<>>;

}  // namespace kavro::pm
