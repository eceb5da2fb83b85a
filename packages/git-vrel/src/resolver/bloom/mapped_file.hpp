#pragma once
// A read-only private mapping of a whole file, unmapped when it goes away.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vrel_core/result.hpp"

namespace resolver::bloom {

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

 private:
  friend vrel_core::Result<MappedFile, std::string> mmap_file(const std::string& path);
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps `path` read-only; an empty file gives an empty mapping. The failure is
// a text: these files are an optimisation and their problems are never shown.
vrel_core::Result<MappedFile, std::string> mmap_file(const std::string& path);

}  // namespace resolver::bloom
