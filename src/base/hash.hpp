#pragma once
// Hash mixing for keys made of several parts, shared by every hash table that combines them.
#include <cstddef>
#include <cstdint>

namespace kavro {

// Folds `value` into `seed` (the boost::hash_combine step, with the 64-bit golden-ratio constant):
// order matters, so (a, b) and (b, a) differ.
constexpr std::size_t hash_combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Spreads every input bit over the whole word (a SplitMix64-style finaliser): for open addressing,
// where the low bits pick the slot and std::hash of an integer is the integer itself.
constexpr std::uint64_t hash_finish(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 29);
}

}  // namespace kavro
