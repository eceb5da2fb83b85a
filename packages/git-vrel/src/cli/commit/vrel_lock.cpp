#include "cli/commit/vrel_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "git/worktree.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_core/utf8.hpp"

namespace cli::commit {

namespace {

using vrel_core::vrel_file::VrelFile;

struct SplitPath {
  std::string dir;
  std::string file;
};

SplitPath split_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string lock_path_for(const std::string& vrel_path) {
  auto [dir, file] = split_path(vrel_path);
  return dir + "/." + file + ".lock";
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Makes every directory of `rel` below `base`, 0777 before the umask. An
// existing entry must be a real directory: a symbolic link among them could
// point the write anywhere.
Result<void> make_dirs_below(const std::string& base, std::string_view rel) {
  std::string dir = base;
  std::size_t begin = 0;
  while (begin < rel.size()) {
    std::size_t slash = rel.find('/', begin);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view component = rel.substr(begin, slash - begin);
    begin = slash + 1;
    if (component.empty() || component == ".") continue;
    dir += '/';
    dir += component;
    if (::mkdir(dir.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) return types::Error::io(errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return types::Error::io(errno);
    if (S_ISLNK(st.st_mode))
      return types::Error::io_message(fmt::format("`{}` is a symbolic link; refusing to write through it", dir));
    if (!S_ISDIR(st.st_mode)) return types::Error::io(ENOTDIR);
  }
  return {};
}

// The directories of `path` relative to `base`, when `path` lies below it.
std::string_view dirs_below(const std::string& base, const std::string& path) {
  std::string_view p = path;
  if (!p.starts_with(base) || p.size() <= base.size() || p[base.size()] != '/') return {};
  p.remove_prefix(base.size() + 1);
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return types::Error::io(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A fresh ".{file}.{pid}-{n}.tmp" beside the target, made exclusively.
Result<std::pair<std::string, int>> create_temp_beside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  auto [dir, file] = split_path(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = fmt::format("{}/.{}.{}-{}.tmp", dir, file, ::getpid(), counter.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{tmp, fd};
    if (errno != EEXIST) return types::Error::io(errno);
  }
  return types::Error::io(EEXIST);
}

Result<void> fsync_dir(const std::string& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) return types::Error::io(errno);
  if (::fsync(d.fd) != 0 && errno != EINVAL) return types::Error::io(errno);
  return {};
}

Result<std::string> work_dir_of(const git::Repository& repo) {
  auto work = repo.work_dir_path();
  if (!work) return types::Error::io_message("bare repository is not supported");
  return *work;
}

}  // namespace

Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::string work = TRY(work_dir_of(repo));
  return fmt::format("{}/{}/{}", work, root, name);
}

VrelLock::~VrelLock() {
  if (fd_ < 0) return;
  // Removing first, then closing: a waiter granted the lock on the removed
  // file sees that it is gone and takes the lock again on a fresh one.
  ::unlink(lock_path_.c_str());
  ::close(fd_);
}

Result<VrelLock> lock_vrel_file(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::string work = TRY(work_dir_of(repo));
  std::string path = TRY(vrel_file_path(repo, root, name));
  TRY(make_dirs_below(work, dirs_below(work, path)));
  return lock_vrel_path(path);
}

Result<VrelLock> lock_vrel_path(const std::string& vrel_path) {
  std::string lock_path = lock_path_for(vrel_path);
  while (true) {
    // No O_TRUNC: the file may be a lock another process holds. O_NOFOLLOW: a
    // planted symbolic link must not make us create or touch a file elsewhere.
    Fd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.fd < 0)
      return types::Error::io(errno).context(fmt::format("failed to create lock file `{}`", lock_path));
    if (::flock(fd.fd, LOCK_EX) != 0)
      return types::Error::io(errno).context(fmt::format("failed to acquire exclusive lock on `{}`", lock_path));
    struct stat held, on_disk;
    if (::fstat(fd.fd, &held) != 0)
      return types::Error::io(errno).context(fmt::format("failed to acquire exclusive lock on `{}`", lock_path));
    if (::lstat(lock_path.c_str(), &on_disk) == 0 && on_disk.st_dev == held.st_dev &&
        on_disk.st_ino == held.st_ino)
      return VrelLock(lock_path, fd.release());
    // The previous holder removed this file on release; whoever locks the
    // file now at the path excludes us there, so start over.
  }
}

Result<VrelFile> read_worktree_vrel(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::string path = TRY(vrel_file_path(repo, root, name));
  return read_vrel_path(path, name);
}

Result<VrelFile> read_vrel_path(const std::string& vrel_path, std::string_view name) {
  Fd fd(::open(vrel_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    // Only a file that is not there is an empty vrel: anything else must not
    // end in the file being overwritten as if it were empty.
    if (errno == ENOENT) return VrelFile{};
    if (errno == ELOOP)
      return types::Error::io_message(
          fmt::format("vrel file `{}` is a symbolic link; refusing to follow it", vrel_path));
    return types::Error::io(errno);
  }
  std::string text = TRY(read_all(fd.fd));
  if (!vrel_core::utf8::is_valid(text)) return types::Error::io_message("stream did not contain valid UTF-8");
  auto parsed = VrelFile::parse(text);
  if (!parsed) return types::from_core_error(parsed.error(), name);
  return std::move(*parsed);
}

Result<void> rewrite_file_atomically(const std::string& base, const std::string& path, std::string_view text) {
  TRY(make_dirs_below(base, dirs_below(base, path)));
  return replace_file_atomically(path, text);
}

Result<std::string> read_text_file(const std::string& path) {
  std::string text = TRY(git::read_file(path));
  if (!vrel_core::utf8::is_valid(text)) return types::Error::io_message("stream did not contain valid UTF-8");
  return text;
}

Result<void> replace_file_atomically(const std::string& path, std::string_view text) {
  auto [tmp, raw_fd] = TRY(create_temp_beside(path));
  Fd fd(raw_fd);
  auto written = [&]() -> Result<void> {
    TRY(git::write_all(fd.fd, text));
    if (::fsync(fd.fd) != 0) return types::Error::io(errno);
    if (::close(fd.release()) != 0) return types::Error::io(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return types::Error::io(errno);
    return {};
  }();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  return fsync_dir(split_path(path).dir);
}

std::string addr_from_extent(std::string_view path, const vrel_core::AnchorExtent& extent) {
  if (vrel_core::is_whole_file(extent)) return std::string(path);
  const auto& r = std::get<vrel_core::LineRange>(extent);
  return fmt::format("{}#L{}-L{}", path, r.start, r.end);
}

}  // namespace cli::commit
