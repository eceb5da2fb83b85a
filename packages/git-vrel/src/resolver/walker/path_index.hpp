#pragma once
// The reverse walk's index from tracked paths to the anchors tracked under
// them. Lookups are by hash; removal swaps the last entry into the freed place.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "resolver/bloom/commit_graph.hpp"

namespace resolver::walker {

class PathIndex {
 public:
  // Starts tracking walk anchor `anchor` (the next position, or one seen
  // before and not tracked since) under `path`.
  void add(std::uint32_t anchor, const std::string& path);
  // Moves an anchor to a new path; false when it is already there.
  bool move(std::uint32_t anchor, const std::string& path);
  // Drops the path when no anchor is tracked under it any more.
  void remove_path_if_empty(const std::string& path);

  // Distinct tracked paths, in the order they were first added.
  const std::vector<std::string>& tracked_paths() const { return tracked_paths_; }
  // Filter keys of tracked_paths(), position for position.
  const std::vector<bloom::PathKeys>& tracked_keys() const { return tracked_keys_; }
  // The anchors tracked under `path`, or nullptr.
  const std::vector<std::uint32_t>* anchors_at(const std::string& path) const;
  const std::string& path_of(std::uint32_t anchor) const { return anchor_paths_[anchor]; }

 private:
  void track(const std::string& path);

  std::vector<std::string> tracked_paths_;
  std::vector<bloom::PathKeys> tracked_keys_;
  std::vector<std::string> anchor_paths_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> anchors_by_path_;
  std::unordered_map<std::string, std::uint32_t> tracked_position_;
};

}  // namespace resolver::walker
