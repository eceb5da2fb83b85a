#include "vrel/structural.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "cli/commit/vrel_lock.hpp"
#include "git/worktree.hpp"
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

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Creates the directories of `rel` below `base` (which exists), mode 0777
// before the umask. An existing one must be a real directory: a symbolic link
// could send the write anywhere. `created` lists what was made, outermost first.
Result<void> make_real_dirs(const std::string& base, std::string_view rel, std::vector<std::string>* created) {
  std::string dir = base;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t slash = rel.find('/', start);
    dir += '/';
    dir.append(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    start = slash == std::string_view::npos ? rel.size() : slash + 1;
    if (::mkdir(dir.c_str(), 0777) == 0) {
      if (created) created->push_back(dir);
      continue;
    }
    if (errno != EEXIST) return types::Error::io(errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return types::Error::io(errno);
    if (!S_ISDIR(st.st_mode)) return types::Error::io(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
  }
  return {};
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

Result<void> write_new_file(const std::string& work, const std::string& new_path, std::string_view text) {
  if (auto r = cli::commit::rewrite_file_atomically(work, new_path, text); !r.ok())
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
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
    ::rename(aside.c_str(), old_path.c_str());
  };
  std::string parent = parent_of(new_path);
  if (auto r = make_real_dirs(work, std::string_view(parent).substr(work.size() + 1), &created); !r.ok()) {
    restore();
    return types::Error::git(fmt::format("create `{}`: {}", parent, r.error().chain()));
  }
  if (auto r = write_new_file(work, new_path, text); !r.ok()) {
    restore();
    return r;
  }
  if (::unlink(aside.c_str()) != 0) return types::Error::git(fmt::format("remove `{}`: {}", aside, os_text(errno)));
  return {};
}

}  // namespace

Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name) {
  return cli::commit::vrel_file_path(repo, root, name);
}

Result<void> ensure_vrel_dir(const std::string& work_dir, std::string_view root) {
  TRY(make_real_dirs(work_dir, root, nullptr));
  std::string attributes = fmt::format("{}/{}/.gitattributes", work_dir, root);
  // Missing, unreadable or a symbolic link: rewritten like any other content.
  auto current = git::read_file(attributes, false);
  if (current.ok() && *current == kRootAttributes) return {};
  if (auto r = cli::commit::rewrite_file_atomically(work_dir, attributes, kRootAttributes); !r.ok()) return r;
  return {};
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
  std::string parent = parent_of(new_path);
  if (auto r = make_real_dirs(work, std::string_view(parent).substr(work.size() + 1), nullptr); !r.ok())
    return types::Error::git(fmt::format("create `{}`: {}", parent, r.error().chain()));
  TRY(write_new_file(work, new_path, text));
  if (exists_no_follow(old_path) && ::unlink(old_path.c_str()) != 0)
    return types::Error::git(fmt::format("remove `{}`: {}", old_path, os_text(errno)));
  return {};
}

}  // namespace vrel::structural
