#pragma once
// The drift-attribution cache handle: an in-memory map that lives with one
// resolve session, over one small file per answer under
// "<common Git dir>/vrel/cache/v1" that outlives the process.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::cache {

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

  bool enabled() const { return enabled_; }
  // Empty when disabled.
  const std::string& dir() const { return dir_; }
  std::size_t memory_entries() const;

 private:
  // In-memory layer: (kind byte + 32-byte digest) -> payload bytes. Boxed so
  // that the handle can move while the mutex stays put.
  struct Memory {
    mutable std::mutex lock;
    std::map<std::string, std::shared_ptr<const std::string>> entries;
  };

  Cache(std::string dir, bool enabled) : dir_(std::move(dir)), enabled_(enabled) {}

  std::string dir_;
  bool enabled_ = false;
  std::unique_ptr<Memory> memory_ = std::make_unique<Memory>();
};

}  // namespace resolver::cache
