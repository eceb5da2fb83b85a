/*
 * Turns a file into a read-only memory range that a move-only object owns. mmap_file opens and
 * checks the file and hands the range to a MappedFile, whose destructor releases it.
 */
#include "resolver/bloom/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "sys/error.hpp"
#include "sys/fd.hpp"

namespace resolver::bloom {

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  // Assigning an object to itself must skip these steps, which would unmap the range and then
  // clear it.
  if (this != &o) {
    this->~MappedFile();
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ && size_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

vrel_core::Result<MappedFile, std::string> mmap_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below could
  // refuse it.
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fmt::format("Cannot open commit-graph at {}: {}", path, sys::describe(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fmt::format("Cannot mmap commit-graph at {}: {}", path, sys::describe(errno));
  // Only a regular file can be mapped; a FIFO planted in its place is refused.
  if (!S_ISREG(st.st_mode)) return fmt::format("Cannot mmap commit-graph at {}: not a regular file", path);
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of 0.
  if (size == 0) return MappedFile();
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return fmt::format("Cannot mmap commit-graph at {}: {}", path, sys::describe(errno));
  return MappedFile(static_cast<const std::uint8_t*>(p), size);
}

}  // namespace resolver::bloom
