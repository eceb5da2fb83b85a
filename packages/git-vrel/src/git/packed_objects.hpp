#pragma once
// Blobs and object sizes read straight from the repository's packs, for a
// worker that reads many blobs beside other threads. A pack entry states its
// object's size before the object's data (a delta states its result's size
// in its first bytes), so the size is had without inflating the object; a
// blob stored whole is inflated straight into its own string. Neither goes
// through the object database, whose pack reads share one lock with every
// thread reading objects and copy each object once more. Any number of
// threads may ask at once.
//
// Only what a pack states for the id is answered; where no pack listed at
// the start holds it, or its entry does not read well, there is no answer
// and the caller asks the object database, which also words every failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/hash.hpp"
#include "sys/fd.hpp"
#include "sys/mapped_file.hpp"

namespace git {

class PackedObjects {
 public:
  PackedObjects() = default;
  PackedObjects(PackedObjects&&) noexcept = default;
  PackedObjects& operator=(PackedObjects&&) noexcept = default;

  // The packs of the object directory `objects_dir` ("<dir>/pack/pack-*.idx"
  // with their packs) as they are now; a pack whose index cannot be read, or
  // does not belong to the pack beside it, is left out. Packs are mapped
  // where the address space allows (`map`: tests read them with pread).
  static PackedObjects open(const std::string& objects_dir, bool map = true);

  struct Blob {
    // The object's size as its entry states it; none where no pack holds
    // the id or its entry does not read.
    std::optional<std::uint64_t> size;
    // The blob's bytes, where it is stored whole, is no larger than asked,
    // and inflates to the size stated.
    std::optional<std::string> bytes;
  };
  // The object `id` from the first pack holding it: its size, and its bytes
  // where it is a blob stored whole of at most `largest` bytes.
  Blob blob(const RawOid& id, std::uint64_t largest) const;

  std::size_t packs() const { return packs_.size(); }

 private:
  struct Pack {
    sys::MappedFile index;  // a version 2 index, checked at the open
    sys::MappedFile data;  // the whole pack, where it could be mapped
    sys::Fd pack;          // else the pack, read with pread
    std::uint64_t pack_size = 0;
    std::uint32_t count = 0;
  };
  static std::optional<Pack> open_pack(const std::string& index_path, const std::string& pack_path, bool map);
  // Where the entry of `id` starts in the pack; none where the pack has none.
  static std::optional<std::uint64_t> offset_of(const Pack& pack, const RawOid& id);
  static Blob entry(const Pack& pack, std::uint64_t offset, std::uint64_t largest);

  std::vector<Pack> packs_;
};

// What the leading bytes of a pack entry say: its type (1 to 4 for an object
// stored whole, 6 and 7 for deltas), the size stated in the entry's header
// (a delta's own size, for a delta), and where the compressed data starts.
struct PackEntryHeader {
  int type = 0;
  std::uint64_t size = 0;
  std::size_t data_at = 0;
};
inline constexpr int kPackBlob = 3;
std::optional<PackEntryHeader> parse_pack_entry_header(std::string_view head);

// The size of the object a pack entry holds: its own for a whole object,
// and for a delta its result's, inflated from the delta's first bytes. None
// where the bytes do not read as an entry, or end before the size does.
std::optional<std::uint64_t> pack_entry_size(std::string_view head);

}  // namespace git
