#pragma once
// The log of one file: the commits reachable from HEAD that changed it, as
// `git log -- <path>` finds them. Parents, trees and times come from the
// commit-graph file when there is one, its changed-path filters rule out
// commits that did not touch the file, and only the trees along the file's
// path are read, each once. A shallow clone's history ends where the clone
// cut it, as Git's does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"
#include "resolver/bloom/commit_graph.hpp"
#include "resolver/walker/tree_paths.hpp"

namespace resolver::walker {

// When a command's history work must stop: it then reports itself
// incomplete rather than print part of a history as if it were whole.
struct Budget {
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
  static Budget starting_now(std::chrono::nanoseconds length) {
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    return {length >= room ? std::chrono::steady_clock::time_point::max() : now + length};
  }
  bool spent() const { return std::chrono::steady_clock::now() > until; }
};

struct PathLogRequest {
  std::string path;  // repository-relative, "/"-separated
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // Keep only the commits that are this commit or descend from it (applied
  // to the newest `limit`); none keeps all.
  std::optional<git::RawOid> since;
  Budget budget;
};

struct LoggedCommit {
  std::string commit;                       // hex
  std::optional<std::string> first_parent;  // hex; none for a root, or a commit whose parents the clone cut off
  std::optional<std::string> blob;          // the file's blob at the commit; none when it has no file there
  std::optional<std::string> parent_blob;   // the same at the first parent
  git::RawOid tree{};                       // the commit's tree
  std::optional<git::RawOid> parent_tree;   // the first parent's
  std::optional<std::uint32_t> graph_position;  // its place in `PathLog::filters`, when it has one
  bool merge = false;
  bool operator==(const LoggedCommit&) const = default;
};

struct PathLog {
  // Newest first, never a commit before one of its descendants, by commit
  // time otherwise. A commit with one parent (or none) is listed when its
  // file differs from its parent's (a root's from no file); a merge when its
  // file differs from that of every parent, as `git log --cc` shows merges.
  std::vector<LoggedCommit> commits;
  bool complete = true;    // false: the budget ran out
  bool cut_short = false;  // the clone cut off history the file has: a commit at its boundary holds it
  // The commit graph's changed-path filters the walk used, for lookups of
  // other files in the listed commits; none without them.
  std::shared_ptr<const bloom::CommitGraphBloom> filters;
};

// The walk's work, for timing lines.
struct PathLogStats {
  std::uint64_t commits = 0;          // commits reachable from HEAD that the walk read
  std::uint64_t from_graph = 0;       // of them, read from the commit-graph file
  std::uint64_t filter_skips = 0;     // commits the changed-path filters ruled out
  std::uint64_t trees_read = 0;       // tree objects read along the path
};

// Trees are read through `trees`, which keeps the root trees of the listed
// commits and their first parents for the lookups that follow. Errors:
// "resolve HEAD: {}", "find commit {}: {}", "find tree {}: {}".
Result<PathLog> path_log(const git::Repository& repo, const PathLogRequest& request, TreePaths& trees,
                         PathLogStats* stats = nullptr);
// The same through trees of its own; also "object database: {}".
Result<PathLog> path_log(const git::Repository& repo, const PathLogRequest& request);

// The commits whose parents a shallow clone cut off, from the common Git
// directory's "shallow" file; none for a complete repository.
std::vector<git::RawOid> shallow_boundary(const git::Repository& repo);

}  // namespace resolver::walker
