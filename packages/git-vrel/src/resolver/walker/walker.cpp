#include "resolver/walker/walker.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <git2.h>

#include "git/error.hpp"
#include "git/handles.hpp"
#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "perf/perf.hpp"
#include "resolver/walker/path_index.hpp"

namespace resolver::walker {

namespace {

using types::Error;
using Kind = NS::Kind;

struct OidHash {
  std::size_t operator()(const git_oid& o) const {
    std::size_t h;
    std::memcpy(&h, o.id, sizeof h);
    return h;
  }
};
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const { return git::same_oid(a, b); }
};

constexpr std::size_t NEVER_REACHED = std::numeric_limits<std::size_t>::max();

struct AnchorWalkState {
  std::string vrel_name;
  std::string anchor_id;
  const std::string* path;  // the recorded path, in the caller's vrels
  git_oid anchor_commit;
  // Index in the walk order of the anchoring commit: the anchor collects the
  // commits examined before it.
  std::size_t reached_at = NEVER_REACHED;
  std::vector<SharedDelta> deltas;  // oldest first
};

// A commit the walk examined (yielded while some anchoring commit was pending).
struct Examined {
  git_oid commit;
  git_oid parent;
  bool has_parent;
};

std::optional<git_oid> parse_full_oid(const std::string& text) {
  if (text.size() != GIT_OID_HEXSZ) return std::nullopt;
  auto o = git::oid_from_hex(text, "parse oid");
  if (!o) return std::nullopt;
  return *o;
}

std::vector<AnchorWalkState> index_anchors(const std::vector<std::pair<std::string, types::Vrel>>& vrels) {
  std::vector<AnchorWalkState> out;
  for (const auto& [name, vrel] : vrels)
    for (const auto& [id, anchor] : vrel.anchors)
      if (auto commit = parse_full_oid(anchor.anchor_sha)) out.push_back({name, id, &anchor.path, *commit});
  return out;
}

types::CopyDetection copy_detection_level(const std::vector<std::pair<std::string, types::Vrel>>& vrels) {
  auto level = types::CopyDetection::Off;
  for (const auto& [_, vrel] : vrels) level = std::max(level, vrel.config.copy_detection);
  return level;
}

// Breadth first from HEAD over all parents, each commit once, until every
// anchoring commit is reached. Marks each anchor with its place in the order
// and returns the commits examined before the walk ended.
Result<std::vector<Examined>> walk_history(const git::Repository& repo, const git_oid& head,
                                           std::vector<AnchorWalkState>& anchors, WalkCounters& counters) {
  std::unordered_map<git_oid, std::vector<std::size_t>, OidHash, OidEq> pending;
  for (std::size_t i = 0; i < anchors.size(); ++i) pending[anchors[i].anchor_commit].push_back(i);

  std::vector<Examined> examined;
  std::unordered_set<git_oid, OidHash, OidEq> queued{head};
  std::deque<git_oid> queue{head};
  bool first = true;
  while (!queue.empty()) {
    const git_oid current = queue.front();
    queue.pop_front();
    const git::CommitPtr commit = TRY(git::find_commit(repo, current, first ? "rev walk" : "rev walk commit"));
    first = false;

    if (auto hit = pending.find(current); hit != pending.end()) {
      for (std::size_t i : hit->second) anchors[i].reached_at = examined.size();
      pending.erase(hit);
    }
    if (pending.empty()) break;
    ++counters.commits_visited;

    const unsigned parents = git::parent_count(commit.get());
    Examined e{current, {}, parents > 0};
    for (unsigned p = 0; p < parents; ++p) {
      const git_oid& id = git::parent_id(commit.get(), p);
      if (p == 0) e.parent = id;
      if (queued.insert(id).second) queue.push_back(id);
    }
    examined.push_back(e);
  }
  return examined;
}

// Bloom filters rule out a path only when the commit cannot involve it: a
// copy found among all files of a commit or of the repository may come from a
// source the commit left alone, which its filter does not name.
bool filters_can_skip(types::CopyDetection level) { return level <= types::CopyDetection::SameCommit; }

// The tracked paths the commit's filter lets through (the path and each of its
// leading directories); every tracked path when there is no usable filter.
std::vector<std::uint32_t> candidate_paths(const bloom::BloomSlot& slot, bool use_filters, const git_oid& commit,
                                           const PathIndex& index) {
  std::vector<std::uint32_t> out;
  const auto& keys = index.tracked_keys();
  const auto* graph = use_filters ? std::get_if<bloom::CommitGraphBloom>(&slot) : nullptr;
  std::optional<std::uint32_t> pos;
  if (graph) pos = graph->commit_position(std::span<const std::uint8_t, 20>(commit.id, 20));
  for (std::uint32_t i = 0; i < keys.size(); ++i)
    if (!pos || graph->maybe_contains(*pos, keys[i])) out.push_back(i);
  return out;
}

std::uint64_t count_false_positives(const std::vector<NS>& changes, const std::vector<std::uint32_t>& candidates,
                                    const PathIndex& index) {
  std::unordered_set<std::string_view> named;
  for (const auto& c : changes) {
    named.insert(c.path);
    if (c.kind == Kind::Renamed || c.kind == Kind::Copied) named.insert(c.from);
  }
  std::uint64_t n = 0;
  for (std::uint32_t i : candidates) n += !named.count(index.tracked_paths()[i]);
  return n;
}

// Gives the delta to every anchor whose current path the change list names,
// then carries those anchors on to the path the list moves their file to.
// All records are matched against the paths as they were before the commit.
std::uint64_t apply_commit(const SharedDelta& delta, PathIndex& index, std::vector<AnchorWalkState>& anchors) {
  std::vector<std::string> concerned;
  for (const auto& c : delta->changes) {
    const std::string& key = (c.kind == Kind::Renamed || c.kind == Kind::Copied) ? c.from : c.path;
    if (index.anchors_at(key) && std::find(concerned.begin(), concerned.end(), key) == concerned.end())
      concerned.push_back(key);
  }
  std::vector<std::pair<std::uint32_t, std::string>> moves;
  for (const auto& path : concerned) {
    const auto follow = followed_path(delta->changes, path);
    for (std::uint32_t a : *index.anchors_at(path)) {
      anchors[a].deltas.push_back(delta);
      if (follow && *follow != path) moves.emplace_back(a, *follow);
    }
  }
  std::uint64_t moved = 0;
  for (const auto& [a, to] : moves) moved += index.move(a, to);
  return moved;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

std::optional<std::string> followed_path(const std::vector<NS>& changes, const std::string& current) {
  std::optional<std::string> follow;
  for (const auto& c : changes) {
    switch (c.kind) {
      case Kind::Added:
      case Kind::Modified:
        if (c.path == current) follow = current;
        break;
      case Kind::Deleted:
        break;
      case Kind::Renamed:
      case Kind::Copied:
        if (c.from == current) follow = c.to();
        break;
    }
  }
  return follow;
}

Result<ReverseWalkOutput> build_reverse_walk(const git::Repository& repo,
                                             const std::vector<std::pair<std::string, types::Vrel>>& vrels,
                                             bloom::BloomSlot& bloom, std::vector<std::string>& warnings,
                                             WalkCounters& counters) {
  auto whole = perf::span("resolver.build-walk");
  const auto start = std::chrono::steady_clock::now();

  std::vector<AnchorWalkState> anchors;
  types::CopyDetection level;
  git_oid head{};
  {
    auto s = perf::span("resolver.build-walk.index");
    anchors = index_anchors(vrels);
    level = copy_detection_level(vrels);
    const std::string head_hex = TRY(git::head_oid(repo));
    head = TRY(git::oid_from_hex(head_hex, "parse HEAD"));
  }
  counters.reverse_index_build_ms = ms_since(start);

  bloom::BloomSlot filters = std::exchange(bloom, bloom::BloomNotOpened{});
  if (std::holds_alternative<bloom::BloomNotOpened>(filters)) {
    auto s = perf::span("resolver.build-walk.bloom-open");
    filters = bloom::open_bloom_slot(repo);
  }

  std::uint64_t path_moves = 0;
  {
    auto s = perf::span("resolver.build-walk.walk");
    const auto examined = TRY(walk_history(repo, head, anchors, counters));

    // The anchors' paths are known at their anchoring commits, the old end of
    // the walk, so the examined commits are diffed oldest first: each anchor
    // joins when the replay passes its commit and follows its file forward.
    std::vector<std::uint32_t> joining(anchors.size());
    for (std::uint32_t i = 0; i < joining.size(); ++i) joining[i] = i;
    std::stable_sort(joining.begin(), joining.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return anchors[a].reached_at > anchors[b].reached_at; });
    PathIndex index;
    std::size_t next_joiner = 0;
    const bool use_filters = filters_can_skip(level);
    for (std::size_t k = examined.size(); k-- > 0;) {
      while (next_joiner < joining.size() && anchors[joining[next_joiner]].reached_at > k) {
        const std::uint32_t a = joining[next_joiner++];
        index.add(a, *anchors[a].path);
      }
      if (index.tracked_paths().empty()) continue;
      const Examined& e = examined[k];
      const auto candidates = candidate_paths(filters, use_filters, e.commit, index);
      if (candidates.empty()) {
        ++counters.bloom_skips;
        continue;
      }
      ++counters.tree_diffs;
      if (!e.has_parent) continue;
      auto delta = std::make_shared<CommitDelta>();
      delta->parent = git::to_hex(e.parent);
      delta->commit = git::to_hex(e.commit);
      delta->changes = TRY(commit_changes::name_status(repo, delta->parent, delta->commit, level, warnings));
      counters.bloom_false_positives += count_false_positives(delta->changes, candidates, index);
      path_moves += apply_commit(delta, index, anchors);
    }
  }

  ReverseWalkOutput out;
  {
    auto s = perf::span("resolver.build-walk.finalize");
    out.head_commit = git::to_hex(head);
    for (auto& a : anchors) out.deltas[{a.vrel_name, a.anchor_id}] = std::move(a.deltas);
    {
      auto r = perf::span("resolver.build-walk.path-index-renames");
      perf::counter("resolver.build-walk.path-index-renames", path_moves);
    }
  }
  bloom = std::move(filters);
  return out;
}

}  // namespace resolver::walker
