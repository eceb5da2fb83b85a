#pragma once
// The lock of one vrel file: ".{file}.lock" beside it, held exclusively by
// every command that changes the file (add, remove, why, move, delete), so
// that each read-modify-write sees the previous writer's result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "sys/lock.hpp"

namespace vrel::lock {

// ".{file}.lock" in the directory of `vrel_path`, shortened when the name of
// a long vrel file leaves no room for it.
std::string lock_path_for(std::string_view vrel_path);

// The held lock. Released exactly once, when its owner drops it, on every way
// out of the command: the lock file is removed, then the directories made to
// hold it are removed again while they are empty, so a command that failed
// before writing leaves no directory behind to block another name.
class VrelLock {
 public:
  VrelLock(VrelLock&& other) noexcept : lock_(std::move(other.lock_)), made_dirs_(std::move(other.made_dirs_)) {
    other.lock_.reset();
    other.made_dirs_.clear();
  }
  VrelLock& operator=(VrelLock&&) = delete;
  VrelLock(const VrelLock&) = delete;
  VrelLock& operator=(const VrelLock&) = delete;
  ~VrelLock();

  const std::string& lock_path() const { return lock_->path(); }

 private:
  friend Result<std::optional<VrelLock>> take_vrel_lock(const std::string& work, const std::string& vrel_path,
                                                        bool wait);
  VrelLock(sys::FileLock lock, std::vector<std::string> made) : lock_(std::move(lock)), made_dirs_(std::move(made)) {}
  std::optional<sys::FileLock> lock_;
  std::vector<std::string> made_dirs_;
};

// Blocks until the lock of the vrel `name` is held; "bare repository is not
// supported" without a work tree. An interrupted rename of the name, or of a
// leading part of it, is settled first, so that the command never acts on a
// vrel whose content lies set aside.
Result<VrelLock> lock_vrel_file(const git::Repository& repo, std::string_view root, std::string_view name);
// The lock of a vrel file path below the work tree `work`, whose missing
// directories are made (never through a symbolic link); nothing is settled.
Result<VrelLock> lock_vrel_path(const std::string& work, const std::string& vrel_path);
// The same without waiting: none while another holder has it.
Result<std::optional<VrelLock>> try_lock_vrel_path(const std::string& work, const std::string& vrel_path);

}  // namespace vrel::lock
