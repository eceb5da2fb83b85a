#include "vrel_file_reader.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"
#include "types/vrel_from_file.hpp"

namespace vrel_file_reader {

bool is_skipped_component(std::string_view name) {
  if (name.empty()) return false;
  return name.front() == '.' || (name.size() >= 8 && name.ends_with(".EDITMSG"));
}

namespace {

bool any_component_skipped(std::string_view rel) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    if (is_skipped_component(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

types::Error refused_link(const std::string& rel) {
  return types::Error::io_message(
      fmt::format("vrel file `{}` is or lies beyond a symbolic link; refusing to follow it", rel), ELOOP);
}

// A directory of the work tree, walked without following symbolic links.
Result<void> collect_file_names(const std::string& dir, const std::string& prefix, std::set<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return types::Error::io(errno);
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return types::Error::io(err);
      return {};
    }
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = git::utf8_lossy(raw);
    if (is_skipped_component(name)) continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    std::string full = dir + "/" + std::string(raw);
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0) {
        int err = errno;
        ::closedir(d);
        return types::Error::io(err);
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      if (auto r = collect_file_names(full, rel, out); !r.ok()) {
        ::closedir(d);
        return r;
      }
    } else {
      out.insert(std::move(rel));
    }
  }
}

void collect_tree_entry_names(const git::Repository& repo, git_tree* tree, const std::string& prefix,
                              std::set<std::string>& out) {
  std::size_t n = git_tree_entrycount(tree);
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, i);
    if (!e || !git_tree_entry_name(e)) continue;
    std::string name = git::utf8_lossy(git_tree_entry_name(e));
    if (is_skipped_component(name)) continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if ((git_tree_entry_filemode_raw(e) & 070000) == 040000) {
      git_tree* sub = nullptr;
      if (git_tree_lookup(&sub, repo.raw(), git_tree_entry_id(e)) == 0) {
        git::TreePtr owned(sub);
        collect_tree_entry_names(repo, owned.get(), rel, out);
        continue;
      }
    }
    out.insert(std::move(rel));
  }
}

}  // namespace

std::optional<ConflictedPaths> conflicted_paths(const git::Repository& repo) {
  auto entries = git::index_entries(repo);
  if (!entries.ok()) return std::nullopt;
  ConflictedPaths out;
  for (const auto& e : *entries)
    if (e.stage != 0) out.insert(e.path);
  return out;
}

std::string VrelFileReader::vrel_path(std::string_view name) const {
  return std::string(root_) + "/" + std::string(name);
}

Result<VrelFile> VrelFileReader::parse_counted(std::string_view name, const std::string& text) const {
  if (perf::enabled()) {
    perf::add(perf::LIST_LAYER_READS, 1);
    perf::add(perf::LIST_BYTES_PARSED, text.size());
  }
  auto parsed = VrelFile::parse(text);
  if (!parsed.ok()) return types::from_core_error(parsed.error(), name);
  return std::move(parsed).value();
}

Result<std::optional<VrelFile>> VrelFileReader::read_worktree(std::string_view name) const {
  std::string work = TRY(git::work_dir(repo_));
  std::string rel = vrel_path(name);
  if (!git::is_safe_relative_path(rel))
    return types::Error::io_message(fmt::format("refusing to read unsafe vrel path `{}`", rel), EINVAL);
  // Nothing is looked up through a symbolic link, not even the file's metadata.
  switch (git::leading_dirs_of(work, rel)) {
    case git::LeadingDirs::Link: return refused_link(rel);
    case git::LeadingDirs::Missing: return std::optional<VrelFile>();
    case git::LeadingDirs::Real: break;
  }
  std::string full = work + "/" + rel;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<VrelFile>();
    return sys::os_error("stat", full, errno);
  }
  if (S_ISLNK(st.st_mode)) return refused_link(rel);
  // A directory holds nested vrels and is none itself; anything else that is
  // not a regular file (a FIFO) is refused by the open, never waited on.
  if (S_ISDIR(st.st_mode)) return std::optional<VrelFile>();
  std::string text = TRY(sys::read_file(full, sys::Follow::No));
  if (git::utf8_error(text)) return types::Error::io_message("stream did not contain valid UTF-8", EILSEQ);
  return std::optional<VrelFile>(TRY(parse_counted(name, text)));
}

Result<std::optional<VrelFile>> VrelFileReader::read_effective(std::string_view name) const {
  std::string rel = vrel_path(name);
  if (conflicted_) {
    if (*conflicted_ && (*conflicted_)->count(rel)) return types::Error::vrel_conflict(std::string(name));
  } else if (auto conflicted = conflicted_paths(repo_); conflicted && conflicted->count(rel)) {
    return types::Error::vrel_conflict(std::string(name));
  }
  auto found = TRY(read_worktree(name));
  if (found) return found;
  // Absent in the work tree means deleted, whatever the index or HEAD hold;
  // their lookups only surface a broken repository.
  auto index = TRY(git::IndexSnapshot::current(repo_));
  bool staged = std::any_of(index->entries().begin(), index->entries().end(),
                            [&](const git::IndexSnapshotEntry& e) { return e.stage == 0 && e.path_view() == rel; });
  if (!staged) TRY(git::tree_entry_at(repo_, "HEAD", rel));
  return std::optional<VrelFile>();
}

Result<std::optional<VrelFile>> VrelFileReader::read_head(std::string_view name) const {
  auto entry = TRY(git::tree_entry_at(repo_, "HEAD", vrel_path(name)));
  if (!entry) return std::optional<VrelFile>();
  std::string text = TRY(git::read_git_text(repo_, entry->oid));
  return std::optional<VrelFile>(TRY(parse_counted(name, text)));
}

Result<void> VrelFileReader::collect_worktree_names(std::set<std::string>& out) const {
  auto work = repo_.work_dir_path();
  if (!work) return {};
  std::string dir = *work + "/" + std::string(root_);
  struct stat st;
  // A root that is a symbolic link is never followed.
  if (::lstat(dir.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
  if (!S_ISDIR(st.st_mode)) return types::Error::io(ENOTDIR);
  return collect_file_names(dir, "", out);
}

void VrelFileReader::collect_head_names(std::set<std::string>& out) const {
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo_.raw(), "HEAD^{tree}") != 0) return;
  git::ObjectPtr tree(raw);
  git_tree_entry* re = nullptr;
  if (git_tree_entry_bypath(&re, reinterpret_cast<git_tree*>(tree.get()), std::string(root_).c_str()) != 0) return;
  git::TreeEntryPtr entry(re);
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return;
  git_tree* rt = nullptr;
  if (git_tree_lookup(&rt, repo_.raw(), git_tree_entry_id(entry.get())) != 0) return;
  git::TreePtr root_tree(rt);
  collect_tree_entry_names(repo_, root_tree.get(), "", out);
}

void VrelFileReader::collect_index_names(std::set<std::string>& out) const {
  auto index = git::IndexSnapshot::current(repo_);
  if (!index.ok()) return;
  std::string prefix = std::string(root_) + "/";
  for (const auto& e : (*index)->entries()) {
    std::string_view path = e.path_view();
    if (!path.starts_with(prefix)) continue;
    std::string rest = git::utf8_lossy(path.substr(prefix.size()));
    if (!any_component_skipped(rest)) out.insert(std::move(rest));
  }
}

Result<std::vector<std::string>> VrelFileReader::list_vrel_names() const {
  std::set<std::string> names;
  TRY(collect_worktree_names(names));
  collect_head_names(names);
  collect_index_names(names);
  return std::vector<std::string>(names.begin(), names.end());
}

Result<std::vector<std::string>> VrelFileReader::worktree_vrel_names() const {
  std::set<std::string> names;
  TRY(collect_worktree_names(names));
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> VrelFileReader::committed_vrel_names() const {
  std::set<std::string> names;
  collect_head_names(names);
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace vrel_file_reader
