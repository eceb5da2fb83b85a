#include "sys/spill.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/file.hpp"

namespace sys {

namespace {

// An unnamed file in `dir`: O_TMPFILE where the file system has it, else a
// named one removed at once.
Fd unnamed_file_in(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  std::string name = dir + "/.spill-XXXXXX";
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (fd) ::unlink(name.c_str());
  return fd;
}

// Whether `fd` lies in memory rather than on a disk.
bool in_memory(const Fd& fd) {
  struct statfs fs;
  return ::fstatfs(fd.get(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

}  // namespace

SpillFile SpillFile::create(const std::vector<std::string>& dirs) {
  SpillFile out;
  Fd fallback;  // a memory-backed file, taken only where nothing else can be had
  for (const auto& dir : dirs) {
    Fd fd = unnamed_file_in(dir);
    if (!fd) continue;
    if (!in_memory(fd)) {
      out.fd_ = std::move(fd);
      return out;
    }
    if (!fallback) fallback = std::move(fd);
  }
  out.fd_ = std::move(fallback);
  return out;
}

void SpillFile::append(std::string_view bytes) {
  if (!ok()) return;
  if (int e = write_all(fd_.get(), bytes)) {
    error_ = e;
    return;
  }
  size_ += bytes.size();
}

bool SpillFile::read(const std::function<void(std::string_view)>& take) const {
  if (!ok()) return false;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_)), '\0');
  std::uint64_t at = 0;
  while (at < size_) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - at));
    const ssize_t n = ::pread(fd_.get(), buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::uint64_t>(n);
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return true;
}

}  // namespace sys
