#pragma once
// Path timelines: the commits between an anchor's anchoring commit and HEAD
// that touched its file, followed through renames and copies, each with the
// line hunks of its change; and the anchored range projected to HEAD through
// them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/hash.hpp"
#include "perf/perf.hpp"
#include "resolver/layers/hunks.hpp"
#include "resolver/linemap/line_map.hpp"
#include "resolver/walker/walker.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::timeline {

// Process-wide counters; added to whether timing output is on or not.
extern perf::Counter PATHS_BUILT;
extern perf::Counter DELTAS_BUILT;
extern perf::Counter PROJECT_RANGE_US;
extern perf::Counter PATH_BYTES_SHARED;

using SharedPath = std::shared_ptr<const std::string>;

// One shared copy of every path, so that the deltas, timelines and keys of a
// session that name a path share one allocation.
class PathInterner {
 public:
  SharedPath intern(std::string_view path);

 private:
  std::unordered_map<std::string_view, SharedPath> paths_;  // keys view the shared copies
};

// (commit id hex, path) -> the blob id hex there, none when the path has no
// entry; shared with the session's HEAD-blob lookups. Hashed: a full scan
// asks it several times per anchor, and every key of a pass begins with the
// same commit id, which an ordered map compares first on every step.
struct BlobMemoKeyHash {
  using is_transparent = void;
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
    const std::size_t a = std::hash<std::string_view>{}(k.first);
    return a ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
  std::size_t operator()(const std::pair<std::string, std::string>& k) const {
    return (*this)(std::pair<std::string_view, std::string_view>(k.first, k.second));
  }
};
// Looked up with (commit, path) views: a hit copies nothing.
struct BlobMemoKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.first == b.first && a.second == b.second;
  }
};
using BlobMemoKey = std::pair<std::string_view, std::string_view>;
using BlobMemo = std::unordered_map<std::pair<std::string, std::string>, std::optional<std::string>, BlobMemoKeyHash,
                                    BlobMemoKeyEqual>;

// The blob id at `path` in `commit`, memoised; any failure counts as none.
std::optional<std::string> blob_oid_at(const git::Repository& repo, const std::string& commit,
                                       const std::string& path, BlobMemo& memo);

using SharedHunks = std::shared_ptr<const std::vector<layers::Hunk>>;

// The effect of one commit on the followed path.
struct PathDelta {
  SharedPath old_path;
  SharedPath new_path;  // differs from old_path when the commit moved or copied the file
  SharedHunks hunks;    // empty for a deleting delta
  git::RawOid parent{};
  git::RawOid commit{};
  std::uint32_t old_line_count = 0;
  std::uint32_t new_line_count = 0;
  std::optional<git::RawOid> old_blob;
  std::optional<git::RawOid> new_blob;
  bool deleted = false;  // the commit deleted the path and nothing carried it on
};

// A range at HEAD.
struct ProjectedRange {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const ProjectedRange&) const = default;
};

class PathTimeline {
 public:
  PathTimeline(std::vector<PathDelta> deltas, SharedPath start_path, SharedPath head_path)
      : deltas_(std::move(deltas)), start_path_(std::move(start_path)), head_path_(std::move(head_path)) {}

  const std::vector<PathDelta>& deltas() const { return deltas_; }
  const SharedPath& start_path() const { return start_path_; }
  // Null when the path was deleted on the way.
  const SharedPath& head_path() const { return head_path_; }

  // The range carried through every delta's hunks, oldest first (each carry
  // ends with start >= 1 and end >= start); none when the path was deleted.
  std::optional<ProjectedRange> project_by_hunk_replay(std::uint32_t start, std::uint32_t end) const;
  // The same range carried through the composed line map as a cross-check;
  // a disagreement is counted in PROJECT_FALLBACKS and the replay's answer
  // is returned in every case.
  std::optional<ProjectedRange> project_by_linemap(std::uint32_t start, std::uint32_t end) const;

  // The composed line map of every delta, built on first use, once.
  const linemap::LineMap& line_map() const;

 private:
  bool any_deleted() const;

  std::vector<PathDelta> deltas_;
  SharedPath start_path_;
  SharedPath head_path_;
  mutable std::once_flag line_map_once_;
  mutable linemap::LineMap line_map_;
};

using SharedTimeline = std::shared_ptr<const PathTimeline>;

// The session's cache key: equal keys share one timeline.
struct PathTimelineKey {
  std::string anchor_sha;
  SharedPath path;
  std::optional<std::string> head_blob;
  bool operator==(const PathTimelineKey& o) const;
};

struct PathTimelineKeyHash {
  std::size_t operator()(const PathTimelineKey& k) const;
};

// Builds the timeline of `path` through `deltas` (oldest first). Fails only
// when a delta's parent or commit id does not parse.
Result<SharedTimeline> build_timeline(const git::Repository& repo, std::string_view path,
                                      const std::vector<walker::SharedDelta>& deltas, PathInterner& interner,
                                      BlobMemo& memo);

// Prints the four counters as counter lines while timing output is on.
void emit_counters();

}  // namespace resolver::timeline
