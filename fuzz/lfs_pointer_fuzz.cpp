// Git LFS pointer texts, as read from blobs and work-tree files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "resolver/layers/lfs.hpp"

namespace lfs = resolver::layers::lfs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto pointer = lfs::parse_lfs_pointer(bytes);
  // The two readers agree on what a pointer is and on its id.
  auto oid = lfs::lfs_pointer_oid(bytes);
  FUZZ_CHECK(pointer.has_value() == oid.has_value());
  if (pointer) FUZZ_CHECK(pointer->oid == *oid);
  // The pointer written for any content reads back with that content's size
  // and a usable id.
  if (!bytes.empty()) {
    auto back = lfs::parse_lfs_pointer(lfs::lfs_canonical_pointer(bytes));
    FUZZ_CHECK(back && back->size == size && lfs::is_valid_lfs_oid(back->oid));
  }
  // What Git LFS stores cleans to itself.
  std::string clean = lfs::lfs_clean(bytes);
  FUZZ_CHECK(lfs::lfs_clean(clean) == clean);
  return 0;
}
