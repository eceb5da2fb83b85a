#include "sys/replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"

namespace sys {

namespace {

// The random part of a temporary file's name: kTagLength of these.
constexpr std::string_view kTagAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTagLength = 10;

std::string random_tag() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kTagAlphabet.size() - 1);
  std::string s(kTagLength, ' ');
  for (char& c : s) c = kTagAlphabet[pick(rng)];
  return s;
}

}  // namespace

Result<TempFile> TempFile::create_in(std::string_view dir) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string path = fmt::format("{}/.{}.tmp", dir, random_tag());
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    if (::flock(fd.get(), LOCK_EX) != 0) {
      err = errno;
      ::unlink(path.c_str());
      break;
    }
    // A sweeper that took the file for a dead writer's between our create
    // and our lock has removed it: try a fresh name.
    if (names_open_file(path, fd.get())) return TempFile(std::move(path), std::move(fd));
  }
  return os_error("create temporary file in", dir, err);
}

TempFile::~TempFile() {
  if (fd_ && !placed_) ::unlink(path_.c_str());
}

Result<void> TempFile::write(std::string_view bytes) {
  if (int e = write_all(fd_.get(), bytes)) return os_error("write", path_, e);
  return {};
}

Result<void> TempFile::place_as(const std::string& target, Durability durability) {
  if (durability == Durability::Flushed && ::fsync(fd_.get()) != 0) return os_error("flush", path_, errno);
  if (::rename(path_.c_str(), target.c_str()) != 0) return os_error("replace", target, errno);
  placed_ = true;
  // Closed only after the rename, so that the file is never seen unlocked
  // under its temporary name. A close error after fsync cannot lose data.
  fd_.reset();
  if (durability == Durability::Flushed) return fsync_dir(std::string(parent_of(target)));
  return {};
}

Result<void> replace_file(const std::string& path, std::string_view bytes, Durability durability) {
  TempFile temp = TRY(TempFile::create_in(parent_of(path)));
  TRY(temp.write(bytes));
  return temp.place_as(path, durability);
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() != 1 + kTagLength + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return false;
  return name.substr(1, kTagLength).find_first_not_of(kTagAlphabet) == std::string_view::npos;
}

}  // namespace sys
