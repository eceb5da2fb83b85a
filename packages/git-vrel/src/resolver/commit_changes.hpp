#pragma once
// The paths one commit changed against its first parent, with renames and
// copies followed, as the reverse commit walk records them.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <git2.h>

#include "types/error.hpp"
#include "types/vrel.hpp"

namespace git {
class Repository;
}

namespace resolver::commit_changes {

// One change of one commit. `path` is the changed path; for a rename or copy
// it is the destination (`to`) and `from` names the parent's side.
struct NS {
  enum class Kind : std::uint8_t { Added, Modified, Deleted, Renamed, Copied };
  Kind kind = Kind::Modified;
  std::string path;
  std::string from;  // Renamed and Copied only

  static NS added(std::string p) { return {Kind::Added, std::move(p), {}}; }
  static NS modified(std::string p) { return {Kind::Modified, std::move(p), {}}; }
  static NS deleted(std::string p) { return {Kind::Deleted, std::move(p), {}}; }
  static NS renamed(std::string from, std::string to) { return {Kind::Renamed, std::move(to), std::move(from)}; }
  static NS copied(std::string from, std::string to) { return {Kind::Copied, std::move(to), std::move(from)}; }

  const std::string& to() const { return path; }
  bool operator==(const NS&) const = default;
};

// (path, 40-hex object id) pairs, in the order they were met.
using CandidatePool = std::vector<std::pair<std::string, std::string>>;

// The changes of `commit` against `parent` (both hex ids). Past the rename
// budget renames and copies are dissolved and a warning is appended.
Result<std::vector<NS>> name_status(const git::Repository& repo, const std::string& parent,
                                    const std::string& commit, types::CopyDetection level,
                                    std::vector<std::string>& warnings);

// libgit2's tree-to-tree comparison with rename (and, above Off, copy)
// tracking, converted in the order it reports.
Result<std::vector<NS>> collect_changes(const git::Repository& repo, git_tree* parent_tree, git_tree* commit_tree,
                                        types::CopyDetection level);

// Renames become a deletion and an addition, copies an addition.
std::vector<NS> project_to_no_rewrites(const std::vector<NS>& changes);

// Every entry of `tree`, breadth first, subdirectories and submodules
// included. Errors: Git "tree traverse: {}".
Result<CandidatePool> tree_blob_paths(const git::Repository& repo, const git_tree* tree);

// Added paths that no rename or copy record explains, in list order.
std::vector<std::string> unpaired_added_paths(const std::vector<NS>& changes);

// Pairs unpaired additions with a source among the commit's own entries.
Result<void> widen_copies_in_commit(const git::Repository& repo, git_tree* commit_tree, const std::vector<NS>& base,
                                    std::vector<NS>& extend, const std::string& commit);

// Pairs unpaired additions with a source among the entries of every
// reference; true when the pool exceeded the budget and the commit's own
// entries were used instead.
Result<bool> widen_copies_any_ref(const git::Repository& repo, git_tree* commit_tree, const std::vector<NS>& base,
                                  std::vector<NS>& extend, const std::string& commit, const std::string& parent,
                                  std::vector<std::string>& warnings);

// The pairing: each target gets the pool entry of highest line similarity
// (at least 0.5; the first of equal scores), appended as Copied.
void match_copies_from_pool(const git::Repository& repo, const std::string& commit,
                            const std::vector<std::string>& unpaired, const CandidatePool& pool,
                            std::vector<NS>& extend);

// The blob's content when it is a blob of valid UTF-8, else the empty text.
std::string blob_text(const git::Repository& repo, const std::string& id);

// Multiset Jaccard of the two texts' lines (LF-split, CR before LF dropped,
// no white-space normalisation); 0 when both have no lines.
double line_similarity(std::string_view a, std::string_view b);

}  // namespace resolver::commit_changes
