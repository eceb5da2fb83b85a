/*
 * Answers the repeated questions of a resolution pass from memos kept on the session, going to the
 * repository when a memo has no entry. build_reverse_walk has to succeed first:
 * resolve_at_head_shared and follow_path_to_head_shared read the delta lists it stores in
 * walk_output. An anchor with deltas is projected through a timeline, cached by anchoring commit,
 * path and HEAD blob; an anchor without them keeps its own range. Blob lookups share
 * head_blob_memo with the timeline builder, so an id found by one serves the other. Line tables
 * and candidate texts stay at one address, since pointers to them are handed out.
 */
#include "resolver/session/session.hpp"

#include <git2.h>

#include <type_traits>
#include <variant>

#include "git/error.hpp"
#include "git/handles.hpp"
#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "resolver/commit_changes.hpp"

namespace resolver::session {

namespace {

using types::Error;
using types::ErrorKind;

cache::Cache open_cache(const git::Repository& repo) {
  auto opened = cache::Cache::open(repo);
  if (!opened) return cache::Cache::disabled();
  return std::move(opened).value();
}

// Every (path, id) of the commit's tree, or the reason it could not be listed.
Result<commit_changes::CandidatePool> list_commit_tree(const git::Repository& repo, const std::string& commit) {
  if (commit.size() != GIT_OID_HEXSZ) return git::library_error("parse HEAD " + commit);
  const git_oid oid = TRY(git::oid_from_hex(commit, "parse HEAD " + commit));
  const git::CommitPtr c = TRY(git::find_commit(repo, oid, "find HEAD commit"));
  const git::TreePtr tree = TRY(git::commit_tree(c.get(), "HEAD tree"));
  return commit_changes::tree_blob_paths(repo, tree.get());
}

}  // namespace

const LineIndex* CachedLineIndex::get() {
  if (!tried_) {
    // Set before the build, so a text that gets no table is not tried again on the next call.
    tried_ = true;
    if (auto built = LineIndex::build(bytes_)) index_.emplace(std::move(built).value());
  }
  return index_ ? &*index_ : nullptr;
}

ResolveSession::ResolveSession(const git::Repository& repo) : cache(open_cache(repo)) {}

Result<std::optional<std::string>> ResolveSession::head_blob_oid(const git::Repository& repo,
                                                                 const std::string& commit, const std::string& path) {
  // Two levels of absence: no memo entry means not asked yet, an entry holding nullopt means the
  // commit is known to lack the path.
  if (auto it = head_blob_memo.find(timeline::BlobMemoKey(commit, path)); it != head_blob_memo.end()) return it->second;
  auto found = git::path_blob_at(repo, commit, path);
  if (!found) {
    // A missing path is an answer and goes into the memo; another error returns first, so the next
    // call asks the repository again.
    if (!found.error().is(ErrorKind::PathNotInTree)) return Err{std::move(found).error()};
    head_blob_memo.emplace(std::pair(commit, path), std::nullopt);
    return std::optional<std::string>();
  }
  head_blob_memo.emplace(std::pair(commit, path), *found);
  return std::optional<std::string>(std::move(found).value());
}

void ResolveSession::warm_head_blob_memo(const git::Repository& repo, const std::string& commit) {
  // One commit is remembered as warmed: after A and then B, asking for A lists its tree again, and
  // try_emplace leaves the entries already there untouched.
  if (warmed_commit == commit) return;
  auto entries = list_commit_tree(repo, commit);
  if (!entries) return;
  for (auto& [path, id] : *entries) head_blob_memo.try_emplace(std::pair(commit, std::move(path)), std::move(id));
  // Recorded last, so a listing that failed is tried again. Absent paths get no entry from
  // warming, and head_blob_oid still looks those up singly.
  warmed_commit = commit;
}

CachedLineIndex* ResolveSession::get_line_index(const std::string& path, Layer layer) {
  auto it = line_indexes.find(std::pair(path, layer));
  return it == line_indexes.end() ? nullptr : it->second.get();
}

// `read` runs on a miss alone, and a nullopt from it is stored like a text, so it is not asked
// twice. The returned reference survives later insertions, since unordered_map does not move its
// nodes on a rehash.
ResolveSession::CandidateText& ResolveSession::candidate(const std::string& path, Layer layer,
                                                         const ReadCandidate& read) {
  auto key = std::pair(path, layer);
  auto found = candidate_texts_.find(key);
  if (found != candidate_texts_.end()) return found->second;
  return candidate_texts_.emplace(std::move(key), CandidateText{read(), std::nullopt}).first->second;
}

const std::optional<std::string>& ResolveSession::candidate_text(const std::string& path, Layer layer,
                                                                 const ReadCandidate& read) {
  return candidate(path, layer, read).text;
}

const LineIndex* ResolveSession::candidate_lines(const std::string& path, Layer layer, const ReadCandidate& read) {
  CandidateText& c = candidate(path, layer, read);
  if (!c.text) return nullptr;
  // The table points into the text, which stays where it is in its node.
  if (!c.lines) {
    auto built = LineIndex::build(*c.text);
    // The outer optional says a build was tried, the inner one whether it gave a table; a failed
    // build is therefore not repeated.
    c.lines.emplace(built.ok() ? std::optional<LineIndex>(std::move(built).value()) : std::nullopt);
  }
  return *c.lines ? &**c.lines : nullptr;
}

CachedLineIndex& ResolveSession::get_or_build_line_index(std::string text, const std::string& path, Layer layer) {
  auto [it, made] = line_indexes.try_emplace(std::pair(path, layer));
  if (!made) {
    ++line_index_hits;
    return *it->second;
  }
  ++line_index_misses;
  // try_emplace left a null pointer here. The entry takes over the text but builds no table until
  // get() is called, so a miss counts a new entry, not a table.
  it->second = std::make_unique<CachedLineIndex>(std::move(text));
  return *it->second;
}

Result<void> ResolveSession::build_reverse_walk(const git::Repository& repo,
                                                const std::vector<std::pair<std::string, types::Vrel>>& vrels) {
  auto out = walker::build_reverse_walk(repo, vrels, bloom, warnings, walk);
  if (!out) return Err{std::move(out).error()};
  // Assigned once the walk has succeeded. The other members passed in are the walk's working
  // state, and `bloom` can have changed even after a failure.
  walk_output = std::move(out).value();
  return {};
}

Result<std::optional<timeline::ProjectedRange>> ResolveSession::resolve_at_head_shared(
    const git::Repository& repo, const types::Anchor& anchor, const std::string& vrel_name,
    const std::string& anchor_id, const std::optional<std::string>* head_blob_of_path) {
  if (!walk_output) return Error::git("reverse walk not built");
  const auto [start, end] = std::visit(
      [](const auto& e) -> std::pair<std::uint32_t, std::uint32_t> {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, types::LineRange>) return {e.start, e.end};
        else return {1, 1};
      },
      anchor.extent);
  // Anchors read from vrel files take no part in the walk: most passes have
  // no delta lists at all, and the key is made only where there are some.
  static const std::vector<walker::SharedDelta> no_deltas;
  const std::vector<walker::SharedDelta>* listed = &no_deltas;
  if (!walk_output->deltas.empty()) {
    if (auto it = walk_output->deltas.find({vrel_name, anchor_id}); it != walk_output->deltas.end()) listed = &it->second;
  }
  const auto& deltas = *listed;
  const std::string& head = walk_output->head_commit;

  std::optional<std::string> looked_up;
  if (!head_blob_of_path) looked_up = TRY(head_blob_oid(repo, head, anchor.path));
  const std::optional<std::string>& anchored_blob = head_blob_of_path ? *head_blob_of_path : looked_up;
  const bool has_head_blob = anchored_blob && git::raw_from_hex(*anchored_blob);

  // No commit moved or changed the file since the anchor was taken (always
  // so for an anchor that records no commit): its range at HEAD is its own.
  if (deltas.empty()) {
    if (!has_head_blob) return std::optional<timeline::ProjectedRange>();
    return std::optional(timeline::ProjectedRange{anchor.path, start, end});
  }
  // Having no blob at the anchor's own path is not final once there are deltas: after a rename
  // from a to b, HEAD has nothing at a, yet the range is found at b. The absence becomes part of
  // the cache key.
  const std::optional<std::string> head_blob = has_head_blob ? anchored_blob : std::nullopt;

  timeline::PathTimelineKey key{anchor.anchor_sha, path_interner.intern(anchor.path), head_blob};
  timeline::SharedTimeline line;
  if (auto cached = timelines.find(key); cached != timelines.end()) {
    ++timeline_cache_hits;
    line = cached->second;
  } else {
    ++timeline_cache_misses;
    line = TRY(timeline::build_timeline(repo, anchor.path, deltas, path_interner, head_blob_memo));
    timelines.insert_or_assign(std::move(key), line);
  }

  auto projected = line->project_by_linemap(start, end);
  if (!projected) return std::optional<timeline::ProjectedRange>();
  // A range that ended on another path needs that path's entry at HEAD; one that stayed put can
  // use the blob found above.
  if (projected->path != anchor.path) {
    if (!TRY(head_blob_oid(repo, head, projected->path))) return std::optional<timeline::ProjectedRange>();
  } else if (!head_blob) {
    return std::optional<timeline::ProjectedRange>();
  }
  return projected;
}

std::optional<std::string> ResolveSession::follow_path_to_head_shared(const git::Repository&,
                                                                      const std::string& vrel_name,
                                                                      const std::string& anchor_id,
                                                                      const std::string& path) const {
  if (!walk_output) return std::nullopt;
  auto it = walk_output->deltas.find({vrel_name, anchor_id});
  if (it == walk_output->deltas.end()) return std::nullopt;
  std::string current = path;
  for (const auto& delta : it->second) {
    for (const auto& c : delta->changes) {
      // Takes at most one step per commit: with a to b and b to c in the same commit, a becomes b
      // and the break stops there. The next delta starts from the name reached so far.
      if ((c.kind == walker::NS::Kind::Renamed || c.kind == walker::NS::Kind::Copied) && c.from == current) {
        current = c.to();
        break;
      }
    }
  }
  if (current == path) return std::nullopt;
  return current;
}

}  // namespace resolver::session
