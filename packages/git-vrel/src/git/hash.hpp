#pragma once
// Object ids: the raw 20 bytes, their hex text, and the blob id of bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <git2.h>

#include "types/error.hpp"

namespace git {

using RawOid = std::array<std::uint8_t, 20>;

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

}  // namespace git
