/*
 * Maps a regular file read-only and hands the mapping to a single owner, which unmaps it when
 * dropped.
 */
#include "sys/mapped_file.hpp"

#include <sys/mman.h>

#include <cerrno>

#include "sys/error.hpp"

namespace sys {

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    this->~MappedFile();
    data_ = o.data_;
    size_ = o.size_;
    // Emptying the source keeps its destructor from unmapping pages that now belong here.
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ && size_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

int MappedFile::map(const Fd& fd, std::size_t size, MappedFile& into) {
  // Any mapping held before goes first, so an empty file or a failed mmap leaves `into` empty.
  // mmap itself rejects a length of zero.
  into = MappedFile();
  if (size == 0) return 0;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return errno;
  into.data_ = static_cast<const std::uint8_t*>(p);
  into.size_ = size;
  return 0;
}

Result<MappedFile> map_file(const std::string& path, Follow follow, std::int64_t* mtime_ns) {
  OpenFile file = TRY(open_regular(path, follow));
  if (mtime_ns) *mtime_ns = file.mtime_ns;
  MappedFile mapped;
  if (int e = MappedFile::map(file.fd, static_cast<std::size_t>(file.size), mapped)) return os_error("map", path, e);
  return mapped;
}

}  // namespace sys
