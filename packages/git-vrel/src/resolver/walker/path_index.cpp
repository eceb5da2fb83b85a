/*
 * Keeps the anchors of each tracked path, next to a dense list of the paths and a parallel list of
 * their filter keys. tracked_position_ gives a path's place in both lists, so they must grow, swap
 * and shrink together. Paths enter through track, and move drops a path that has lost its last
 * anchor.
 */
#include "resolver/walker/path_index.hpp"

#include <algorithm>

namespace resolver::walker {

namespace {

// Order is not kept: taking 0 from {0, 2, 5} leaves {5, 2}. A missing value changes nothing.
void swap_remove(std::vector<std::uint32_t>& list, std::uint32_t value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
}

}  // namespace

void PathIndex::track(const std::string& path) {
  if (tracked_position_.count(path)) return;
  tracked_position_.emplace(path, static_cast<std::uint32_t>(tracked_paths_.size()));
  tracked_paths_.push_back(path);
  tracked_keys_.push_back(bloom::path_keys(path));
}

void PathIndex::add(std::uint32_t anchor, const std::string& path) {
  if (anchor >= anchor_paths_.size()) anchor_paths_.resize(anchor + 1);
  anchor_paths_[anchor] = path;
  anchors_by_path_[path].push_back(anchor);
  track(path);
}

bool PathIndex::move(std::uint32_t anchor, const std::string& path) {
  const std::string old = anchor_paths_[anchor];
  if (old == path) return false;
  if (auto it = anchors_by_path_.find(old); it != anchors_by_path_.end()) swap_remove(it->second, anchor);
  // Has to follow the removal above, since a path that still lists an anchor is kept.
  remove_path_if_empty(old);
  anchors_by_path_[path].push_back(anchor);
  track(path);
  anchor_paths_[anchor] = path;
  return true;
}

void PathIndex::remove_path_if_empty(const std::string& path) {
  auto listed = anchors_by_path_.find(path);
  if (listed != anchors_by_path_.end() && !listed->second.empty()) return;
  if (listed != anchors_by_path_.end()) anchors_by_path_.erase(listed);
  auto pos = tracked_position_.find(path);
  if (pos == tracked_position_.end()) return;
  const std::uint32_t p = pos->second;
  tracked_position_.erase(pos);
  const std::uint32_t last = static_cast<std::uint32_t>(tracked_paths_.size() - 1);
  // Dropping b from {a, b, c} puts c at place 1, so c's recorded position must change too.
  if (p != last) {
    tracked_paths_[p] = std::move(tracked_paths_[last]);
    tracked_keys_[p] = std::move(tracked_keys_[last]);
    tracked_position_[tracked_paths_[p]] = p;
  }
  tracked_paths_.pop_back();
  tracked_keys_.pop_back();
}

const std::vector<std::uint32_t>* PathIndex::anchors_at(const std::string& path) const {
  auto it = anchors_by_path_.find(path);
  // An empty list also reads as nullptr, so a non-null result holds at least one anchor.
  return it == anchors_by_path_.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace resolver::walker
