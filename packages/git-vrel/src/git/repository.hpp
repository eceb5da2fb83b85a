#pragma once
// The repository handle. One per thread: workers open their own with
// `open_at(work_dir)`; a handle is moved, never shared.

#include <memory>
#include <optional>
#include <string>

#include "git/handles.hpp"
#include "types/error.hpp"

namespace git {

struct IndexCache;

class Repository {
 public:
  // Discovers the repository that contains `start` (searching upwards).
  static Result<Repository> discover(const std::string& start);
  // Opens the repository at exactly `dir` (a work tree or Git directory), no search.
  static Result<Repository> open_at(const std::string& dir);
  // A new handle on the same repository, for another thread: opened at the
  // work tree (so a linked work tree stays itself), else at the Git directory.
  Result<Repository> reopen() const;

  git_repository* raw() const { return repo_.get(); }
  bool is_bare() const;
  // The work tree with no trailing "/", when there is one.
  std::optional<std::string> work_dir_path() const;
  // The Git directory with no trailing "/" (".git" of a linked work tree is its own).
  std::string git_dir() const;
  // The common Git directory: the main repository's for a linked work tree.
  std::string common_dir() const;

  // What git/ keeps per handle between calls: the parsed index file, shared
  // by every reader while the file stays the same (git/index_snapshot.hpp).
  std::shared_ptr<IndexCache>& index_cache() const { return index_cache_; }

 private:
  explicit Repository(RepoPtr repo) : repo_(std::move(repo)) {}
  RepoPtr repo_;
  mutable std::shared_ptr<IndexCache> index_cache_;
};

// Starts libgit2 once per process (idempotent, thread-safe).
void ensure_library();

}  // namespace git
