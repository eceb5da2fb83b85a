#pragma once
// The index as the program sees it: the index file, or, when there is none,
// the index built from HEAD's tree (empty when HEAD is unborn). Queries read
// the file through the handle's shared snapshot (git/index_snapshot.hpp),
// parsed again whenever the file changed.
//
// The library's own index of a repository handle holds only the rule files
// (git/attributes): a library call that would fall back to the handle's
// index (a null index argument) must be given one from `load_index` instead.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"

namespace git {

struct IndexEntrySnapshot {
  std::string path;
  RawOid oid;
  std::uint16_t mode = 0;
  std::uint8_t stage = 0;
  bool skip_worktree = false;  // left out of the work tree by sparse checkout
  bool intent_to_add = false;
  bool assume_unchanged = false;
  bool operator==(const IndexEntrySnapshot&) const = default;
};

// A freshly loaded index; Git "load index: {}" when neither the index file
// nor HEAD's tree can be read.
Result<IndexPtr> load_index(const Repository& repo);
// Whether the repository has an index file of its own.
bool has_index_file(const Repository& repo);

// Entries in index order (path, then stage), of file, symbolic link, gitlink
// and sparse-directory modes (`is_listed_mode`).
Result<std::vector<IndexEntrySnapshot>> index_entries(const Repository& repo);
bool is_listed_mode(std::uint32_t mode);
// The same for the entries of the current index that `keep` accepts: a
// caller that asks about a few paths copies only what it needs.
Result<std::vector<IndexEntrySnapshot>> index_entries_where(
    const Repository& repo, const std::function<bool(std::string_view path, std::uint32_t mode)>& keep);
// The skip-worktree flag of the first entry at exactly `path`; false without one.
Result<bool> is_skip_worktree(const Repository& repo, const std::string& path);
// Whether an entry `index_entries` lists is skip-worktree at one of `paths`
// (compared as `index_entries` spells them). Only the flagged entries are
// looked at, so a large index with none costs one pass over its flags.
Result<bool> any_skip_worktree_among(const Repository& repo, const std::set<std::string>& paths);

}  // namespace git
