#include "sys/heap.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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
#else
bool request() { return false; }
#endif

}  // namespace

bool back_heap_with_huge_pages() {
  static std::once_flag once;
  static bool made = false;
  std::call_once(once, [] { made = request(); });
  return made;
}

}  // namespace sys
