/*
 * Sorts resolved vrels by the paths of their anchors, then by whether they overlap another vrel of
 * the same key, then by name. Keys are split into components up front, and a first sort brings
 * equal keys together. Overlap flags are worked out inside each run of equal keys, and a second
 * sort applies key, flag and name. Paths and keys are views into the vrels' own strings, so the
 * sorts move indices and the records stay put until the order is final.
 */
#include "resolver/engine/ordering.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "perf/perf.hpp"

namespace resolver::engine {

namespace {

// The components that take part in comparisons, in order.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    // The test is whether anything was kept yet, so "/./a" still gives "." and "a": the empty part
    // before the first slash was dropped.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    // Needed for the loop to end: npos + 1 wraps to 0, so remove_prefix would take nothing off the
    // last component.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

int compare_components(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = a[i].compare(b[i])) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool extents_overlap(const types::AnchorExtent& x, const types::AnchorExtent& y) {
  if (vrel_core::is_whole_file(x) || vrel_core::is_whole_file(y)) return true;
  // Both ends are inclusive: L1-L5 and L5-L9 overlap because 5 <= 5, L1-L5 and L6-L9 do not
  // because 6 > 5.
  return vrel_core::extent_start(x) <= vrel_core::extent_end(y) && vrel_core::extent_start(y) <= vrel_core::extent_end(x);
}

// A vrel's sort key, split into components once.
using Key = std::vector<std::vector<std::string_view>>;

int compare_keys(const Key& a, const Key& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_components(a[i], b[i])) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::vector<std::string_view> key_paths(const VrelResolved& v) {
  std::vector<std::string_view> paths;
  paths.reserve(v.anchors.size());
  for (const auto& a : v.anchors) paths.push_back(a.anchored.path);
  // Sorting makes the key independent of the order in which a vrel lists its anchors.
  std::stable_sort(paths.begin(), paths.end(), [](std::string_view x, std::string_view y) {
    return compare_paths(x, y) < 0;
  });
  return paths;
}

}  // namespace

int compare_paths(std::string_view a, std::string_view b) { return compare_components(components(a), components(b)); }

bool vrels_share_extent_overlap(const VrelResolved& a, const VrelResolved& b,
                                const std::vector<std::string_view>& a_key) {
  if (a_key.empty() || a.anchors.empty() || b.anchors.empty()) return false;
  for (const auto& x : a.anchors)
    for (const auto& y : b.anchors)
      if (extents_overlap(x.anchored.extent, y.anchored.extent) && compare_paths(x.anchored.path, y.anchored.path) == 0)
        return true;
  return false;
}

void sort_vrels_by_anchor_path(std::vector<VrelResolved>& vrels) {
  auto span = perf::span("resolver.sort-vrels");
  const std::size_t n = vrels.size();
  if (n < 2) return;

  std::vector<std::vector<std::string_view>> paths(n);
  std::vector<Key> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    paths[i] = key_paths(vrels[i]);
    keys[i].reserve(paths[i].size());
    for (auto p : paths[i]) keys[i].push_back(components(p));
  }

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return compare_keys(keys[x], keys[y]) < 0; });

  // Only vrels of one key can set each other's flag: compare within runs of
  // equal keys, not every pair of the list.
  std::vector<char> flagged(n, 0);
  for (std::size_t lo = 0; lo < n;) {
    std::size_t hi = lo + 1;
    while (hi < n && compare_keys(keys[order[lo]], keys[order[hi]]) == 0) ++hi;
    // Each vrel looks for a partner on its own turn and stops at the first one found; the partner
    // gets its flag on its own turn.
    for (std::size_t i = lo; i < hi; ++i)
      for (std::size_t j = lo; j < hi && !flagged[order[i]]; ++j)
        if (i != j && vrels_share_extent_overlap(vrels[order[i]], vrels[order[j]], paths[order[i]]))
          flagged[order[i]] = 1;
    lo = hi;
  }

  // Both sorts are stable and the indices began in ascending order, so vrels tied on key, flag and
  // name keep their listed order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (int c = compare_keys(keys[x], keys[y])) return c < 0;
    if (flagged[x] != flagged[y]) return flagged[x] > flagged[y];
    return vrels[x].name < vrels[y].name;
  });

  std::vector<VrelResolved> sorted;
  sorted.reserve(n);
  // order holds each index once, so no record is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(vrels[i]));
  vrels = std::move(sorted);
}

}  // namespace resolver::engine
