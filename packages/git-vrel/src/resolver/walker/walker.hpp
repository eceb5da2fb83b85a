#pragma once
// The reverse commit walk: one walk of the history from HEAD that collects,
// for every anchor that records its anchoring commit, the commits between
// that commit and HEAD that changed its file (through renames and copies),
// each with its change list.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "resolver/bloom/commit_graph.hpp"
#include "resolver/commit_changes.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"

namespace git {
class Repository;
}

namespace resolver::walker {

using commit_changes::NS;

// One diffed commit, shared by every delta list it belongs to.
struct CommitDelta {
  std::string parent;  // hex id of the first parent
  std::string commit;  // hex id
  std::vector<NS> changes;
};
using SharedDelta = std::shared_ptr<const CommitDelta>;

// (vrel name, anchor id)
using AnchorKey = std::pair<std::string, std::string>;

struct ReverseWalkOutput {
  std::string head_commit;
  // Oldest first; one entry for every anchor that took part.
  std::map<AnchorKey, std::vector<SharedDelta>> deltas;
};

// The walk's counters, kept by the resolve session.
struct WalkCounters {
  std::uint64_t commits_visited = 0;
  std::uint64_t bloom_skips = 0;
  std::uint64_t bloom_false_positives = 0;
  std::uint64_t tree_diffs = 0;
  std::uint64_t reverse_index_build_ms = 0;
};

// Walks from HEAD over all parents, breadth first, until every anchoring
// commit has been reached (or the history ends). The filters in `bloom` are
// opened on first use and left there for later walks; warnings of the change
// lists go to `warnings`.
Result<ReverseWalkOutput> build_reverse_walk(const git::Repository& repo,
                                             const std::vector<std::pair<std::string, types::Vrel>>& vrels,
                                             bloom::BloomSlot& bloom, std::vector<std::string>& warnings,
                                             WalkCounters& counters);

// Where a commit's change list carries `current`: the path the file goes on
// under (the last matching record wins), none when the list does not carry it
// on (untouched, or only deleted).
std::optional<std::string> followed_path(const std::vector<NS>& changes, const std::string& current);

}  // namespace resolver::walker
