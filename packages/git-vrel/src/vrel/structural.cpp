#include "vrel/structural.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "git/worktree.hpp"
#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"
#include "sys/replace.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel/lock.hpp"
#include "vrel/recovery.hpp"
#include "vrel_core/validation.hpp"
#include "vrel_file_reader.hpp"

namespace vrel::structural {

namespace {

using vrel::lock::VrelLock;

std::string os_text(int err) { return types::Error::io(err).message(); }

Result<void> validated(std::string_view name) {
  if (auto v = vrel_core::validation::validate_vrel_name(name); !v.ok()) return types::from_core_error(v.error(), name);
  return {};
}

bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<vrel_core::vrel_file::VrelFile> read_existing(const git::Repository& repo, std::string_view name,
                                                     std::string_view root) {
  auto file = TRY(vrel_file_reader::VrelFileReader(repo, root).read_effective(name));
  if (!file) return types::Error::vrel_not_found(std::string(name));
  return std::move(*file);
}

// The new name must be free, under its lock as before it.
Result<void> check_free(const git::Repository& repo, std::string_view name, std::string_view root) {
  if (TRY(vrel_file_reader::VrelFileReader(repo, root).read_effective(name)))
    return types::Error::vrel_already_exists(std::string(name));
  return {};
}

Result<void> write_new_file(const std::string& new_path, std::string_view text) {
  if (auto r = sys::replace_file(new_path, text); !r.ok())
    return types::Error::git(fmt::format("write `{}`: {}", new_path, r.error().chain()));
  return {};
}

// Holds the locks of a rename; released innermost first, then the
// directories made for the new name go again while they are empty.
struct RenameScope {
  std::vector<std::string> made;
  std::vector<VrelLock> locks;
  ~RenameScope() {
    while (!locks.empty()) locks.pop_back();
    sys::remove_empty_dirs(made);
  }
};

Result<void> make_parent(const std::string& work, const std::string& path, std::vector<std::string>& made) {
  if (auto r = sys::make_dirs_below(work, sys::dirs_below(work, path), &made); !r.ok())
    return types::Error::git(fmt::format("create `{}`: {}", sys::parent_of(path), r.error().chain()));
  return {};
}

// billing -> billing/payments: the old file must give way to a directory of
// its name. It is set aside under a hidden name (never over an existing one)
// until the new file is written, and put back if anything fails on the way.
// A process killed in between leaves the set-aside file for the next command
// to settle.
Result<void> rename_nested(const git::Repository& repo, std::string_view new_name, std::string_view root,
                           const std::string& work, const std::string& old_path, const std::string& new_path,
                           std::string_view text) {
  std::string aside = fmt::format("{}/{}", sys::parent_of(old_path),
                                  vrel_file_reader::set_aside_name(sys::file_name_of(old_path)));
  if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0)
    return types::Error::git(fmt::format("remove `{}`: {}", old_path, os_text(errno)));
  std::vector<std::string> made;
  std::optional<VrelLock> new_lock;
  auto restore = [&](types::Error e) -> types::Error {
    new_lock.reset();
    sys::remove_empty_dirs(made);
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, old_path.c_str(), RENAME_NOREPLACE) != 0)
      return std::move(e).context(fmt::format("the vrel is kept in `{}`", aside));
    return e;
  };
  if (auto r = make_parent(work, new_path, made); !r) return restore(std::move(r).error());
  auto l = vrel::lock::lock_vrel_path(work, new_path);
  if (!l) return restore(std::move(l).error());
  new_lock.emplace(std::move(*l));
  recovery::sweep_beside(repo, root, new_path);
  if (auto r = check_free(repo, new_name, root); !r) return restore(std::move(r).error());
  if (auto r = write_new_file(new_path, text); !r) return restore(std::move(r).error());
  if (::unlink(aside.c_str()) != 0) return types::Error::git(fmt::format("remove `{}`: {}", aside, os_text(errno)));
  return {};
}

// a -> b/c: the file itself is renamed, so that at every moment the vrel is
// at exactly one of its names (writing the new file and then removing the
// old one leaves both to a process killed in between). A file not in the
// canonical form is first rewritten in place. A vrel only in the index or
// HEAD is written.
Result<void> rename_plain(const std::string& old_path, const std::string& new_path, std::string_view text) {
  struct stat st;
  if (::lstat(old_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto current = sys::read_file(old_path, sys::Follow::No);
    if (!current.ok() || *current != text) TRY(write_new_file(old_path, text));
    if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0) {
      TRY(sys::fsync_dir(std::string(sys::parent_of(new_path))));
      if (sys::parent_of(new_path) == sys::parent_of(old_path)) return {};
      return sys::fsync_dir(std::string(sys::parent_of(old_path)));
    }
    // Another file system below the root, or a leftover at the new name:
    // written anew, as below.
    if (errno != EXDEV && errno != EEXIST)
      return types::Error::git(fmt::format("rename `{}` to `{}`: {}", old_path, new_path, os_text(errno)));
  }
  TRY(write_new_file(new_path, text));
  if (exists_no_follow(old_path) && ::unlink(old_path.c_str()) != 0)
    return types::Error::git(fmt::format("remove `{}`: {}", old_path, os_text(errno)));
  return {};
}

}  // namespace

Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name) {
  return fmt::format("{}/{}/{}", TRY(git::work_dir_for_writing(repo)), root, name);
}

Result<void> ensure_vrel_dir(const std::string& work_dir, std::string_view root) {
  TRY(sys::make_dirs_below(work_dir, root));
  std::string attributes = fmt::format("{}/{}/.gitattributes", work_dir, root);
  // Missing, unreadable, a symbolic link or not a regular file (a FIFO is
  // never waited on): rewritten like any other content.
  auto current = sys::read_file(attributes, sys::Follow::No);
  if (current.ok() && *current == kRootAttributes) return {};
  return sys::replace_file(attributes, kRootAttributes);
}

Result<void> delete_vrel_in(const git::Repository& repo, std::string_view name, std::string_view root) {
  TRY(validated(name));
  std::string path = TRY(vrel_file_path(repo, root, name));
  const std::string work = *repo.work_dir_path();
  recovery::recover_name(repo, root, name);
  TRY(read_existing(repo, name, root));
  // Under the lock an add that reported success is never undone by us, nor
  // does an add in progress write the deleted vrel back.
  VrelLock lock = TRY(vrel::lock::lock_vrel_path(work, path));
  recovery::sweep_beside(repo, root, path);
  TRY(read_existing(repo, name, root));
  if (!exists_no_follow(path)) return {};
  if (::unlink(path.c_str()) != 0)
    return types::Error::git(fmt::format("remove vrel file `{}`: {}", path, os_text(errno)));
  return {};
}

Result<void> rename_vrel_in(const git::Repository& repo, std::string_view old_name, std::string_view new_name,
                            std::string_view root) {
  TRY(validated(new_name));
  TRY(validated(old_name));
  std::string old_path = TRY(vrel_file_path(repo, root, old_name));
  std::string new_path = TRY(vrel_file_path(repo, root, new_name));
  const std::string work = *repo.work_dir_path();
  recovery::recover_name(repo, root, old_name);
  recovery::recover_name(repo, root, new_name);
  TRY(read_existing(repo, old_name, root));
  TRY(check_free(repo, new_name, root));
  TRY(ensure_vrel_dir(work, root));
  bool nested = new_name.size() > old_name.size() && new_name.starts_with(old_name) && new_name[old_name.size()] == '/';
  // Both names are locked, in byte order of the names, so that two renames
  // never wait for each other. A nested target lies below the old file's
  // place: it can only be locked once the old file has made way.
  RenameScope scope;
  if (!nested) TRY(make_parent(work, new_path, scope.made));
  std::vector<std::string> to_lock{old_path};
  if (!nested) to_lock.push_back(new_path);
  std::sort(to_lock.begin(), to_lock.end());
  for (const auto& path : to_lock) scope.locks.push_back(TRY(vrel::lock::lock_vrel_path(work, path)));
  for (const auto& path : to_lock) recovery::sweep_beside(repo, root, path);
  // What was checked before the locks may have changed while we waited.
  auto old_file = TRY(read_existing(repo, old_name, root));
  TRY(check_free(repo, new_name, root));
  std::string text = old_file.serialize();
  if (nested) return rename_nested(repo, new_name, root, work, old_path, new_path, text);
  return rename_plain(old_path, new_path, text);
}

}  // namespace vrel::structural
