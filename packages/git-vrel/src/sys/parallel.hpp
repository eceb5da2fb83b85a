#pragma once
// The process's threads: one budget for how many run at once, one worker
// pool (scoped threads that claim indices through a shared atomic cursor and
// are all joined before the call returns) and one way to start a job beside
// the calling thread.

#include <cstddef>
#include <functional>
#include <future>
#include <utility>

#include "sys/heap.hpp"

namespace sys {

// How many threads the process keeps busy at once: the machine's available
// parallelism, read once for the run (0 when it cannot be told).
std::size_t thread_budget();

// The threads a pool over `items` pieces of work uses: min(thread budget,
// items, cap), or 0 when the calling thread should do it alone (fewer than
// 2 items, or a budget below 2).
std::size_t worker_count(std::size_t items, std::size_t cap);

// Starts `job` on a thread of its own; the future gives its result (or its
// exception) and waits for it. Throws std::system_error when no thread can
// be started, for the caller to do the work itself.
template <class F>
auto start_background(F&& job) {
  return std::async(std::launch::async, [job = std::forward<F>(job)]() mutable {
    prepare_worker_heap();
    return job();
  });
}

struct ParallelFor {
  // Runs once on each started thread before it claims work (not on the
  // calling thread), for per-thread set-up.
  std::function<void(std::size_t worker)> on_thread_start;
};

// Calls body(worker, i) once for every i in [0, count), on `workers` workers
// numbered 0..workers-1 of which the calling thread is worker 0, so that a
// caller can hand each worker state of its own (worker < max(workers, 1)).
// Each worker claims the next index in turn, so slow items hold up no fixed
// share. When body returns false no further index is claimed (calls under
// way finish). A thread that cannot be started leaves its share to the
// others. An exception thrown by body stops the claims and is rethrown on the
// calling thread once every thread has been joined: none escapes a thread.
void parallel_for(std::size_t count, std::size_t workers,
                  const std::function<bool(std::size_t worker, std::size_t index)>& body,
                  const ParallelFor& options = {});

}  // namespace sys
