#pragma once
// Content too large to hold in memory, kept for a while in a file of no
// name: the kernel removes it when the last descriptor closes, so a run that
// dies leaves nothing behind. Written once from its start, then read back
// in pieces as often as needed.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.hpp"

namespace sys {

class SpillFile {
 public:
  // A file in the first of `dirs` that can hold one (a file system that
  // has room, not a memory-backed /tmp where it can be helped); an empty
  // one (`ok()` false) where none can.
  static SpillFile create(const std::vector<std::string>& dirs);

  SpillFile() = default;
  SpillFile(SpillFile&&) = default;
  SpillFile& operator=(SpillFile&&) = default;

  // Adds bytes at the end. A failed write (a full disk) sticks: `ok()` is
  // false from then on and later writes are dropped.
  void append(std::string_view bytes);
  bool ok() const { return fd_ && error_ == 0; }
  std::uint64_t size() const { return size_; }
  // Hands the content over from its start in pieces (at most 1 MiB each);
  // false where it is not `ok()` or a read fails or falls short.
  bool read(const std::function<void(std::string_view)>& take) const;

 private:
  Fd fd_;
  std::uint64_t size_ = 0;
  int error_ = 0;
};

}  // namespace sys
