/*
 * Serves index entries from one of two sources, chosen on first use: the shared parse when the
 * copies would hold the same entries, else views over the copies. The path table is built over the
 * chosen source, and single lookups pass through a memo of one path, which a plan can fill ahead
 * of time.
 */
#include "resolver/engine/state/index_view.hpp"

#include <algorithm>

#include "git/text.hpp"

namespace resolver::engine {

// The outer optional tells whether the read was tried, the inner whether it worked, so a failed
// read is remembered and not repeated.
const std::vector<git::IndexEntrySnapshot>* IndexView::copies(const git::Repository& repo) {
  if (!copies_) {
    auto read = git::index_entries(repo);
    copies_.emplace(read.ok() ? std::optional(std::move(read).value()) : std::nullopt);
  }
  return *copies_ ? &**copies_ : nullptr;
}

void IndexView::make(const git::Repository& repo) {
  // Set first, so that each way out without entries leaves the view unreadable and later calls do
  // not try again.
  made_ = Made::unreadable;
  auto snapshot = git::IndexSnapshot::current(repo);
  if (!snapshot.ok()) return;
  const auto& entries = (*snapshot)->entries();
  const bool as_copied = std::all_of(entries.begin(), entries.end(), [](const git::IndexEntryView& e) {
    // The copies keep 16 bits of the mode.
    return git::is_listed_mode(e.mode) && e.mode <= 0xffff && !git::utf8_error(e.path_view());
  });
  if (as_copied) {
    snapshot_ = std::move(snapshot).value();
    paths_ = IndexPaths(snapshot_->entries());
    made_ = Made::readable;
  } else if (const auto* all = copies(repo)) {
    // These views point at the copies' path strings and the table points at these views, so
    // neither vector may change afterwards.
    copy_views_.reserve(all->size());
    for (const auto& e : *all)
      copy_views_.push_back({e.path.c_str(), e.path.size(), e.oid, e.mode, e.stage, e.intent_to_add, e.skip_worktree,
                             e.assume_unchanged});
    paths_ = IndexPaths(copy_views_);
    made_ = Made::readable;
  }
}

std::optional<std::span<const git::IndexEntryView>> IndexView::views(const git::Repository& repo) {
  if (made_ == Made::not_yet) make(repo);
  if (made_ == Made::unreadable) return std::nullopt;
  if (snapshot_) return std::span<const git::IndexEntryView>(snapshot_->entries());
  return std::span<const git::IndexEntryView>(copy_views_);
}

std::span<const git::IndexEntryView> IndexView::at(const git::Repository& repo, const std::string& path) {
  if (made_ == Made::not_yet) make(repo);
  // An empty last_path_ also means that nothing is remembered, so an empty path is looked up each
  // time.
  if (path != last_path_ || last_path_.empty()) {
    last_copy_ = path;
    last_path_ = last_copy_;
    last_entries_ = paths_.at(path);
  }
  return last_entries_;
}

void IndexView::plan(const git::Repository& repo, const std::vector<const std::string*>& paths) {
  if (made_ == Made::not_yet) make(repo);
  planned_.clear();
  planned_.reserve(paths.size());
  for (const std::string* path : paths) planned_.push_back(paths_.at(*path));
}

void IndexView::come_to(std::size_t k, const std::string& path) {
  // Past the plan's end the memo stays as it was, and `at` does its own lookup.
  if (k >= planned_.size()) return;
  last_path_ = path;
  last_entries_ = planned_[k];
}

}  // namespace resolver::engine
