/*
 * Sizes a worker pool and runs an indexed loop over it. The calling thread and the started threads
 * run the same claiming loop, sharing a cursor, a stop flag and the first exception thrown.
 */
#include "sys/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sys {

std::size_t thread_budget() {
  static const std::size_t budget = std::thread::hardware_concurrency();
  return budget;
}

std::size_t worker_count(std::size_t items, std::size_t cap) {
  const std::size_t p = thread_budget();
  if (p < 2 || items < 2) return 0;
  return std::min<std::size_t>({p, items, cap});
}

void parallel_for(std::size_t count, std::size_t workers,
                  const std::function<bool(std::size_t worker, std::size_t index)>& body,
                  const ParallelFor& options) {
  std::atomic<std::size_t> cursor{0};
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&](std::size_t worker, bool started_thread) {
    try {
      if (started_thread) prepare_worker_heap();
      if (started_thread && options.on_thread_start) options.on_thread_start(worker);
      while (!stopped.load(std::memory_order_relaxed)) {
        // The atomic add gives each index to one worker, and a worker leaves on its first claim
        // past the end: with count 5 and 3 workers the cursor ends at 8 at most.
        std::size_t i = cursor.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        if (!body(worker, i)) stopped.store(true, std::memory_order_relaxed);
      }
    } catch (...) {
      stopped.store(true, std::memory_order_relaxed);
      std::lock_guard lock(failure_mutex);
      // Later exceptions are dropped; the first is kept for the caller.
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  if (workers > 1) threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work, w, true);
    } catch (...) {
      // No thread (std::system_error), or no memory for what starts one
      // (std::bad_alloc): the workers already started, and this thread, do
      // the rest. Letting it pass would destroy threads still running.
      break;
    }
  }
  // Runs even when workers is 0. The lambda catches what body throws, so the joins below are
  // always reached.
  work(0, false);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sys
