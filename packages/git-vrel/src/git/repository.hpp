#pragma once
// The repository handle. One per thread: workers open their own with
// `reopen()`; a handle is moved, never shared.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/handles.hpp"
#include "git/library.hpp"
#include "types/error.hpp"

namespace git {

struct IndexCache;

// Where the parts of a repository are, when Git's environment says more than
// the directory layout does (GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, ...).
// Every path is absolute.
struct Layout {
  std::string git_dir;
  bool bare = false;                        // no work tree, whatever the configuration says
  std::optional<std::string> work_tree;     // the work tree, when not the library's own choice
  std::optional<std::string> index_file;    // GIT_INDEX_FILE
  std::optional<std::string> object_dir;    // GIT_OBJECT_DIRECTORY
  std::vector<std::string> alternates;      // GIT_ALTERNATE_OBJECT_DIRECTORIES
  std::optional<std::string> name_space;    // GIT_NAMESPACE
};

class Repository {
 public:
  // Opens the repository as Git hands it to a command it runs from `cwd` (an
  // absolute, canonical directory): GIT_DIR names it (no search), else it is
  // searched for upwards from `cwd`, stopping at GIT_CEILING_DIRECTORIES and,
  // unless GIT_DISCOVERY_ACROSS_FILESYSTEM is set, at a file-system boundary.
  // The work tree is GIT_WORK_TREE; with GIT_DIR and neither GIT_WORK_TREE
  // nor core.worktree it is `cwd`. GIT_INDEX_FILE, GIT_OBJECT_DIRECTORY,
  // GIT_ALTERNATE_OBJECT_DIRECTORIES and GIT_NAMESPACE are honoured, and the
  // configuration given with `git -c` overrides the files. A repository
  // format this program cannot read is refused as such.
  static Result<Repository> open_from_environment(const std::string& cwd);
  // Opens the repository at exactly `dir` (a work tree or Git directory), no search.
  static Result<Repository> open_at(const std::string& dir);
  // A new handle on the same repository, for another thread: the same Git
  // directory, work tree, index file and object store.
  Result<Repository> reopen() const;

  git_repository* raw() const { return repo_.get(); }
  bool is_bare() const;
  // The work tree with no trailing "/", when there is one.
  std::optional<std::string> work_dir_path() const;
  // The Git directory with no trailing "/" (".git" of a linked work tree is its own).
  std::string git_dir() const;
  // The common Git directory: the main repository's for a linked work tree.
  std::string common_dir() const;
  // The object directory as libgit2 names it (it may end in "/"); none when
  // it cannot.
  std::optional<std::string> objects_dir() const;
  // The index file: GIT_INDEX_FILE, else "index" in the Git directory.
  std::string index_file() const;

  // Exports the repository's Git directory and work tree (and index file and
  // object directory when the environment named them) as absolute paths, so
  // that the `git` commands this run starts in other directories act on the
  // same repository. Nothing changes when the environment named none of them.
  void export_for_children() const;

  // What git/ keeps per handle between calls: the parsed index file, shared
  // by every reader while the file stays the same (git/index_snapshot.hpp).
  std::shared_ptr<IndexCache>& index_cache() const { return index_cache_; }

 private:
  Repository(RepoPtr repo, std::shared_ptr<const Layout> layout) : repo_(std::move(repo)), layout_(std::move(layout)) {}
  static Result<Repository> open_layout(std::shared_ptr<const Layout> layout);
  RepoPtr repo_;
  std::shared_ptr<const Layout> layout_;  // null: the library's own layout
  mutable std::shared_ptr<IndexCache> index_cache_;
};

// Hands out the indices 0..count-1 once each to `workers` workers, each with
// its own repository handle (the calling thread keeps `repo`), until `work`
// says stop. A handle that cannot be opened leaves its share to the others,
// so at least the caller's thread does the work.
void for_each_with_handles(const Repository& repo, std::size_t count, std::size_t workers,
                                   const std::function<bool(const Repository&, std::size_t)>& work);

}  // namespace git
