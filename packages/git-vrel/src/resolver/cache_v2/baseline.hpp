#pragma once
// The committed baseline (one row per non-Fresh anchor of the vrels
// committed at HEAD, a summary of counts and a manifest that marks it
// complete for one availability state) and the whole result of a clean tree,
// each stored and loaded under the committed key.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache_v2/dto.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/schema.hpp"
#include "types/error.hpp"

namespace resolver::cache_v2::baseline {

using engine::anchor::VrelResolved;
using engine::anchor::WholeResult;

// Committed keys (HEAD states) kept in the database; a store drops the rest,
// oldest first.
inline constexpr int KEEP_COMMITTED_KEYS = 8;

struct LoadedBaseline {
  // The vrels with a stored row, each with the anchors of its rows, ordered by
  // their position in the stored list, then by name.
  std::vector<VrelResolved> vrels;
  dto::BaselineCounts counts;
  std::uint64_t non_fresh_count = 0;  // rows the manifest says were stored
  // The vrels a clean tree does not vouch for, as worked out when it was built.
  inputs::Converted converted;
  // The whole result, with what it was computed under (`store_whole_result`'s
  // `conditions`): it answers only where they still hold.
  std::optional<WholeResult> whole;
  std::string whole_conditions;
};

// The status word of a stored row ("fresh" for ResolvedPendingCommit,
// "unavailable" for any unavailable reason).
std::string status_word(const engine::anchor::AnchorStatus& status);

// Stores every non-Fresh anchor of `vrels` (all vrels of the baseline, in
// build order), the counts and the manifest, in one transaction that first
// drops whatever the committed key held, under any availability state.
// `unlisted_fresh` counts Fresh anchors the vrels stand for without listing.
Result<void> store_baseline(const schema::CacheDb& db, const keys::CommittedKey& key,
                            const std::string& availability_hash, const std::vector<VrelResolved>& vrels,
                            std::uint64_t unlisted_fresh = 0, const inputs::Converted& converted = {});
// None when no complete baseline is stored for the key and availability or
// any of its rows cannot be read back. Everything comes from one read
// transaction, so from one store.
Result<std::optional<LoadedBaseline>> load_baseline(const schema::CacheDb& db, const keys::CommittedKey& key,
                                                    const std::string& availability_hash);

// Replaces the whole result stored under the key; `conditions` is what it
// holds under beyond the key (the availability of content, the identities
// of the files it read in a converted form), handed back by the loads.
Result<void> store_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key, const WholeResult& whole,
                                const std::string& conditions = {});
// None when there is none or it cannot be read back.
struct StoredWhole {
  WholeResult whole;
  std::string conditions;
};
Result<std::optional<StoredWhole>> load_whole_result(const schema::CacheDb& db, const keys::CommittedKey& key);

// What the committed vrels need of HEAD on every run (part of no answer;
// `inputs::CommittedFacts` in its stored form), under the HEAD tree, the
// vrel tree and the root. Storing replaces it and keeps the newest few.
Result<void> store_committed_facts(const schema::CacheDb& db, const keys::CommittedKey& key, const std::string& payload);
Result<std::optional<std::string>> load_committed_facts(const schema::CacheDb& db, const keys::CommittedKey& key);

// The HEAD tree whose committed facts were stored last for the key's vrel
// tree and root, other than the key's own; none when there is none.
Result<std::optional<std::string>> newest_other_head_tree(const schema::CacheDb& db, const keys::CommittedKey& key);
// Stores under the key's HEAD tree what is stored under `from_tree` for the
// same vrel tree and root, in one transaction: the committed facts, the
// baseline of every filter configuration and availability state, and each
// whole result that lists no drifted vrel (the answers of drifted vrels
// read the history behind HEAD, which a new commit changes). For a caller
// that has made sure the two trees hold the same anchored content, rule
// files and vrel files. False when nothing of `from_tree` is stored.
Result<bool> carry_over(const schema::CacheDb& db, const std::string& from_tree, const keys::CommittedKey& key);

}  // namespace resolver::cache_v2::baseline
