#pragma once
// The drift-attribution cache handle: an in-memory map that lives with one
// resolve session, over one small file per answer under
// "<common Git dir>/vrel/cache/v1" that outlives the process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.hpp"
#include "vrel_core/blake3.hpp"

namespace git {
class Repository;
}

namespace resolver::cache {

// The namespace of an entry: part of its in-memory key and of its path.
enum class Kind : std::uint8_t { DriftLocus = 1 };
// The directory name of a kind's entries ("drift_locus").
std::string_view kind_dir(Kind kind);

// A cache key: its canonical encoding is hashed into the entry digest.
class CacheKey {
 public:
  virtual ~CacheKey() = default;
  // Appends the key's canonical bytes to `out`.
  virtual void canonical_bytes(std::string& out) const = 0;
};

// The question drift attribution asks about one anchor. Texts are encoded
// with a big-endian 64-bit length in front, after the tag "gv.v1.drift_locus".
struct DriftLocusKey final : CacheKey {
  std::string anchor_sha;
  std::string path;
  std::string blob;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint8_t copy_detection = 0;
  std::uint64_t rename_budget = 0;
  void canonical_bytes(std::string& out) const override;
};

// A stored drift-attribution answer: kind 1 changed at, 2 orphaned at, 3 no
// locus; the commit as 40 hex digits (forty "0" for no locus).
struct EncodedDriftLocus {
  std::uint8_t kind = 3;
  std::string commit;
  bool operator==(const EncodedDriftLocus&) const = default;
};

// BLAKE3 of the key's canonical bytes.
vrel_core::blake3::Digest entry_digest(const CacheKey& key);
// "<dir>/<kind dir>/<first two hex digits>/<other 62>".
std::string entry_path(const std::string& dir, Kind kind, const vrel_core::blake3::Digest& digest);

// An entry file's bytes: a leading 0, the commit list, then the answer.
std::string serialize_payload(std::string_view anchor_sha, const EncodedDriftLocus& locus);
// The answer of an entry file, or none when the bytes are not such a record
// (cut short, a text not UTF-8, a leading byte other than 0). The commit list
// is read past, and bytes after the record are not looked at.
std::optional<EncodedDriftLocus> deserialize_payload(std::string_view bytes);

class Cache {
 public:
  // GIT_VREL_CACHE exactly "0" gives a disabled cache and touches nothing;
  // otherwise the cache directory is created (with its parents).
  static Result<Cache> open(const git::Repository& repo);
  // The same rule over a given setting (nullopt: unset) and common Git directory.
  static Result<Cache> open_with(const std::string& common_dir, std::optional<std::string_view> setting);
  // No directory, an empty map, every lookup computes.
  static Cache disabled();

  // The entry writer: writes `payload` to a new temporary file in `entry_dir`
  // and renames it over `final_path`. Another writer's non-empty entry already
  // at `final_path` when the rename fails counts as success.
  static Result<void> get_or_insert_with_outcome(const std::string& entry_dir, std::string_view payload,
                                                 const std::string& final_path);

  using Compute = std::function<Result<EncodedDriftLocus>()>;
  // The answer for `key`: from memory, else from its entry file, else from
  // `compute`, which is then written to the entry file and kept in memory.
  // Disabled: `compute` alone. A computation's error is passed on unchanged;
  // the cache's own failures are Git errors and leave the memory as it was.
  Result<EncodedDriftLocus> get_or_insert_with(Kind kind, const DriftLocusKey& key, const Compute& compute);

  bool enabled() const { return enabled_; }
  // Empty when disabled.
  const std::string& dir() const { return dir_; }
  std::size_t memory_entries() const;

 private:
  // In-memory layer: (kind byte + 32-byte digest) -> payload bytes. Boxed so
  // that the handle can move while the mutex stays put. The lock is held for
  // one lookup or one insertion, never across file I/O or a computation.
  struct Memory {
    mutable std::mutex lock;
    std::map<std::string, std::shared_ptr<const std::string>> entries;
  };

  std::shared_ptr<const std::string> remembered(const std::string& memory_key) const;
  void remember(std::string memory_key, std::string payload);

  Cache(std::string dir, bool enabled) : dir_(std::move(dir)), enabled_(enabled) {}

  std::string dir_;
  bool enabled_ = false;
  std::unique_ptr<Memory> memory_ = std::make_unique<Memory>();
};

}  // namespace resolver::cache
