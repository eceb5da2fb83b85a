#include "vrel/structural.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "git/worktree.hpp"
#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"
#include "sys/replace.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_core/validation.hpp"
#include "vrel_file_reader.hpp"

namespace vrel::structural {

namespace {

std::string os_text(int err) { return types::Error::io(err).message(); }

Result<void> validated(std::string_view name) {
  if (auto v = vrel_core::validation::validate_vrel_name(name); !v.ok()) return types::from_core_error(v.error(), name);
  return {};
}

bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}


// A hidden name beside `path` for keeping the old file while its place is
// rebuilt; listings skip dot names.
std::string aside_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::random_device rd;
  return fmt::format("{}/.{}.moving-{}-{:08x}", path.substr(0, slash), path.substr(slash + 1), ::getpid(), rd());
}

Result<vrel_core::vrel_file::VrelFile> read_existing(const git::Repository& repo, std::string_view name,
                                                     std::string_view root) {
  auto file = TRY(vrel_file_reader::VrelFileReader(repo, root).read_effective(name));
  if (!file) return types::Error::vrel_not_found(std::string(name));
  return std::move(*file);
}

// The directories of `path` relative to the work tree `work`.
std::string_view dirs_below(const std::string& work, const std::string& path) {
  std::string_view parent = sys::parent_of(path);
  return parent.size() > work.size() ? parent.substr(work.size() + 1) : std::string_view();
}

Result<void> write_new_file(const std::string& new_path, std::string_view text) {
  if (auto r = sys::replace_file(new_path, text); !r.ok())
    return types::Error::git(fmt::format("write `{}`: {}", new_path, r.error().chain()));
  return {};
}

// billing -> billing/payments: the old file must give way to a directory of
// its name. It is moved aside, not removed, until the new file is written,
// and put back if anything fails on the way.
Result<void> rename_nested(const std::string& work, const std::string& old_path, const std::string& new_path,
                           std::string_view text) {
  std::string aside = aside_name(old_path);
  if (::rename(old_path.c_str(), aside.c_str()) != 0)
    return types::Error::git(fmt::format("remove `{}`: {}", old_path, os_text(errno)));
  std::vector<std::string> created;
  auto restore = [&] {
    sys::remove_empty_dirs(created);
    ::rename(aside.c_str(), old_path.c_str());
  };
  if (auto r = sys::make_dirs_below(work, dirs_below(work, new_path), &created); !r.ok()) {
    restore();
    return types::Error::git(fmt::format("create `{}`: {}", sys::parent_of(new_path), r.error().chain()));
  }
  if (auto r = write_new_file(new_path, text); !r.ok()) {
    restore();
    return r;
  }
  if (::unlink(aside.c_str()) != 0) return types::Error::git(fmt::format("remove `{}`: {}", aside, os_text(errno)));
  return {};
}

}  // namespace

Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name) {
  auto work = repo.work_dir_path();
  if (!work) return types::Error::io_message("bare repository is not supported");
  return fmt::format("{}/{}/{}", *work, root, name);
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
  TRY(read_existing(repo, name, root));
  std::string path = TRY(vrel_file_path(repo, root, name));
  if (!exists_no_follow(path)) return {};
  if (::unlink(path.c_str()) != 0)
    return types::Error::git(fmt::format("remove vrel file `{}`: {}", path, os_text(errno)));
  return {};
}

Result<void> rename_vrel_in(const git::Repository& repo, std::string_view old_name, std::string_view new_name,
                            std::string_view root) {
  TRY(validated(new_name));
  TRY(validated(old_name));
  auto old_file = TRY(read_existing(repo, old_name, root));
  if (TRY(vrel_file_reader::VrelFileReader(repo, root).read_effective(new_name)))
    return types::Error::vrel_already_exists(std::string(new_name));
  std::string work = TRY(git::work_dir(repo));
  std::string old_path = TRY(vrel_file_path(repo, root, old_name));
  std::string new_path = TRY(vrel_file_path(repo, root, new_name));
  TRY(ensure_vrel_dir(work, root));
  std::string text = old_file.serialize();
  bool nested = new_name.size() > old_name.size() && new_name.starts_with(old_name) && new_name[old_name.size()] == '/';
  if (nested) return rename_nested(work, old_path, new_path, text);
  if (auto r = sys::make_dirs_below(work, dirs_below(work, new_path)); !r.ok())
    return types::Error::git(fmt::format("create `{}`: {}", sys::parent_of(new_path), r.error().chain()));
  TRY(write_new_file(new_path, text));
  if (exists_no_follow(old_path) && ::unlink(old_path.c_str()) != 0)
    return types::Error::git(fmt::format("remove `{}`: {}", old_path, os_text(errno)));
  return {};
}

}  // namespace vrel::structural
