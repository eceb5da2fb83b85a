#include "sys/heap.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sys {

namespace {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
// How far the heap grows at once: past it the heap goes on in small pages.
constexpr int RESERVED = 512 << 20;
// The C library's cap on its threshold for serving a block by a mapping of its own.
constexpr int LARGEST_FROM_HEAP = 32 << 20;

bool request() {
  if (mallopt(M_MMAP_THRESHOLD, LARGEST_FROM_HEAP) == 0 || mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0 ||
      mallopt(M_TOP_PAD, RESERVED) == 0)
    return false;
  // A block larger than any free one grows the heap by itself and the pad;
  // the request covers what it grew by.
  for (std::size_t size = 1 << 20; size < static_cast<std::size_t>(LARGEST_FROM_HEAP); size *= 4) {
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* block = std::malloc(size);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    if (!block) return false;
    // The block starts in what was the heap's free top and ends in what it grew by.
    if (after <= before || at >= after || at + size <= before) continue;
    const std::uintptr_t from = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    return after > from && madvise(reinterpret_cast<void*>(from), after - from, MADV_HUGEPAGE) == 0;
  }
  return false;
}

// What a command's heap grows by at once from its start, and the largest
// block it serves from the heap from then on.
constexpr std::size_t START_PAD = 4u << 20;
constexpr int START_LARGEST_FROM_HEAP = 8 << 20;

// Kept for the process's life; the volatile store keeps the compiler from
// dropping an allocation nobody reads.
void* volatile below_the_boundary = nullptr;

bool start_in_huge_pages() {
  // The heap's free top (its last `keepcost` bytes) is where the next
  // blocks would come from. One that spans more than a huge page already was
  // grown by a request for hundreds of megabytes, whose settings stay.
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t top = before - std::min<std::uintptr_t>(mallinfo2().keepcost, before);
  const std::uintptr_t boundary = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (boundary - top > HUGE_PAGE) return false;
  if (mallopt(M_MMAP_THRESHOLD, START_LARGEST_FROM_HEAP) == 0 || mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0 ||
      mallopt(M_TOP_PAD, static_cast<int>(START_PAD)) == 0)
    return false;
  // The block from there to the boundary: the C library writes its header
  // and the next block's, and nothing else of it is ever touched.
  if (boundary - top > 64 * 1024) below_the_boundary = std::malloc(boundary - top - 4 * sizeof(std::size_t));
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  return after > boundary && after - boundary >= HUGE_PAGE &&
         madvise(reinterpret_cast<void*>(boundary), after - boundary, MADV_HUGEPAGE) == 0;
}

// Another thread's heap in the C library: a mapping this large at an
// address it is aligned to (twice the largest threshold for serving a block
// by a mapping of its own), apart from the main heap below the break.
constexpr std::uintptr_t THREAD_HEAP = 2 * 4 * 1024 * 1024 * sizeof(long);

void advise_this_threads_heap() {
  static std::mutex mutex;
  static std::vector<std::uintptr_t> advised;
  static const char below_the_main_heap = 0;
  void* probe = std::malloc(64);
  if (!probe) return;
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (at > reinterpret_cast<std::uintptr_t>(&below_the_main_heap) && at < brk) return;  // the main heap
  const std::uintptr_t heap = at & ~(THREAD_HEAP - 1);
  {
    const std::lock_guard lock(mutex);
    for (const std::uintptr_t a : advised)
      if (a == heap) return;
    advised.push_back(heap);
  }
  (void)madvise(reinterpret_cast<void*>(heap), THREAD_HEAP, MADV_HUGEPAGE);
}
#else
bool request() { return false; }
bool start_in_huge_pages() { return false; }
void advise_this_threads_heap() {}
#endif

std::atomic<bool> workers_too{false};

}  // namespace

// Each asked once: a later call answers as the first.
bool start_heap_in_huge_pages() {
  static const bool made = start_in_huge_pages();
  return made;
}

bool back_heap_with_huge_pages() {
  static const bool made = request();
  return made;
}

void back_worker_heaps_with_huge_pages() {
  // The main heap's request also sets the pad by which a heap grows, so a
  // worker's heap is writable whole from its first growth, and faults on it
  // can be served a huge page at a time.
  if (back_heap_with_huge_pages()) workers_too.store(true, std::memory_order_relaxed);
}

void prepare_worker_heap() {
  if (workers_too.load(std::memory_order_relaxed)) advise_this_threads_heap();
}

}  // namespace sys
