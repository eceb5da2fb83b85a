/*
 * Takes and releases the lock of one vrel file, together with the directories its lock file needs.
 * The waiting and non-waiting forms share take_vrel_lock, which hands the lock and the list of
 * made directories to a VrelLock, and its destructor undoes both.
 */
#include "vrel/lock.hpp"

#include <fmt/format.h>

#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "vrel/recovery.hpp"
#include "vrel/structural.hpp"

namespace vrel::lock {

std::string lock_path_for(std::string_view vrel_path) {
  return fmt::format("{}/{}", sys::parent_of(vrel_path),
                     sys::helper_file_name(".", sys::file_name_of(vrel_path), ".lock"));
}

VrelLock::~VrelLock() {
  // A moved-from lock is empty and has nothing left to undo.
  if (!lock_) return;
  // Goes first, since the lock file would keep its directory from being empty.
  lock_.reset();
  sys::remove_empty_dirs(made_dirs_);
}

Result<VrelLock> lock_vrel_file(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::string path = TRY(structural::vrel_file_path(repo, root, name));
  const std::string work = *repo.work_dir_path();
  recovery::recover_name(repo, root, name);
  VrelLock held = TRY(lock_vrel_path(work, path));
  recovery::sweep_beside(repo, root, path);
  return held;
}

Result<std::optional<VrelLock>> take_vrel_lock(const std::string& work, const std::string& vrel_path, bool wait) {
  std::string_view below = sys::dirs_below(work, vrel_path);
  // Declared outside the loop, so that directories recorded in an earlier attempt are still handed
  // on or removed.
  std::vector<std::string> made;
  for (int attempt = 0;; ++attempt) {
    TRY(sys::make_dirs_below(work, below, &made));
    const std::string lock_path = lock_path_for(vrel_path);
    auto held = [&]() -> Result<std::optional<sys::FileLock>> {
      if (!wait) return sys::try_lock_file(lock_path);
      return std::optional<sys::FileLock>(TRY(sys::lock_file(lock_path)));
    }();
    // Two layers: an error, or an empty optional when not waiting and another holder has the lock.
    if (held) {
      if (!*held) {
        sys::remove_empty_dirs(made);
        return std::optional<VrelLock>();
      }
      return std::optional<VrelLock>(VrelLock(std::move(**held), std::move(made)));
    }
    // The previous holder removed the directory it had made, between our
    // making sure of it and our open: make it again.
    if (sys::is_not_found(held.error()) && attempt < 100) continue;
    sys::remove_empty_dirs(made);
    return std::move(held).error();
  }
}

Result<VrelLock> lock_vrel_path(const std::string& work, const std::string& vrel_path) {
  // The dereference holds because a waiting call returns either an error or a lock.
  return std::move(*TRY(take_vrel_lock(work, vrel_path, true)));
}

Result<std::optional<VrelLock>> try_lock_vrel_path(const std::string& work, const std::string& vrel_path) {
  return take_vrel_lock(work, vrel_path, false);
}

}  // namespace vrel::lock
