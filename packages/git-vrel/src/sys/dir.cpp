/*
 * Wraps the POSIX directory calls and composes and parses the names of helper files. The calls
 * that touch the disk report failures with the path they concern, except `remove_empty_dirs`,
 * which just stops, and `names_open_file`, which answers false. `make_dirs_below` and
 * `remove_empty_dirs` form a pair: the list filled by the first is what the second undoes. The
 * path functions work on the text alone, and those that return views point into their arguments,
 * so the argument must outlive the result.
 */
#include "sys/dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "sys/error.hpp"
#include "sys/fd.hpp"
#include "vrel_core/fingerprint.hpp"

namespace sys {

namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

}  // namespace

Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_error("open directory", path, errno);
  // A successful `fdopendir` takes the descriptor over, and `closedir` will close it, so `fd` has
  // to let go of it below. On failure the descriptor still belongs to `fd`.
  DirHandle dir(::fdopendir(fd.get()));
  if (!dir) return os_error("open directory", path, errno);
  fd.release();  // the stream owns it now
  std::vector<DirEntry> out;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and only errno tells them apart. It
    // is cleared on each round because a failed `fstatat` below may have left ENOENT in it.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return os_error("read directory", path, errno);
      return out;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), EntryType::Other};
    switch (e->d_type) {
      case DT_DIR: entry.type = EntryType::Directory; break;
      case DT_REG: entry.type = EntryType::Regular; break;
      case DT_LNK: entry.type = EntryType::Symlink; break;
      case DT_UNKNOWN: {
        struct stat st;
        // The lookup is relative to the open stream, so it stays in the directory being listed
        // even if `path` is renamed meanwhile.
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // Gone since the listing: not an entry any more.
          if (errno == ENOENT) continue;
          return os_error("stat", fmt::format("{}/{}", path, name), errno);
        }
        entry.type = type_of_mode(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back(std::move(entry));
  }
}

Result<void> make_dirs_below(const std::string& base, std::string_view rel, std::vector<std::string>* created) {
  std::string dir = base;
  std::size_t begin = 0;
  while (begin < rel.size()) {
    std::size_t slash = rel.find('/', begin);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view component = rel.substr(begin, slash - begin);
    // Steps past the slash, or past the end after the last component, which ends the loop. Empty
    // components are skipped, so "a//b/" makes a and a/b.
    begin = slash + 1;
    if (component.empty() || component == ".") continue;
    dir += '/';
    dir += component;
    // Trying `mkdir` first, without a check beforehand, leaves no gap in which another process
    // could create the directory. One that already existed is not recorded, so undoing never
    // removes it.
    if (::mkdir(dir.c_str(), 0777) == 0) {
      if (created) created->push_back(dir);
      continue;
    }
    if (errno != EEXIST) return os_error("create directory", dir, errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return os_error("create directory", dir, errno);
    if (S_ISLNK(st.st_mode))
      return types::Error::io_message(fmt::format("`{}` is a symbolic link; refusing to write through it", dir),
                                      ELOOP);
    // ENOTDIR is passed explicitly because the `lstat` before succeeded and left no errno for this
    // case.
    if (!S_ISDIR(st.st_mode)) return os_error("create directory", dir, ENOTDIR);
  }
  return {};
}

void remove_empty_dirs(const std::vector<std::string>& dirs) {
  // The list runs from outer to inner, so once a directory stays, those around it are not empty
  // either and the loop can stop.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) return;
}

Result<void> fsync_dir(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_error("open directory", path, errno);
  // Some file systems cannot flush a directory; there is nothing more to do.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return os_error("flush directory", path, errno);
  return {};
}

std::string_view dirs_below(std::string_view base, std::string_view path) {
  // The character after `base` must be a slash, or "/wx/a/f" would count as below "/w". `base`
  // must therefore come without a trailing slash.
  if (path.size() <= base.size() || !path.starts_with(base) || path[base.size()] != '/') return {};
  path.remove_prefix(base.size() + 1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool names_open_file(const std::string& path, int fd) {
  // Device and inode together identify a file. A missing path or a symbolic link put in its place
  // gives false.
  struct stat held, on_disk;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &on_disk) == 0 && on_disk.st_dev == held.st_dev &&
         on_disk.st_ino == held.st_ino;
}

std::string_view parent_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/c" the slash itself is kept, since the parent is the root and not an empty path.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string helper_file_name(std::string_view prefix, std::string_view file, std::string_view suffix) {
  if (prefix.size() + file.size() + suffix.size() <= kNameMax) return fmt::format("{}{}{}", prefix, file, suffix);
  std::string hash = vrel_core::fingerprint::rk64_to_hex(vrel_core::fingerprint::rk64(file));
  // With prefix ".", suffix ".lock" and a 16-digit hash, 255 - 1 - 5 - 16 - 1 leaves 232 bytes of
  // `file`. Prefix and suffix must leave room for the hash and "~", as the subtraction is
  // unsigned.
  std::size_t head = kNameMax - prefix.size() - suffix.size() - hash.size() - 1;
  return fmt::format("{}{}~{}{}", prefix, file.substr(0, head), hash, suffix);
}

std::optional<std::string_view> helper_file_stem(std::string_view entry, std::string_view prefix,
                                                 std::string_view suffix) {
  // The length test also rejects an empty stem and keeps prefix and suffix from overlapping, so
  // the subtraction below cannot wrap.
  if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) || !entry.ends_with(suffix))
    return std::nullopt;
  std::string_view stem = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  constexpr std::size_t kHash = 16;
  // A shortened name is exactly kNameMax long and ends its stem in "~" and 16 lowercase hex
  // digits. Failing any of these, the stem is taken as the whole name.
  if (entry.size() == kNameMax && stem.size() > kHash + 1 && stem[stem.size() - kHash - 1] == '~' &&
      stem.substr(stem.size() - kHash).find_first_not_of("0123456789abcdef") == std::string_view::npos)
    return stem.substr(0, stem.size() - kHash - 1);
  return stem;
}

}  // namespace sys
