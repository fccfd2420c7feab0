// A process-wide pool for data-parallel compute (the image search's score rows). Separate
// from the task pool, whose workers may block for long on channels and sleeps.
#pragma once

#include <cstddef>
#include <functional>

namespace vornic::runtime {

// Calls fn(i) for every i in [0, count), spread over at most `max_threads` threads (0: one
// per core) of which the caller is one. Returns once every call has returned. Several
// callers may run at once; they share the pool's threads.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn, std::size_t max_threads = 0);

// Threads the pool may use for one call (the cores of the machine).
std::size_t compute_threads();

}  // namespace vornic::runtime
