#pragma once
// A loop over [0, count) in consecutive chunks shared between the cores, each chunk appending to a
// list of its own; the lists are joined in chunk order, so the outcome is that of one pass.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "base/parallel.hpp"

namespace kavro {

inline constexpr std::size_t kParallelChunk = 16384;

// body(begin, end, out) handles items [begin, end) and appends what they give to `out`. `workers`
// as for parallel_for (0: one per core).
template <class Item, class Body>
std::vector<Item> in_chunks(std::size_t count, Body&& body, std::size_t workers = 0) {
  const std::size_t chunks = (count + kParallelChunk - 1) / kParallelChunk;
  std::vector<std::vector<Item>> parts(chunks);
  parallel_for(chunks, workers, [&](std::size_t c) {
    body(c * kParallelChunk, std::min(count, (c + 1) * kParallelChunk), parts[c]);
  });
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<Item> out;
  out.reserve(total);
  for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(out));
  return out;
}

// body(begin, end) for consecutive chunks of [0, count), on both cores.
template <class Body>
void for_chunks(std::size_t count, Body&& body, std::size_t workers = 0) {
  const std::size_t chunks = (count + kParallelChunk - 1) / kParallelChunk;
  parallel_for(chunks, workers,
               [&](std::size_t c) { body(c * kParallelChunk, std::min(count, (c + 1) * kParallelChunk)); });
}

// Whether ok(i) holds for every i in [0, count), looked through in chunks on both cores; the
// chunks stop early once one item fails.
template <class Ok>
bool all_in_chunks(std::size_t count, Ok&& ok, std::size_t workers = 0) {
  std::atomic<bool> all{true};
  for_chunks(
      count,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && all.load(std::memory_order_relaxed); ++i)
          if (!ok(i)) all.store(false, std::memory_order_relaxed);
      },
      workers);
  return all.load();
}

// body(begin, end, part) appends the text of items [begin, end) to `part`; the chunks' texts are
// appended to `text` in chunk order.
template <class Body>
void append_in_chunks(std::string& text, std::size_t count, Body&& body, std::size_t workers = 0) {
  const std::size_t chunks = (count + kParallelChunk - 1) / kParallelChunk;
  std::vector<std::string> parts(chunks);
  parallel_for(chunks, workers, [&](std::size_t c) {
    body(c * kParallelChunk, std::min(count, (c + 1) * kParallelChunk), parts[c]);
  });
  std::size_t total = text.size();
  for (const auto& part : parts) total += part.size();
  text.reserve(total);
  for (auto& part : parts) {
    text += part;
    std::string().swap(part);
  }
}

}  // namespace kavro
