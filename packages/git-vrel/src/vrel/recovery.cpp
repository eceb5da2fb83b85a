#include "vrel/recovery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "sys/dir.hpp"
#include "sys/file.hpp"
#include "sys/lock.hpp"
#include "vrel/lock.hpp"
#include "vrel_core/validation.hpp"
#include "vrel_core/vrel_file.hpp"

namespace vrel::recovery {

namespace {

using Outcome = Recovered::Outcome;

bool is_regular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a rename writes at its target: the canonical form of the old file.
std::optional<std::string> moved_form(const std::string& aside) {
  auto bytes = sys::read_file(aside, sys::Follow::No);
  if (!bytes) return std::nullopt;
  auto parsed = vrel_core::vrel_file::VrelFile::parse(*bytes);
  if (!parsed) return std::nullopt;
  return parsed->serialize();
}

// Removes one lock or temporary file (`rel`, relative to the work tree)
// that a walk which began at `began` met, if a writer that died left it.
bool remove_leftover(const std::string& work, const std::string& rel, const timespec& began,
                     const vrel_file_reader::RootIndex& index) {
  if (index.may_track(rel)) return false;
  return sys::remove_if_abandoned(work + "/" + rel, began);
}

struct Settling {
  const git::Repository& repo;
  const std::string& work;
  std::string_view root;
  std::string name;   // the vrel set aside
  std::string path;   // its work-tree file path
  std::string aside;  // the set-aside file

  std::string rel(const std::string& p) const { return p.substr(work.size() + 1); }
  Recovered outcome(Outcome o, std::string target = {}, std::string taken = {}) const {
    return {o, name, std::move(target), rel(aside), std::move(taken)};
  }

  std::optional<Recovered> put_back() const {
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
    (void)sys::fsync_dir(std::string(sys::parent_of(path)));
    return outcome(Outcome::PutBack);
  }

  // The old path is a directory now: the rename made it. If the target was
  // written, the copy set aside is no longer needed; if nothing was written,
  // the directory goes and the file comes back.
  std::optional<Recovered> from_directory() const {
    auto walk = vrel_file_reader::walk_storage(path);
    if (!walk) return std::nullopt;
    if (walk->names.empty()) {
      if (!walk->abandonable.empty()) {
        auto index = vrel_file_reader::RootIndex::load(repo, root);
        for (const auto& left : walk->abandonable)
          if (!remove_leftover(work, rel(path) + "/" + left, walk->began, index))
            return std::nullopt;  // a writer is at work there, or it is not ours to remove
      }
      for (auto it = walk->dirs.rbegin(); it != walk->dirs.rend(); ++it) ::rmdir((path + "/" + *it).c_str());
      if (::rmdir(path.c_str()) != 0) return std::nullopt;
      return put_back();
    }
    auto expected = moved_form(aside);
    for (const auto& n : walk->names) {
      auto bytes = sys::read_file(path + "/" + n, sys::Follow::No);
      if (expected && bytes && *bytes == *expected) {
        if (::unlink(aside.c_str()) != 0) return std::nullopt;
        return outcome(Outcome::Finished, name + "/" + n);
      }
    }
    return outcome(Outcome::Stuck, {}, rel(path));
  }

  // Under the old name's lock, which the rename held throughout: a rename in
  // progress is never touched.
  std::optional<Recovered> run(bool wait) const {
    std::optional<vrel::lock::VrelLock> held;
    if (wait) {
      auto l = vrel::lock::lock_vrel_path(work, path);
      if (!l) return std::nullopt;
      held.emplace(std::move(*l));
    } else {
      auto l = vrel::lock::try_lock_vrel_path(work, path);
      if (!l || !*l) return std::nullopt;
      held.emplace(std::move(**l));
    }
    // Only a regular file is a vrel set aside; anything else under such a
    // name is not ours to move.
    if (!is_regular(aside)) return std::nullopt;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? put_back() : std::nullopt;
    if (S_ISDIR(st.st_mode)) return from_directory();
    return outcome(Outcome::Stuck, {}, rel(path));
  }
};

Settling settling_for(const git::Repository& repo, const std::string& work, std::string_view root, std::string name,
                      std::string aside_name) {
  std::string path = fmt::format("{}/{}/{}", work, root, name);
  std::string aside = fmt::format("{}/{}", sys::parent_of(path), aside_name);
  return Settling{repo, work, root, std::move(name), std::move(path), std::move(aside)};
}

}  // namespace

std::string Recovered::message() const {
  switch (outcome) {
    case Outcome::PutBack:
      return fmt::format("put back vrel `{}` from `{}`, where an interrupted move had set it aside", name, aside);
    case Outcome::Finished:
      return fmt::format("finished an interrupted move of vrel `{}` to `{}`: removed `{}`", name, target, aside);
    case Outcome::Stuck:
      return fmt::format(
          "`{}` holds vrel `{}`, set aside by an interrupted move, but `{}` is taken now: move it back or "
          "remove it by hand",
          aside, name, taken);
  }
  return {};
}

std::vector<Recovered> recover_name(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::vector<Recovered> out;
  auto work_dir = repo.work_dir_path();
  // Only a valid name is joined to the root: nothing outside it is touched.
  if (!work_dir || !vrel_core::validation::validate_vrel_name_shape(name)) return out;
  const std::string& work = *work_dir;
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = name.find('/', end + 1);
    std::string_view part = name.substr(0, end);
    auto s = settling_for(repo, work, root, std::string(part),
                          vrel_file_reader::set_aside_name(sys::file_name_of(part)));
    if (!is_regular(s.aside)) continue;
    if (auto r = s.run(true)) out.push_back(std::move(*r));
  }
  return out;
}

std::vector<Recovered> settle(const git::Repository& repo, std::string_view root,
                              const vrel_file_reader::StorageWalk& met, const vrel_file_reader::RootIndex& index) {
  std::vector<Recovered> out;
  auto work_dir = repo.work_dir_path();
  if (!work_dir) return out;
  const std::string& work = *work_dir;
  for (const auto& left : met.abandonable) remove_leftover(work, fmt::format("{}/{}", root, left), met.began, index);
  for (const auto& rel : met.set_aside) {
    auto owner = vrel_file_reader::set_aside_owner(sys::file_name_of(rel));
    std::string_view dir = rel.find('/') == std::string::npos ? std::string_view() : sys::parent_of(rel);
    std::string name = dir.empty() ? *owner : fmt::format("{}/{}", dir, *owner);
    if (!vrel_core::validation::validate_vrel_name_shape(name)) continue;  // not a vrel of ours
    auto s = settling_for(repo, work, root, std::move(name), std::string(sys::file_name_of(rel)));
    if (auto r = s.run(false)) out.push_back(std::move(*r));
  }
  return out;
}

Result<std::vector<Recovered>> recover_root(const git::Repository& repo, std::string_view root) {
  auto work = repo.work_dir_path();
  if (!work) return std::vector<Recovered>();
  auto walk = TRY(vrel_file_reader::walk_storage(fmt::format("{}/{}", *work, root)));
  if (!walk.has_leftovers()) return std::vector<Recovered>();
  return settle(repo, root, walk, vrel_file_reader::RootIndex::load(repo, root));
}

void sweep_beside(const git::Repository& repo, std::string_view root, const std::string& vrel_path) {
  auto work = repo.work_dir_path();
  if (!work || !vrel_path.starts_with(*work + "/")) return;
  const std::string dir(sys::parent_of(vrel_path));
  const timespec began = sys::file_clock_now(dir);
  auto entries = sys::list_dir(dir);
  if (!entries) return;
  std::vector<std::string> left;
  for (const auto& e : *entries)
    if (e.type == sys::EntryType::Regular &&
        vrel_file_reader::classify_hidden(e.name) == vrel_file_reader::HiddenEntry::LockOrTemporary)
      left.push_back(e.name);
  if (left.empty()) return;
  const std::string rel_dir = dir.substr(work->size() + 1);
  auto index = vrel_file_reader::RootIndex::load(repo, root);
  for (const auto& name : left) remove_leftover(*work, rel_dir + "/" + name, began, index);
}

}  // namespace vrel::recovery
