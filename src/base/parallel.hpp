#pragma once
// Independent pieces of work shared between the cores. Each item writes only what it owns (a slot
// of a vector sized beforehand), so the caller merges the results in item order and the outcome
// does not depend on how many threads ran or which took what.
#include <cstddef>
#include <functional>

namespace kavro {

// Threads a loop uses when asked for 0: one per core, at least one.
std::size_t default_workers();

// Calls body(i) for every i in [0, count) on up to `workers` threads (0: default_workers()), the
// calling thread among them; items are handed out in blocks of `block` consecutive ones. The caller
// polls its interrupt check (poll_interrupt) between items and while it waits for the others. Once
// the caller is interrupted or any item throws (std::bad_alloc, ...), every thread stops after the
// item it is on, and the first exception is rethrown here after all have stopped. A thread that
// cannot be started leaves its share to the others.
void parallel_for(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& body,
                  std::size_t block = 1);

}  // namespace kavro
