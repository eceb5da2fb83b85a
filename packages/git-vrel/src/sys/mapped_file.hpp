#pragma once
// A read-only private mapping of a whole file, unmapped when dropped. A large
// file read once from end to end (the index, the commit graph) is paged in
// from the page cache as it is read: nothing is zeroed or copied first. Git
// replaces such files by renaming a new one over them, so a mapping keeps
// showing the file as it was when it was mapped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/file.hpp"

namespace sys {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Maps the first `size` bytes of an open file (the size fstat gave); an
  // empty file gives an empty mapping. Returns 0 or the errno of the failure.
  static int map(const Fd& fd, std::size_t size, MappedFile& into);

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A regular file, mapped whole: "open `{}`: {}", "map `{}`: {}". `mtime_ns`,
// when given, receives the modification time of the file mapped.
Result<MappedFile> map_file(const std::string& path, Follow follow = Follow::Yes, std::int64_t* mtime_ns = nullptr);

}  // namespace sys
