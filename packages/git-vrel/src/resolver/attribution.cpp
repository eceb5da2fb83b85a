#include "resolver/attribution.hpp"

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "git/revisions.hpp"
#include "git/text.hpp"
#include "perf/perf.hpp"
#include "resolver/layers/rename_budget.hpp"

namespace resolver::attribution {

namespace {

using engine::anchor::Layer;
namespace status = engine::anchor::status;

const std::string kNoCommit(40, '0');

// Whether a stored commit may be handed out: "none", or a commit HEAD still
// reaches (a cache entry can outlive a rewritten history).
bool accepted(const git::Repository& repo, const std::string& commit, AncestorMemo& memo) {
  if (commit == kNoCommit) return true;
  auto head = git::head_oid(repo);
  if (!head) return false;
  auto& known = memo[*head];
  if (known.count(commit)) {
    perf::add_if_enabled(perf::IS_ANCESTOR_MEMO_HITS, 1);
    return true;
  }
  perf::add_if_enabled(perf::IS_ANCESTOR_SUBPROCESS_CALLS, 1);
  if (!git::commit_reachable_from_head(repo, commit)) return false;
  known.insert(commit);
  return true;
}

std::optional<DriftLocus> decode(const cache::EncodedDriftLocus& encoded) {
  switch (encoded.kind) {
    case 1: return DriftLocus{DriftLocus::Kind::ChangedAt, encoded.commit};
    case 2: return DriftLocus{DriftLocus::Kind::OrphanedAt, encoded.commit};
    default: return std::nullopt;
  }
}

// One write, so that lines of parallel workers never interleave.
void warn_cache_error(const types::Error& e) {
  const std::string line = fmt::format("drift_locus cache error (treating as miss): {}\n", e.chain());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

cache::EncodedDriftLocus encode_drift_locus(const std::optional<DriftLocus>& locus) {
  if (!locus) return {3, kNoCommit};
  return {static_cast<std::uint8_t>(locus->kind == DriftLocus::Kind::ChangedAt ? 1 : 2), locus->commit};
}

Result<std::optional<DriftLocus>> drift_locus_walk(const git::Repository& repo, const AnchorResolved& resolved,
                                                   std::uint32_t, std::uint32_t, const std::string&, AncestorMemo&) {
  // An empty anchoring commit, which every anchor of a vrel file has, never
  // resolves: no commit is walked and none is blamed. Asked first, it spares
  // each drifting anchor the reads of HEAD's reference files.
  if (resolved.anchor_sha.empty() || !git::resolve_commit(repo, resolved.anchor_sha))
    return std::optional<DriftLocus>();
  const std::string head = TRY(git::head_oid(repo));
  if (!git::resolve_commit(repo, head)) return std::optional<DriftLocus>();
  // Only anchors that record their anchoring commit could be walked from it,
  // and no vrel file records one.
  return std::optional<DriftLocus>();
}

Result<std::optional<DriftLocus>> drift_locus(const git::Repository& repo, const AnchorResolved& resolved,
                                              session::ResolveSession& session, types::CopyDetection copy_detection) {
  // 1. Only line anchors drifting at HEAD, or deleted, have a commit to blame.
  const bool deleted = std::holds_alternative<status::Deleted>(resolved.status);
  if (resolved.source != Layer::Head && !deleted) return std::optional<DriftLocus>();
  if (vrel_core::is_whole_file(resolved.anchored.extent)) return std::optional<DriftLocus>();

  // 2. The key.
  cache::DriftLocusKey key;
  key.anchor_sha = resolved.anchor_sha;
  key.path = git::utf8_lossy(resolved.anchored.path);
  key.blob = resolved.anchored.blob.value_or("");
  key.start = vrel_core::extent_start(resolved.anchored.extent);
  key.end = vrel_core::extent_end(resolved.anchored.extent);
  key.copy_detection = static_cast<std::uint8_t>(copy_detection);
  key.rename_budget = layers::rename_budget();

  auto walk = [&] { return drift_locus_walk(repo, resolved, key.start, key.end, key.blob, session.drift_walk_memo); };

  // 3. The cache, computing on a miss.
  auto cached = session.cache.get_or_insert_with(cache::Kind::DriftLocus, key,
                                                 [&]() -> Result<cache::EncodedDriftLocus> {
                                                   ++session.drift_locus_misses;
                                                   return encode_drift_locus(TRY(walk()));
                                                 });
  // 5. A failing cache costs a direct walk, never the answer.
  if (!cached) {
    warn_cache_error(cached.error());
    ++session.drift_locus_misses;
    return walk();
  }
  // 4. A stored answer is used only while HEAD still reaches its commit.
  if (accepted(repo, cached->commit, session.drift_walk_memo)) {
    ++session.drift_locus_hits;
    return decode(*cached);
  }
  ++session.drift_locus_misses;
  return walk();
}

}  // namespace resolver::attribution
