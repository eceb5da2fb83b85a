#include "sys/heap.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/parallel.hpp"

namespace sys {
namespace {

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string flags_of_mapping_holding(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= at && at < hi;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return {};
}

TEST(HugePageHeap, LaterLargeBlocksComeFromTheHeapThatAskedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  GTEST_SKIP() << "another allocator than the C library's";
#endif
  ASSERT_TRUE(back_heap_with_huge_pages());
  EXPECT_TRUE(back_heap_with_huge_pages()) << "a second call answers as the first";
  // Larger than the C library would otherwise serve from the heap, smaller
  // than the part of the heap the request covers.
  void* block = std::malloc(8 << 20);
  ASSERT_NE(block, nullptr);
  const std::string flags = flags_of_mapping_holding(static_cast<char*>(block) + (4 << 20));
  std::free(block);
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

// A block the C library would otherwise serve by a mapping of its own comes
// from the part of the heap that asked for huge pages, right above what the
// heap held.
TEST(HugePageHeap, AStartedHeapServesTheNextBlocksFromHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  GTEST_SKIP() << "another allocator than the C library's";
#endif
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  ASSERT_TRUE(start_heap_in_huge_pages());
  EXPECT_TRUE(start_heap_in_huge_pages()) << "a second call answers as the first";
  void* block = std::malloc(1 << 20);
  ASSERT_NE(block, nullptr);
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  EXPECT_GE(at, before);
  EXPECT_LT(at, before + (4 << 20)) << "not past the part asked for at once";
  const std::string flags = flags_of_mapping_holding(block);
  std::free(block);
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

// A worker's block of a few megabytes comes from that thread's own heap in
// the C library, which the worker asked huge pages for as it started.
TEST(HugePageHeap, WorkersStartedAfterTheRequestAskForThemToo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  GTEST_SKIP() << "another allocator than the C library's";
#endif
  back_worker_heaps_with_huge_pages();
  for (const std::size_t size : {std::size_t{64}, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    const std::string flags = start_background([size] {
                                void* block = std::malloc(size);
                                if (!block) return std::string("no block");
                                std::memset(block, 1, size);
                                std::string seen = flags_of_mapping_holding(static_cast<char*>(block) + size / 2);
                                std::free(block);
                                return seen;
                              }).get();
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  }
}

}  // namespace
}  // namespace sys
