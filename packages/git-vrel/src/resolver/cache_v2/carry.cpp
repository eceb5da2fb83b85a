/*
 * Reuses results stored for an earlier HEAD tree when the changes between that tree and the
 * current one cannot affect them. The earlier tree's committed facts are loaded and decoded first,
 * since they decide which changed paths matter; only then are the trees compared and the stored
 * results carried over. A missing entry, failed step or relevant change yields false.
 */
#include "resolver/cache_v2/carry.hpp"

#include <algorithm>

#include "perf/perf.hpp"
#include "resolver/cache_v2/baseline.hpp"

namespace resolver::cache_v2::carry {

namespace {

// Compares whole components: "sub/.gitattributes" matches ".gitattributes",
// "notes/.gitattributes.bak" does not.
bool has_component(std::string_view path, std::string_view name) {
  std::size_t at = 0;
  while (at <= path.size()) {
    // For the last component find gives npos, which min cuts to the path's length; at then passes
    // the end and the loop stops.
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (path.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// Past this many changed paths, looking each one up costs about what
// working the state out does.
constexpr std::size_t kMostChanges = 20'000;

}  // namespace

bool leaves_answers(const std::vector<git::TreeChange>& changes, const inputs::CommittedFacts& before,
                    std::string_view root) {
  // Without known anchors no change can be ruled out.
  if (!before.anchored_known || changes.size() > kMostChanges) return false;
  return std::none_of(changes.begin(), changes.end(), [&](const git::TreeChange& c) {
    const std::string_view path = c.path;
    // The slash test keeps ".vrel2/x" outside a root of ".vrel".
    const bool in_root = path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                                          path[root.size()] == '/');
    return in_root || has_component(path, ".gitattributes") || before.anchored_dirs.count(c.path) > 0 ||
           before.may_be_anchored(path);
  });
}

bool from_earlier_head(const git::Repository& repo, const schema::CacheDb& db, const keys::CommittedKey& key,
                       std::string_view root) {
  auto span = perf::span("resolver.cache_v2.carry");
  auto earlier = baseline::newest_other_head_tree(db, key);
  if (!earlier || !*earlier) return false;
  keys::CommittedKey from = key;
  // Only the tree differs, so the facts come from an entry that shares the rest of the key.
  from.source_tree_key = **earlier;
  auto stored = baseline::load_committed_facts(db, from);
  if (!stored || !*stored) return false;
  auto facts = inputs::decode_facts(**stored);
  if (!facts) return false;
  auto changes = git::tree_changes(repo, from.source_tree_key, key.source_tree_key);
  if (!changes || !leaves_answers(*changes, *facts, root)) return false;
  auto carried = baseline::carry_over(db, from.source_tree_key, key);
  if (!carried) {
    perf::note("cache_v2.carry-failed: " + carried.error().chain());
    return false;
  }
  return *carried;
}

}  // namespace resolver::cache_v2::carry
