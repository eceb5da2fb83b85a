#pragma once
// The index as one pass sees it: its entries, read once, found by path
// through one flat table over the parse the repository handle shares, and,
// for the paths the pass has said it will ask about, found ahead of time in
// the order it will ask. One thread owns a view.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/repository.hpp"
#include "resolver/engine/state/index_paths.hpp"

namespace resolver::engine {

class IndexView {
 public:
  // The index entries copied, read once per pass; null when the index
  // cannot be read.
  const std::vector<git::IndexEntrySnapshot>* copies(const git::Repository& repo);
  // Every entry `copies` lists, in index order, viewed as `at` views them,
  // without copying the index; none when the index cannot be read.
  std::optional<std::span<const git::IndexEntryView>> views(const git::Repository& repo);
  // The entries at exactly `path`, every stage, in index order; empty when
  // there is none or the index cannot be read. They are those of `copies`,
  // viewed in the index's own parse where that holds the same paths.
  std::span<const git::IndexEntryView> at(const git::Repository& repo, const std::string& path);

  // Finds the entries at each of `paths` now, one lookup after another, so
  // that their waits on memory overlap; `planned(k)` then gives those at
  // `paths[k]`. Empty spans past the end and after `end_plan`.
  void plan(const git::Repository& repo, const std::vector<const std::string*>& paths);
  std::span<const git::IndexEntryView> planned(std::size_t k) const {
    return k < planned_.size() ? planned_[k] : std::span<const git::IndexEntryView>();
  }
  // The pass has come to `path`, the one planned at `k`: its planned entries
  // answer `at` for it without a lookup. The string must stay as it is
  // until the plan ends.
  void come_to(std::size_t k, const std::string& path);
  void end_plan() {
    planned_ = {};
    last_path_ = {};
  }

 private:
  // Made on first use: the parse the repository handle shares, or, where
  // that lists an entry the copies leave out or a path they spell otherwise
  // (not UTF-8), views of the copies.
  void make(const git::Repository& repo);
  enum class Made : std::uint8_t { not_yet, readable, unreadable };
  Made made_ = Made::not_yet;
  std::optional<std::optional<std::vector<git::IndexEntrySnapshot>>> copies_;
  std::shared_ptr<const git::IndexSnapshot> snapshot_;
  std::vector<git::IndexEntryView> copy_views_;
  IndexPaths paths_;
  // The path asked about last and its entries: an anchor's steps ask about
  // its path several times in a row. The path is the planned string the
  // pass came to, or else a copy of the one asked about.
  std::string_view last_path_;
  std::string last_copy_;
  std::span<const git::IndexEntryView> last_entries_;
  std::vector<std::span<const git::IndexEntryView>> planned_;
};

}  // namespace resolver::engine
