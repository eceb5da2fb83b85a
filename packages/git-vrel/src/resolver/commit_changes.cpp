/*
 * Lists what changed between a parent and a commit, with renames and copies paired as far as the
 * requested level and the rename budget allow. `name_status` resolves both trees, takes the basic
 * list from `collect_changes` and, at the two wider levels, looks for sources of the added files
 * that are still unexplained. Those searches build a pool of path and blob id pairs, from the
 * commit's tree or from the trees of all references, and score its texts line by line. Matches are
 * appended to the list, so an added path can appear both as Added and as Copied.
 */
#include "resolver/commit_changes.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "git/diff_deltas.hpp"
#include "git/handles.hpp"
#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/tree_diff.hpp"
#include "git/tree_walk.hpp"
#include "resolver/layers/rename_budget.hpp"

namespace resolver::commit_changes {

using git::utf8_lossy;
using types::CopyDetection;

namespace {

std::string short_id(const std::string& id) { return id.substr(0, 8); }

// The paths a change list names, as the budget counts them.
std::size_t counted_paths(const std::vector<NS>& changes) {
  // A rename counts twice because without detection it is a deletion plus an addition. One rename,
  // one copy and one modification make 4, the length `project_to_no_rewrites` would return for
  // them.
  std::size_t n = 0;
  for (const auto& c : changes) n += c.kind == NS::Kind::Renamed ? 2 : 1;
  return n;
}

// Tallies each line of `s` in the first or second counter of its slot. The keys are views into
// `s`, so that text must outlive the map.
void split_lines_into(std::string_view s, std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>>& counts,
                      bool second) {
  std::size_t pos = 0;
  // A final newline adds no empty line: "a\nb\n" gives a and b. A carriage return is dropped only
  // in front of a newline, so CRLF and LF texts compare equal line by line.
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = s.substr(pos);
      pos = s.size();
    } else {
      line = s.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    auto& slot = counts[line];
    (second ? slot.second : slot.first) += 1;
  }
}

CandidatePool without_paths(CandidatePool pool, const std::vector<std::string>& paths) {
  // Holds views into `paths`, which outlives it, while the kept entries are moved out of the pool
  // passed by value.
  std::unordered_set<std::string_view> drop(paths.begin(), paths.end());
  CandidatePool out;
  for (auto& entry : pool)
    if (!drop.count(entry.first)) out.push_back(std::move(entry));
  return out;
}

}  // namespace

Result<std::vector<NS>> name_status(const git::Repository& repo, const std::string& parent,
                                    const std::string& commit, CopyDetection level,
                                    std::vector<std::string>& warnings) {
  // Both ids are parsed before either object is looked up.
  const git_oid parent_id = TRY(git::oid_from_hex(parent, "parse parent oid"));
  const git_oid commit_id = TRY(git::oid_from_hex(commit, "parse commit oid"));
  auto parent_commit = TRY(git::find_commit(repo, parent_id, "find parent"));
  auto the_commit = TRY(git::find_commit(repo, commit_id, "find commit"));
  auto parent_tree = TRY(git::commit_tree(parent_commit.get(), "parent tree"));
  auto tree = TRY(git::commit_tree(the_commit.get(), "commit tree"));

  std::size_t budget = layers::rename_budget();
  auto changes = TRY(collect_changes(repo, parent_tree.get(), tree.get(), level));
  std::size_t count = counted_paths(changes);
  // Checked after detection has run, since the count needs its result. Over budget, the pairs
  // found are split up again and no copy search follows, whatever the level.
  if (count > budget) {
    warnings.push_back(fmt::format(
        "warning: rename detection disabled (--no-renames) for HEAD walk {}..{}; {} > GIT_VREL_RENAME_BUDGET={}",
        short_id(parent), short_id(commit), count, budget));
    return project_to_no_rewrites(changes);
  }
  if (level == CopyDetection::AnyFileInCommit) {
    // The matcher appends to `changes`, so the search reads a separate copy instead of a list that
    // grows under it.
    std::vector<NS> base = changes;
    TRY(widen_copies_in_commit(repo, tree.get(), base, changes, commit));
  } else if (level == CopyDetection::AnyFileInRepo) {
    std::vector<NS> base = changes;
    TRY(widen_copies_any_ref(repo, tree.get(), base, changes, commit, parent, warnings));
  }
  return changes;
}

Result<std::vector<NS>> collect_changes(const git::Repository& repo, git_tree* parent_tree, git_tree* commit_tree,
                                        CopyDetection level) {
  git::DiffPtr diff = TRY(git::diff_trees(repo, parent_tree, commit_tree, "tree changes"));

  std::vector<NS> changes;
  // Off asks for no rewrite detection, so no rename or copy pairs are requested. Kinds not named
  // below, such as a type change, are listed as modifications of the new path.
  for (auto& d : TRY(git::deltas_with_rewrites(diff.get(), level != CopyDetection::Off, "tree diff"))) {
    switch (d.kind) {
      case git::DiffDelta::Kind::Added: changes.push_back(NS::added(std::move(d.new_path))); break;
      case git::DiffDelta::Kind::Deleted: changes.push_back(NS::deleted(std::move(d.old_path))); break;
      case git::DiffDelta::Kind::Renamed:
        changes.push_back(NS::renamed(std::move(d.old_path), std::move(d.new_path)));
        break;
      case git::DiffDelta::Kind::Copied:
        changes.push_back(NS::copied(std::move(d.old_path), std::move(d.new_path)));
        break;
      default: changes.push_back(NS::modified(std::move(d.new_path))); break;
    }
  }
  return changes;
}

// Gives the list as it would be without pairing: a rename becomes a deletion and an addition,
// while a copy leaves only the addition, since its source did not change.
std::vector<NS> project_to_no_rewrites(const std::vector<NS>& changes) {
  std::vector<NS> out;
  out.reserve(changes.size());
  for (const auto& c : changes) {
    if (c.kind == NS::Kind::Renamed) {
      out.push_back(NS::deleted(c.from));
      out.push_back(NS::added(c.path));
    } else if (c.kind == NS::Kind::Copied) {
      out.push_back(NS::added(c.path));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<CandidatePool> tree_blob_paths(const git::Repository& repo, const git_tree* tree) {
  CandidatePool pool;
  // Paths that are not UTF-8 are converted with replacement, so they compare equal to other paths
  // converted the same way but may differ from the bytes in the tree.
  TRY(git::walk_breadth_first(repo, tree, [&](const std::string& path, const git_oid& id) {
    pool.emplace_back(utf8_lossy(path), git::to_hex(id));
  }));
  return pool;
}

// Added paths that no rename or copy in the list already accounts for. The set holds views into
// `changes`; the result holds copies and may outlive it.
std::vector<std::string> unpaired_added_paths(const std::vector<NS>& changes) {
  std::unordered_set<std::string_view> explained;
  for (const auto& c : changes)
    if (c.kind == NS::Kind::Renamed || c.kind == NS::Kind::Copied) explained.insert(c.path);
  std::vector<std::string> out;
  for (const auto& c : changes)
    if (c.kind == NS::Kind::Added && !explained.count(c.path)) out.push_back(c.path);
  return out;
}

Result<void> widen_copies_in_commit(const git::Repository& repo, git_tree* commit_tree, const std::vector<NS>& base,
                                    std::vector<NS>& extend, const std::string& commit) {
  auto unpaired = unpaired_added_paths(base);
  if (unpaired.empty()) return {};
  // All unexplained additions leave the pool, not just the one being matched, so one new file is
  // never named as the source of another.
  auto pool = without_paths(TRY(tree_blob_paths(repo, commit_tree)), unpaired);
  match_copies_from_pool(repo, commit, unpaired, pool, extend);
  return {};
}

// Returns true only when the pool was too large and the search fell back to the commit's own tree;
// false also covers having nothing to match.
Result<bool> widen_copies_any_ref(const git::Repository& repo, git_tree* commit_tree, const std::vector<NS>& base,
                                  std::vector<NS>& extend, const std::string& commit, const std::string& parent,
                                  std::vector<std::string>& warnings) {
  auto unpaired = unpaired_added_paths(base);
  if (unpaired.empty()) return false;
  std::size_t budget = layers::rename_budget();

  CandidatePool pool;
  std::unordered_set<std::string> seen;
  TRY(git::for_each_reference_tree(repo, [&](const git_tree* tree) {
    auto entries = tree_blob_paths(repo, tree);
    // A tree that cannot be listed is passed over, so one bad reference does not fail the whole
    // walk.
    if (!entries.ok()) return;
    for (auto& entry : *entries)
      if (seen.insert(entry.second).second) pool.push_back(std::move(entry));
  }));
  // Counts distinct blobs, as each id enters the pool once, under the first path it was met at.
  // The comparison comes before any blob is read, which is the costly part.
  if (pool.size() > budget) {
    warnings.push_back(fmt::format(
        "warning: AnyFileInRepo copy pool ({} blobs) exceeds GIT_VREL_RENAME_BUDGET={}; falling back to "
        "AnyFileInCommit for HEAD walk {}..{}",
        pool.size(), budget, short_id(parent), short_id(commit)));
    TRY(widen_copies_in_commit(repo, commit_tree, base, extend, commit));
    return true;
  }
  match_copies_from_pool(repo, commit, unpaired, without_paths(std::move(pool), unpaired), extend);
  return false;
}

// Compares every target with every pool entry and reads the candidate's blob each time, so the
// work grows with the product of the two lists. Targets that cannot be read, are empty or are not
// UTF-8 get no match, and no error is reported for them.
void match_copies_from_pool(const git::Repository& repo, const std::string& commit,
                            const std::vector<std::string>& unpaired, const CandidatePool& pool,
                            std::vector<NS>& extend) {
  if (pool.empty()) return;
  for (const auto& target : unpaired) {
    auto id = git::path_blob_at(repo, commit, target);
    if (!id.ok()) continue;
    std::string text = blob_text(repo, *id);
    if (text.empty()) continue;
    double best = 0;
    const std::string* source = nullptr;
    for (const auto& [path, cand_id] : pool) {
      if (path == target) continue;
      std::string cand = blob_text(repo, cand_id);
      if (cand.empty()) continue;
      double score = line_similarity(text, cand);
      // A score of exactly 0.5 is enough. The strict comparison keeps the earliest entry on a tie,
      // so the order of the pool decides between equally similar sources.
      if (score >= 0.5 && score > best) {
        best = score;
        // Points into the pool, which stays unchanged throughout the search.
        source = &path;
      }
    }
    if (source) extend.push_back(NS::copied(*source, target));
  }
}

// A blob that cannot be read or is not UTF-8 gives an empty string, which the matcher skips just
// like an empty file.
std::string blob_text(const git::Repository& repo, const std::string& id) {
  auto bytes = git::blob_data(repo, id);
  if (!bytes.ok() || git::utf8_error(*bytes)) return {};
  return std::move(bytes).value();
}

// Shared lines over all lines, with repeats counted and order ignored. For "x\ny\ny\n" and
// "y\nz\n" only one y is shared, and the larger counts are 1 for x, 2 for y and 1 for z, so the
// score is 1/4. Two empty texts score 0 and not 1.
double line_similarity(std::string_view a, std::string_view b) {
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> counts;
  split_lines_into(a, counts, false);
  split_lines_into(b, counts, true);
  std::size_t num = 0, den = 0;
  for (const auto& [line, c] : counts) {
    num += std::min(c.first, c.second);
    den += std::max(c.first, c.second);
  }
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace resolver::commit_changes
