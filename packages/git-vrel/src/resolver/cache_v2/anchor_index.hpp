#pragma once
// Which committed vrel anchors which path: one row per anchor of the vrel
// files committed at HEAD, keyed by the vrel tree and the root, so that a
// dirty state finds the vrels it touches without reading every vrel file.
// Only vrel files that are themselves dirty still have to be read.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "resolver/cache_v2/inputs.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/schema.hpp"
#include "types/error.hpp"

namespace resolver::cache_v2::anchor_index {

// Vrel trees whose index is kept; a store drops the rest, oldest first. An
// index is a row per anchor (about 14 MB for 30,000 anchors), and one that
// was dropped is made again from the HEAD versions of the vrel files.
inline constexpr int KEEP_VREL_TREES = 2;

// Replaces the rows of the key's vrel tree and root with one per anchor of
// `records` (the HEAD versions of the vrel files of that tree), and marks
// them complete, in one transaction.
Result<void> store_anchor_index(const schema::CacheDb& db, const keys::CommittedKey& key,
                                const inputs::CommittedRecords& records);

// What a dirty set touches through the committed vrel files: the vrels with
// an anchor on one of `paths`, and the anchored paths of those of them not
// in `read_apart` (the vrels whose files are dirty: the caller reads those).
// None when no complete index is stored for the key's vrel tree and root.
// Read in one transaction.
Result<std::optional<inputs::Affected>> touched_by(const schema::CacheDb& db, const keys::CommittedKey& key,
                                                   const std::set<std::string>& paths,
                                                   const std::set<std::string>& read_apart);

// The answer `touched_by` gives once `records` are stored, worked out from
// the records themselves.
inputs::Affected touched_in(const inputs::CommittedRecords& records, const std::set<std::string>& paths,
                            const std::set<std::string>& read_apart);

// What the committed vrel files hold as a whole: the anchors of each vrel
// file by name, in name order (those with none are absent), how many vrel
// files there are, and whether an anchor points inside the root. None when
// no complete index is stored. Read in one transaction.
struct CommittedTotals {
  std::vector<std::pair<std::string, std::uint64_t>> anchors;
  std::uint64_t vrel_files = 0;
  bool interior = false;
};
Result<std::optional<CommittedTotals>> committed_totals(const schema::CacheDb& db, const keys::CommittedKey& key);

// Has the kernel read the database file into memory in the background (while
// the status probe runs), so that the lookups of `touched_by`, a few hundred
// scattered pages on a dirty run, never wait for the disk. Nothing is mapped
// or parsed here: walking both indexes through the mapping cost a clean run,
// which never looks them up, a page fault for every page and their unmapping
// on its path, to spare a dirty run a fraction of a millisecond.
void read_ahead(const schema::CacheDb& db);

}  // namespace resolver::cache_v2::anchor_index
