#include "vrel/lock.hpp"

#include <fmt/format.h>

#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "vrel/structural.hpp"

namespace vrel::lock {

std::string lock_path_for(std::string_view vrel_path) {
  return fmt::format("{}/.{}.lock", sys::parent_of(vrel_path), sys::file_name_of(vrel_path));
}

VrelLock::~VrelLock() {
  if (!lock_) return;
  lock_.reset();
  sys::remove_empty_dirs(made_dirs_);
}

Result<VrelLock> lock_vrel_file(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::string path = TRY(structural::vrel_file_path(repo, root, name));
  return lock_vrel_path(*repo.work_dir_path(), path);
}

Result<VrelLock> lock_vrel_path(const std::string& work, const std::string& vrel_path) {
  std::string_view dirs = sys::parent_of(vrel_path);
  std::string_view below = dirs.size() > work.size() && dirs.starts_with(work) && dirs[work.size()] == '/'
                               ? dirs.substr(work.size() + 1)
                               : std::string_view();
  std::vector<std::string> made;
  for (int attempt = 0;; ++attempt) {
    TRY(sys::make_dirs_below(work, below, &made));
    auto held = sys::lock_file(lock_path_for(vrel_path));
    if (held) return VrelLock(std::move(*held), std::move(made));
    // The previous holder removed the directory it had made, between our
    // making sure of it and our open: make it again.
    if (sys::is_not_found(held.error()) && attempt < 100) continue;
    sys::remove_empty_dirs(made);
    return std::move(held).error();
  }
}

}  // namespace vrel::lock
