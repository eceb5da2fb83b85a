#include "resolver/cache/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "git/worktree.hpp"
#include "vrel_core/text.hpp"

namespace resolver::cache {

namespace {

using types::Error;

// Paths in messages appear in debug form: quoted, with escapes.
std::string debug_path(const std::string& path) { return vrel_core::text::quoted(path); }

// The operating system's text for an error number: "<description> (os error N)".
std::string os_text(int errnum) { return Error::io(errnum).message(); }

std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string s(6, ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// A new file that no other writer can share: exclusive creation, never
// through a symbolic link. Retried on a name clash.
Result<std::pair<int, std::string>> create_temp_in(const std::string& dir) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
    std::string path = dir + "/.tmp" + random_suffix();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(path)};
    err = errno;
  }
  return Error::git(fmt::format("create tempfile in {}: {}", debug_path(dir), os_text(err)));
}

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
  auto [fd, tmp] = TRY(create_temp_in(entry_dir));
  auto written = git::write_all(fd, payload);
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return Error::git(
        fmt::format("write cache tempfile: {} at path {}", os_text(written.error().os_code()), debug_path(tmp)));
  }
  if (::rename(tmp.c_str(), final_path.c_str()) == 0) return {};
  const int rename_err = errno;
  ::unlink(tmp.c_str());
  // A concurrent writer got there first; its entry is as good as ours.
  if (is_nonempty_regular_file(final_path)) return {};
  return Error::git(fmt::format("persist cache entry {}: {}", debug_path(final_path), os_text(rename_err)));
}

}  // namespace resolver::cache
