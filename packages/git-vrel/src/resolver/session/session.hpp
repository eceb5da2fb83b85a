#pragma once
// The per-run state of one resolution pass: it answers the questions a run
// asks many times (a path's blob at HEAD, a file's line table, where an
// anchor's range lies at HEAD) once, and keeps the reverse walk, the Bloom
// filter reader, the drift-attribution cache, the warnings and the counters.
// One per engine state; used by the thread that owns it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "resolver/bloom/commit_graph.hpp"
#include "perf/perf.hpp"
#include "resolver/cache/cache.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/timeline/path_timeline.hpp"
#include "resolver/walker/walker.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"
#include "vrel_core/line_index.hpp"

namespace git {
class Repository;
}

namespace resolver::session {

using engine::anchor::Layer;
using vrel_core::fingerprint::LineIndex;

struct PairHash {
  template <class A, class B>
  std::size_t operator()(const std::pair<A, B>& p) const {
    const std::size_t a = std::hash<A>{}(p.first);
    return a ^ (std::hash<B>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// (commit hex, path) -> blob id hex; none: the path has no entry at that
// commit. Shared with the path timelines' own lookups.
using BlobMemo = timeline::BlobMemo;

// The owned bytes of one text and its line table, built on first use. The
// table points into the bytes, so an entry never moves once made.
class CachedLineIndex {
 public:
  explicit CachedLineIndex(std::string bytes) : bytes_(std::move(bytes)) {}
  CachedLineIndex(const CachedLineIndex&) = delete;
  CachedLineIndex& operator=(const CachedLineIndex&) = delete;

  const std::string& bytes() const { return bytes_; }
  // The table; nullptr for a text of 4 GiB or more, which no table can describe.
  const LineIndex* get();
  // Whether the table has been asked for already.
  bool built() const { return tried_; }

 private:
  std::string bytes_;
  std::optional<LineIndex> index_;
  bool tried_ = false;
};

class ResolveSession {
 public:
  // Opens the drift-attribution cache; one that cannot be opened is replaced
  // by a disabled one without a word. Never fails.
  explicit ResolveSession(const git::Repository& repo);
  ResolveSession(const ResolveSession&) = delete;
  ResolveSession& operator=(const ResolveSession&) = delete;
  ResolveSession(ResolveSession&&) = default;

  // The blob id at `path` in `commit`, remembered (also when there is none).
  // Failures other than a missing path are passed on and not remembered.
  Result<std::optional<std::string>> head_blob_oid(const git::Repository& repo, const std::string& commit,
                                                   const std::string& path);
  // Loads every entry of the commit's tree into the memo in one pass, keeping
  // what is there already. Never reports: on failure nothing changes.
  void warm_head_blob_memo(const git::Repository& repo, const std::string& commit);

  // The cached line index of (path, layer), or nullptr.
  CachedLineIndex* get_line_index(const std::string& path, Layer layer);
  // The cached entry of (path, layer), made from `text` when there is none;
  // a cached entry wins over a different text.
  CachedLineIndex& get_or_build_line_index(std::string text, const std::string& path, Layer layer);
  // The text of the relocation candidate (path, layer): what `read` gives
  // the first time it is asked for, kept for the session, which never lets
  // one go (line tables of it may point into it).
  using ReadCandidate = std::function<std::optional<std::string>()>;
  const std::optional<std::string>& candidate_text(const std::string& path, Layer layer, const ReadCandidate& read);
  // The line table of that text, built the first time any anchor's search
  // asks and kept beside it; null where there is no text or it is too large
  // for a table.
  const LineIndex* candidate_lines(const std::string& path, Layer layer, const ReadCandidate& read);
  struct CandidateText {
    std::optional<std::string> text;
    std::optional<std::optional<LineIndex>> lines;  // none: not built yet
  };
  using CandidateTexts = std::unordered_map<std::pair<std::string, Layer>, CandidateText, PairHash>;
  const CandidateTexts& candidate_texts() const { return candidate_texts_; }

  // Runs the reverse walk for `vrels` with this session's filters, warnings
  // and counters; a walk that fails leaves the earlier output in place.
  Result<void> build_reverse_walk(const git::Repository& repo,
                                  const std::vector<std::pair<std::string, types::Vrel>>& vrels);

  // Where the anchor's range lies at HEAD: (path, start, end) projected
  // through the anchor's delta list (1-1 for a whole file), none when the file
  // was deleted on the way or has no blob at HEAD. Needs the walk.
  //
  // `head_blob_of_path`, when given, is what the caller already found at the
  // anchor's path in the walk's HEAD commit (none: no entry), and saves
  // looking the path up in HEAD's tree again.
  Result<std::optional<timeline::ProjectedRange>> resolve_at_head_shared(
      const git::Repository& repo, const types::Anchor& anchor, const std::string& vrel_name,
      const std::string& anchor_id, const std::optional<std::string>* head_blob_of_path = nullptr);

  // The path the anchor's file has at HEAD after the renames and copies its
  // delta list records; none when that is the given path or there is no list.
  std::optional<std::string> follow_path_to_head_shared(const git::Repository& repo, const std::string& vrel_name,
                                                        const std::string& anchor_id, const std::string& path) const;

  bloom::BloomSlot bloom = bloom::BloomNotOpened{};
  cache::Cache cache;
  std::vector<std::string> warnings;
  std::optional<walker::ReverseWalkOutput> walk_output;
  std::optional<std::string> warmed_commit;
  BlobMemo head_blob_memo;
  std::unordered_map<std::pair<std::string, Layer>, std::unique_ptr<CachedLineIndex>, PairHash> line_indexes;
  std::unordered_map<timeline::PathTimelineKey, timeline::SharedTimeline, timeline::PathTimelineKeyHash> timelines;
  timeline::PathInterner path_interner;
  // Drift attribution's memo for its history walk: a HEAD commit id to the
  // commit ids known to be its ancestors. Filled by the engine.
  std::unordered_map<std::string, std::unordered_set<std::string>> drift_walk_memo;
  std::vector<std::uint64_t> anchor_durations_us;
  // Present only when the stale command asked for its per-anchor trace.
  std::optional<std::vector<perf::TraceRow>> trace_rows;

  // Counters, printed by the engine's report.
  walker::WalkCounters walk;  // session.walk-* and session.reverse-index-build-ms
  std::uint64_t timeline_cache_hits = 0;
  std::uint64_t timeline_cache_misses = 0;
  std::uint64_t line_index_hits = 0;
  std::uint64_t line_index_misses = 0;
  std::uint64_t relocation_candidate_reads = 0;
  std::uint64_t drift_locus_hits = 0;
  std::uint64_t drift_locus_misses = 0;
  std::uint64_t filter_attr_hits = 0;
  std::uint64_t filter_attr_misses = 0;
  std::uint64_t anchors_fresh = 0;
  std::uint64_t anchors_moved = 0;
  std::uint64_t anchors_changed = 0;
  std::uint64_t anchors_orphaned = 0;
  std::uint64_t anchors_merge_conflict = 0;
  std::uint64_t anchors_unavailable = 0;
  std::uint64_t anchors_skipped_clean_head = 0;
  std::uint64_t anchors_fast_path_hits = 0;

 private:
  CandidateText& candidate(const std::string& path, Layer layer, const ReadCandidate& read);

  CandidateTexts candidate_texts_;
};

}  // namespace resolver::session
