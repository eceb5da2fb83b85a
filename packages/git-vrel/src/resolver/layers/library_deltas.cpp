/*
 * Pairs up rewrites in a libgit2 diff, copies its deltas into records that own their data, and
 * reads the rename budget. detect_rewrites changes the diff in place, so it has to run before
 * library_deltas if renames are to show as such. library_deltas first splits pairs that involve an
 * empty file and then drops deletions whose path was also added. The budget functions stand apart
 * from both.
 */
#include "resolver/layers/library_deltas.hpp"

#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "git/text.hpp"

namespace resolver::layers {

namespace {

constexpr std::size_t kDefaultBudget = 1000;

// A blob's id depends on its content alone, so the empty file has the same SHA-1 id in every
// repository; it is parsed once.
bool is_empty_blob(const git_oid& id) {
  static const git_oid empty = [] {
    git_oid o;
    git_oid_fromstr(&o, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    return o;
  }();
  return git_oid_equal(&id, &empty) != 0;
}

// Statuses without a case of their own, a type change among them, count as Modified.
LibraryDelta::Kind kind_of(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return LibraryDelta::Kind::Added;
    case GIT_DELTA_DELETED: return LibraryDelta::Kind::Deleted;
    case GIT_DELTA_RENAMED: return LibraryDelta::Kind::Renamed;
    case GIT_DELTA_COPIED: return LibraryDelta::Kind::Copied;
    case GIT_DELTA_CONFLICTED: return LibraryDelta::Kind::Conflicted;
    default: return LibraryDelta::Kind::Modified;
  }
}

}  // namespace

int detect_rewrites(git_diff* diff, bool copies) {
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  // Without the flag for unmodified sources, copies are sought only from files that the diff
  // itself lists.
  find.flags = GIT_DIFF_FIND_RENAMES | (copies ? static_cast<unsigned>(GIT_DIFF_FIND_COPIES) : 0u);
  find.rename_threshold = 50;
  find.copy_threshold = 50;
  find.rename_limit = 1000;
  return git_diff_find_similar(diff, &find);
}

std::vector<LibraryDelta> library_deltas(git_diff* diff) {
  std::size_t n = git_diff_num_deltas(diff);
  std::vector<LibraryDelta> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    LibraryDelta delta;
    delta.kind = kind_of(d->status);
    delta.raw_old_path = d->old_file.path ? d->old_file.path : "";
    delta.old_path = git::utf8_lossy(delta.raw_old_path);
    delta.raw_new_path = d->new_file.path ? d->new_file.path : "";
    delta.new_path = git::utf8_lossy(delta.raw_new_path);
    delta.old_id = d->old_file.id;
    delta.new_id = d->new_file.id;
    bool rewrite = delta.kind == LibraryDelta::Kind::Renamed || delta.kind == LibraryDelta::Kind::Copied;
    // A rename of empty "a" to "b" becomes Deleted "a" and Added "b". A copy gives only Added "b",
    // since its source is still there.
    if (rewrite && (is_empty_blob(d->old_file.id) || is_empty_blob(d->new_file.id))) {
      if (delta.kind == LibraryDelta::Kind::Renamed) {
        LibraryDelta gone = delta;
        gone.kind = LibraryDelta::Kind::Deleted;
        // Both sides name the one path, so that a reader may take either; the absent side gets a
        // zero id.
        gone.new_path = gone.old_path;
        gone.raw_new_path = gone.raw_old_path;
        gone.new_id = git_oid{};
        out.push_back(std::move(gone));
      }
      delta.kind = LibraryDelta::Kind::Added;
      delta.old_path = delta.new_path;
      delta.raw_old_path = delta.raw_new_path;
      delta.old_id = git_oid{};
    }
    out.push_back(std::move(delta));
  }
  // Gathered only after the whole walk, because the split above makes additions of its own and a
  // deletion may come before the addition of its path.
  std::unordered_set<std::string> added;
  for (const auto& d : out)
    if (d.kind == LibraryDelta::Kind::Added) added.insert(d.new_path);
  std::vector<LibraryDelta> kept;
  kept.reserve(out.size());
  for (auto& d : out)
    if (d.kind != LibraryDelta::Kind::Deleted || !added.count(d.old_path)) kept.push_back(std::move(d));
  return kept;
}

std::size_t parse_rename_budget(const char* value) {
  if (!value) return kDefaultBudget;
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultBudget;
  std::size_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return kDefaultBudget;
    std::size_t d = static_cast<std::size_t>(ch - '0');
    // Tests before multiplying, so n * 10 + d cannot wrap. With a maximum of 255, n = 25 passes
    // for d = 5, as (255 - 5) / 10 = 25, and fails for d = 6.
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return kDefaultBudget;
    n = n * 10 + d;
  }
  return n;
}

std::size_t rename_budget() { return parse_rename_budget(std::getenv("GIT_VREL_RENAME_BUDGET")); }

}  // namespace resolver::layers
