/*
 * Turns the commits that touched an anchored file into a PathTimeline and carries line ranges
 * along it to HEAD. build_timeline goes through the deltas in order, follows the file's name from
 * one to the next and stores a line diff for each commit that changed or renamed it; a deletion
 * ends the timeline. project_by_linemap then carries a range with one composed map and compares it
 * with a hunk-by-hunk replay, whose result decides when they differ. Paths come from a shared
 * interner and blob ids from a memo, so timelines given the same ones reuse both.
 */
#include "resolver/timeline/path_timeline.hpp"

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "git/error.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "resolver/layers/diff/myers.hpp"
#include "vrel_core/text.hpp"

namespace resolver::timeline {

perf::Counter PATHS_BUILT{perf::Run::pass, "timeline.paths-built"};
perf::Counter DELTAS_BUILT{perf::Run::pass, "timeline.deltas-built"};
perf::Counter PROJECT_RANGE_US{perf::Run::pass, "timeline.project-range-us"};
perf::Counter PATH_BYTES_SHARED{perf::Run::pass, "timeline.path-bytes-shared"};

namespace {

using Kind = commit_changes::NS::Kind;

std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

Result<git::RawOid> parse_oid(const std::string& text) {
  const git_oid oid = TRY(git::oid_from_hex(text, fmt::format("parse oid `{}`", text)));
  if (text.size() != GIT_OID_HEXSZ) return types::Error::git(fmt::format("parse oid `{}`: invalid length", text));
  return git::to_raw(oid);
}

std::optional<git::RawOid> parse_blob(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto raw = parse_oid(*text);
  // An id that cannot be parsed is treated like a missing blob, whereas a commit id that cannot be
  // parsed fails the whole timeline.
  if (!raw) return std::nullopt;
  return *raw;
}

// The blob's text, or the empty text when there is no blob or it cannot be
// read as UTF-8.
std::string text_or_empty(const git::Repository& repo, const std::optional<std::string>& blob) {
  if (!blob) return {};
  // When neither side is readable both texts are empty and equal, so the diff has no hunks and
  // ranges pass through unchanged.
  auto text = git::read_git_text(repo, *blob);
  return text ? std::move(*text) : std::string();
}

// Where the commit leaves `current`: followed on (to itself or a new path),
// ended by a deletion, or untouched.
struct Followed {
  std::optional<std::string> path;
  bool ends = false;
};

Followed follow_through(const std::vector<commit_changes::NS>& changes, const std::string& current) {
  Followed f;
  f.path = walker::followed_path(changes, current);
  // A followed path takes precedence; a Deleted entry for the old name counts just when the file
  // went nowhere else.
  if (!f.path) {
    for (const auto& c : changes)
      if (c.kind == Kind::Deleted && c.path == current) f.ends = true;
  }
  return f;
}

// The delta of a commit that changed the file from `current` to `next`.
Result<PathDelta> changed_delta(const git::Repository& repo, const walker::CommitDelta& cd, const SharedPath& current,
                                const SharedPath& next, BlobMemo& memo) {
  // The old side is read at the parent under the old name, the new side at the commit under the
  // new one. A pure rename therefore compares equal texts and yields a delta with no hunks but a
  // different path.
  const auto old_blob = blob_oid_at(repo, cd.parent, *current, memo);
  const auto new_blob = blob_oid_at(repo, cd.commit, *next, memo);
  const std::string old_text = text_or_empty(repo, old_blob);
  const std::string new_text = text_or_empty(repo, new_blob);
  const auto old_lines = vrel_core::text::split_lines(old_text);
  const auto new_lines = vrel_core::text::split_lines(new_text);
  PathDelta d;
  d.old_path = current;
  d.new_path = next;
  d.hunks = std::make_shared<const std::vector<layers::Hunk>>(
      layers::compute_myers_hunks_from_lines(old_lines, new_lines));
  d.old_line_count = static_cast<std::uint32_t>(old_lines.size());
  d.new_line_count = static_cast<std::uint32_t>(new_lines.size());
  d.parent = TRY(parse_oid(cd.parent));
  d.commit = TRY(parse_oid(cd.commit));
  d.old_blob = parse_blob(old_blob);
  d.new_blob = parse_blob(new_blob);
  return d;
}

}  // namespace

SharedPath PathInterner::intern(std::string_view path) {
  if (auto it = paths_.find(path); it != paths_.end()) {
    perf::add(PATH_BYTES_SHARED, path.size());
    return it->second;
  }
  auto shared = std::make_shared<const std::string>(path);
  // The key is a view of the stored string, which the map's shared pointer keeps alive at a fixed
  // address; a view of the argument could dangle.
  paths_.emplace(std::string_view(*shared), shared);
  return shared;
}

std::optional<std::string> blob_oid_at(const git::Repository& repo, const std::string& commit,
                                       const std::string& path, BlobMemo& memo) {
  if (auto it = memo.find(BlobMemoKey(commit, path)); it != memo.end()) return it->second;
  std::optional<std::string> answer;
  if (auto found = git::path_blob_at(repo, commit, path); found) answer = std::move(*found);
  memo.emplace(std::pair(commit, path), answer);
  return answer;
}

Result<SharedTimeline> build_timeline(const git::Repository& repo, std::string_view path,
                                      const std::vector<walker::SharedDelta>& deltas, PathInterner& interner,
                                      BlobMemo& memo) {
  auto span = perf::span("timeline.build");
  SharedPath current = interner.intern(path);
  const SharedPath start = current;
  std::vector<PathDelta> out;
  for (const auto& cd : deltas) {
    if (cd->changes.empty()) continue;
    const Followed f = follow_through(cd->changes, *current);
    // Later deltas are not read after a deletion, even if the path comes back. The null head path
    // marks a timeline that does not reach HEAD.
    if (!f.path && f.ends) {
      PathDelta d;
      d.old_path = current;
      d.new_path = current;
      // An empty list rather than a null pointer, so `hunks` can be dereferenced on a deletion
      // too.
      d.hunks = std::make_shared<const std::vector<layers::Hunk>>();
      d.parent = TRY(parse_oid(cd->parent));
      d.commit = TRY(parse_oid(cd->commit));
      d.deleted = true;
      out.push_back(std::move(d));
      perf::add(DELTAS_BUILT, 1);
      perf::add(PATHS_BUILT, 1);
      return std::make_shared<const PathTimeline>(std::move(out), start, nullptr);
    }
    if (!f.path) continue;
    SharedPath next = interner.intern(*f.path);
    out.push_back(TRY(changed_delta(repo, *cd, current, next, memo)));
    perf::add(DELTAS_BUILT, 1);
    current = std::move(next);
  }
  perf::add(PATHS_BUILT, 1);
  return std::make_shared<const PathTimeline>(std::move(out), start, current);
}

bool PathTimeline::any_deleted() const {
  for (const auto& d : deltas_)
    if (d.deleted) return true;
  return false;
}

std::optional<ProjectedRange> PathTimeline::project_by_hunk_replay(std::uint32_t start, std::uint32_t end) const {
  auto span = perf::span("timeline.project-range");
  const auto began = std::chrono::steady_clock::now();
  const std::string* path = start_path_.get();
  for (const auto& d : deltas_) {
    if (d.deleted) {
      perf::add(PROJECT_RANGE_US, micros_since(began));
      return std::nullopt;
    }
    // Each result is in the new file's line numbers, which are the old ones of the next delta, so
    // the order matters. With one line inserted at the top, 10-12 becomes 11-13 and the next hunks
    // start from there.
    std::tie(start, end) = layers::apply_hunks_to_range(*d.hunks, start, end);
    path = d.new_path.get();
  }
  perf::add(PROJECT_RANGE_US, micros_since(began));
  return ProjectedRange{*path, start, end};
}

const linemap::LineMap& PathTimeline::line_map() const {
  // Built on the first request and then kept; call_once makes concurrent callers of a shared
  // timeline wait for the same map.
  std::call_once(line_map_once_, [this] {
    linemap::LineMap map;
    for (const auto& d : deltas_)
      if (!d.deleted) map = linemap::LineMap::compose(map, linemap::LineMap::from_hunks(*d.hunks, d.old_line_count));
    line_map_ = std::move(map);
  });
  return line_map_;
}

std::optional<ProjectedRange> PathTimeline::project_by_linemap(std::uint32_t start, std::uint32_t end) const {
  // line_map leaves deletions out, so it would still give a range for a deleted file; the replay
  // gives none.
  if (any_deleted()) return project_by_hunk_replay(start, end);
  const linemap::LineMap& map = line_map();
  // Started after line_map(), so building the map is not counted as projection time.
  const auto began = std::chrono::steady_clock::now();
  const auto [s, e] = map.carry_range(start, end);
  perf::add(linemap::PROJECT_US, micros_since(began));
  auto replay = project_by_hunk_replay(start, end);
  if (!head_path_) return replay;
  if (!replay) {
    perf::add(linemap::PROJECT_FALLBACKS, 1);
    return std::nullopt;
  }
  // Both methods must agree for the map's answer to be used; otherwise the replay's is returned
  // and counted as a fallback.
  if (replay->start == s && replay->end == e) return ProjectedRange{*head_path_, s, e};
  perf::add(linemap::PROJECT_FALLBACKS, 1);
  return replay;
}

bool PathTimelineKey::operator==(const PathTimelineKey& o) const {
  // Pointers are compared first, then the text, so equal paths from different interners still
  // match.
  return anchor_sha == o.anchor_sha && head_blob == o.head_blob && (path == o.path || (path && o.path && *path == *o.path));
}

std::size_t PathTimelineKeyHash::operator()(const PathTimelineKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.anchor_sha);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  // Hashes the path's text, not its pointer, to agree with operator==.
  mix(k.path ? std::hash<std::string>{}(*k.path) : 0);
  mix(k.head_blob ? std::hash<std::string>{}(*k.head_blob) : 1);
  return h;
}

void emit_counters() {
  perf::counter(PATHS_BUILT);
  perf::counter(DELTAS_BUILT);
  perf::counter(PROJECT_RANGE_US);
  perf::counter(PATH_BYTES_SHARED);
}

}  // namespace resolver::timeline
