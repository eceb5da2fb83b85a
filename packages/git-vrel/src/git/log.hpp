#pragma once
// The commits that changed any of a few paths, newest first: an in-process
// `git log --name-only -- <paths>` with a commit limit and a time budget.

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "git/repository.hpp"

namespace git {

struct CommitChanges {
  std::string commit;
  std::vector<std::string> paths;  // requested paths the commit changed, sorted, once each
  bool operator==(const CommitChanges&) const = default;
};

struct CommitLog {
  std::vector<CommitChanges> commits;  // walk order, newest first
  bool complete = true;                // false when the time budget ran out
};

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
constexpr std::chrono::seconds kLogTimeBudget{8};

// Commits come newest first by commit time, each after all of its
// descendants (as `git log --date-order`). Merge commits are never reported; a root commit is compared with the empty
// tree; paths are compared by blob id only (a mode change alone is no change).
Result<CommitLog> git_log_name_only_for_paths(const Repository& repo, std::size_t limit,
                                              const std::vector<std::string>& paths,
                                              std::chrono::nanoseconds budget = kLogTimeBudget);

// The commits reachable from HEAD that are `commit` (a commit id in hex) or
// have it as an ancestor, found in one walk: the answer of `is_ancestor(commit,
// c)` for every such c at once. Errors: "resolve HEAD: {}", "invalid oid
// `{}`: {}", "rev walk: {}" (also for an id that is not a commit's), "rev walk
// next: {}", "find commit {}: {}".
Result<std::unordered_set<std::string>> descendants_in_head_history(const Repository& repo,
                                                                    const std::string& commit);

// The newest commit reachable from HEAD, in the library's walk order over all
// parents, whose tree has an entry at `path`; none when no commit has one or
// the walk fails.
std::optional<std::string> newest_commit_with_path(const Repository& repo, const std::string& path);

}  // namespace git
