#include "resolver/cache/cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "sys/replace.hpp"

namespace resolver::cache {

namespace {

using types::Error;

// Paths in messages appear in debug form: quoted, with escapes.
std::string debug_path(const std::string& path) { return resolver::engine::anchor::quoted(path); }

// The operating system's text for an error number: "<description> (os error N)".
std::string os_text(int errnum) { return Error::io(errnum).message(); }

bool is_nonempty_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

Result<Cache> Cache::open(const git::Repository& repo) {
  const char* value = std::getenv("GIT_VREL_CACHE");
  return open_with(repo.common_dir(), value ? std::optional<std::string_view>(value) : std::nullopt);
}

Result<Cache> Cache::open_with(const std::string& common_dir, std::optional<std::string_view> setting) {
  if (setting && *setting == "0") return disabled();
  std::string dir = (std::filesystem::path(common_dir) / "vrel" / "cache" / "v1").string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::git(fmt::format("create cache dir {}: {}", debug_path(dir), os_text(ec.value())));
  return Cache(std::move(dir), true);
}

Cache Cache::disabled() { return Cache({}, false); }

std::size_t Cache::memory_entries() const {
  std::lock_guard<std::mutex> g(memory_->lock);
  return memory_->entries.size();
}

Result<void> Cache::get_or_insert_with_outcome(const std::string& entry_dir, std::string_view payload,
                                               const std::string& final_path) {
  auto temp = sys::TempFile::create_in(entry_dir);
  if (!temp)
    return Error::git(fmt::format("create tempfile in {}: {}", debug_path(entry_dir), os_text(temp.error().os_code())));
  if (auto written = temp->write(payload); !written)
    return Error::git(fmt::format("write cache tempfile: {} at path {}", os_text(written.error().os_code()),
                                  debug_path(temp->path())));
  // An entry lost to a crash is only computed again: no flush is paid for.
  auto placed = temp->place_as(final_path, sys::Durability::Unflushed);
  if (placed) return {};
  // A concurrent writer got there first; its entry is as good as ours.
  if (is_nonempty_regular_file(final_path)) return {};
  return Error::git(fmt::format("persist cache entry {}: {}", debug_path(final_path), os_text(placed.error().os_code())));
}

}  // namespace resolver::cache
