#pragma once
// What the index tells that `git status` does not: the paths Git was told
// not to look at in the work tree (assume-unchanged, skip-worktree), whose
// files may differ from the index while the status probe stays silent, and
// the directories that hold index entries, whose rule files reach every
// file a search for moved content may read. Worked out from one parse of the
// index and stored under its checksum, so a run on an index it has seen
// before reads a few stored bytes instead of the index.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/index_snapshot.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/schema.hpp"
#include "types/error.hpp"

namespace resolver::cache_v2::index_facts {

// The flags of an entry whose work-tree file Git does not look at.
enum Unwatched : std::uint8_t { ASSUME_UNCHANGED = 1, SKIP_WORKTREE = 2 };

struct IndexFacts {
  // Stage-0 paths with their flags (a combination of `Unwatched`), in index
  // order. In a sparse checkout, only the skip-worktree paths under the vrel
  // root or in a directory on the way to an anchored path: the checkout
  // leaves the others out by design, and they wait in `left_out`.
  std::vector<std::pair<std::string, std::uint8_t>> unwatched;
  // Every directory holding an index entry at any depth ("" for the top).
  std::set<std::string> dirs;
  // The skip-worktree paths a sparse checkout leaves out of `unwatched`, in
  // index order. Git does not look at them, but a file put at one by hand is
  // read by a search for moved content like any other work-tree file.
  std::vector<std::string> left_out;
  bool operator==(const IndexFacts&) const = default;
};

// What a scan keeps of the skip-worktree paths of a sparse checkout.
struct SparseScope {
  bool sparse = false;
  std::string_view root;
  const std::set<std::string>* anchored_dirs = nullptr;
};

IndexFacts scan(const git::IndexSnapshot& index, const SparseScope& scope);
// Moves the paths left out that the work tree at `work_dir` holds all the
// same into `unwatched`, flagged skip-worktree. A directory is looked at
// once, and none below one that is missing, so a checkout that leaves out
// whole directories costs about one lstat for each of them.
void watch_present_left_out(const std::string& work_dir, IndexFacts& facts);
// Which paths the checkout leaves out, as one digest: a path it puts back
// is read like any other, whatever its flag said before.
keys::Digest left_out_digest(const IndexFacts& facts);
std::string encode(const IndexFacts& facts);
// None for bytes of another format version or damaged ones (a miss).
std::optional<IndexFacts> decode(std::string_view bytes);

// The row of `keys::index_facts_key`.
Result<std::optional<IndexFacts>> load(const schema::CacheDb& db, const keys::Digest& key);
// Replaces the row and keeps only the newest few.
Result<void> store(const schema::CacheDb& db, const keys::Digest& key, const IndexFacts& facts);

}  // namespace resolver::cache_v2::index_facts
