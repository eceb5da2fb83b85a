// libgit2 starts a fresh zlib stream for every object it inflates, and zlib
// takes its state (about 7 KiB) and, for a larger object, a 32 KiB window
// from malloc each time. Over tens of thousands of small blobs that cost a
// fifth of reading them: between two objects the freed blocks are split up
// by the small allocations that keep each blob, so every stream touches
// fresh pages and the allocator consolidates its free lists again.
//
// The program links with `--wrap=inflateInit_`: a stream started without
// an allocator of its own gets one that keeps the last few freed blocks of
// this thread and hands them to the next stream asking for the same size.
// zlib asks for no zeroed memory (its own allocator is plain malloc).

#include "git/zlib_memory.hpp"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t> reused{0};

// Each block starts with its size, so that a freed block can be matched to a
// later request; the header keeps zlib's memory 16-byte aligned.
constexpr std::size_t kHeader = 16;

class BlockShelf {
 public:
  BlockShelf() = default;
  BlockShelf(const BlockShelf&) = delete;
  BlockShelf& operator=(const BlockShelf&) = delete;
  ~BlockShelf() {
    for (void* b : blocks_)
      if (b) std::free(b);
  }

  void* take(std::size_t size) {
    for (void*& b : blocks_) {
      if (b && size_of(b) == size) {
        void* got = b;
        b = nullptr;
        reused.fetch_add(1, std::memory_order_relaxed);
        return got;
      }
    }
    void* fresh = std::malloc(kHeader + size);
    if (!fresh) return nullptr;
    *static_cast<std::size_t*>(fresh) = size;
    return fresh;
  }

  void give_back(void* block) {
    for (void*& b : blocks_) {
      if (!b) {
        b = block;
        return;
      }
    }
    std::free(block);
  }

 private:
  static std::size_t size_of(void* block) { return *static_cast<std::size_t*>(block); }
  // A stream holds two blocks at most; a few more cover a stream started
  // while another is open (a delta and its base).
  std::array<void*, 6> blocks_{};
};

BlockShelf& shelf() {
  thread_local BlockShelf s;
  return s;
}

voidpf shelf_alloc(voidpf, uInt items, uInt size) {
  const std::size_t n = static_cast<std::size_t>(items) * size;
  if (size != 0 && n / size != items) return Z_NULL;
  void* block = shelf().take(n);
  return block ? static_cast<char*>(block) + kHeader : Z_NULL;
}

void shelf_free(voidpf, voidpf address) {
  if (address) shelf().give_back(static_cast<char*>(address) - kHeader);
}

}  // namespace

extern "C" {
int __real_inflateInit_(z_streamp strm, const char* version, int stream_size);
int __wrap_inflateInit_(z_streamp strm, const char* version, int stream_size);
int __wrap_inflateInit_(z_streamp strm, const char* version, int stream_size) {
  if (strm && strm->zalloc == Z_NULL && strm->zfree == Z_NULL) {
    strm->zalloc = shelf_alloc;
    strm->zfree = shelf_free;
    strm->opaque = Z_NULL;
  }
  return __real_inflateInit_(strm, version, stream_size);
}
}

namespace git {

std::uint64_t zlib_blocks_reused() { return reused.load(std::memory_order_relaxed); }

}  // namespace git
