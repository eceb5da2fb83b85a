#pragma once
// Object ids: the raw 20 bytes, their hex text, and the blob id of bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <git2.h>

#include "types/error.hpp"

namespace git {

using RawOid = std::array<std::uint8_t, 20>;

// The id of the empty blob (e69de29b...).
inline constexpr RawOid EMPTY_BLOB_ID = {0xe6, 0x9d, 0xe2, 0x9b, 0xb2, 0xd1, 0xd6, 0x43, 0x4b, 0x8b,
                                         0x29, 0xae, 0x77, 0x5a, 0xd8, 0xc2, 0xe4, 0x8c, 0x53, 0x91};

std::string to_hex(const git_oid& oid);
std::string to_hex(const RawOid& oid);
RawOid to_raw(const git_oid& oid);
// The id spelled by exactly 40 hex digits (either case), as the library
// reads one; none for any other text.
std::optional<RawOid> raw_from_hex(std::string_view hex);

// A hash of an id for flat tables: ids are uniformly spread, so their
// first eight bytes serve.
inline std::size_t id_hash(const RawOid& id) {
  std::uint64_t v;
  std::memcpy(&v, id.data(), sizeof v);
  return static_cast<std::size_t>(v);
}

// The blob id `git hash-object` gives these bytes (no filters applied).
Result<RawOid> hash_blob(std::string_view bytes);

// The same id for content that is never held whole: its length first, then
// its bytes in pieces. The id is only that of `size` bytes taken in all.
class BlobHasher {
 public:
  explicit BlobHasher(std::uint64_t size);
  ~BlobHasher();
  BlobHasher(const BlobHasher&) = delete;
  BlobHasher& operator=(const BlobHasher&) = delete;

  void update(std::string_view bytes);
  // Errors: "hash-object: {} bytes taken of {}" when the length differs.
  Result<RawOid> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
  std::uint64_t taken_ = 0;
};

// The id of the `size` bytes `read` hands over in pieces; none where the
// read fails or gives another length.
std::optional<RawOid> hash_blob_in_pieces(
    std::uint64_t size, const std::function<bool(const std::function<void(std::string_view)>&)>& read);

}  // namespace git
