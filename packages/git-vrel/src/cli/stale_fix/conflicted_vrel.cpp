/*
 * Turns a conflicted vrel text into a written file. The text is split and parsed into two sides,
 * the source files their anchors name are read and checked, and the sides are merged against those
 * contents. An empty conflict list leads to a plain write and `git add`; otherwise a file with
 * markers is written and its index entries stay unmerged. Parsing and source checks come before
 * the first write, so an error in them leaves the vrel file as it was.
 */
#include "cli/stale_fix/conflicted_vrel.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "cli/commit/vrel_lock.hpp"
#include "cli/merge_driver/merge_driver.hpp"
#include "cli/stale_fix/conflict_split.hpp"
#include "git/index.hpp"
#include "git/worktree.hpp"
#include "process/child.hpp"
#include "vrel_core/merge.hpp"
#include "vrel_core/utf8.hpp"

namespace cli::stale_fix {

namespace {

using types::Error;
using vrel_core::vrel_file::AnchorRecord;
using vrel_core::vrel_file::UnresolvedAnchor;
using vrel_core::vrel_file::VrelFile;

// Conflict repair never waits on a `git` that hangs; a small add is quick.
constexpr process::Millis kGitTimeout{600000};

// Runs `git` in the work tree and passes on what it prints. The exit code,
// or the failure to run it.
Result<int> run_git(const git::Repository& repo, std::vector<std::string> args, const FixConsole& console) {
  process::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  // Callers pass paths relative to the work tree's root, so git has to run there for them to
  // match.
  cmd.cwd = repo.work_dir_path().value_or(".");
  cmd.pipe_stdout = true;
  cmd.pipe_stderr = true;
  // Only a failure to run git returns here as an error. A non-zero exit is an ordinary value that
  // the caller has to check.
  process::Output run = TRY(process::run(cmd, {}, kGitTimeout));
  // Output is passed on after git has ended, all of standard output before standard error, so
  // their original interleaving is not kept.
  if (!run.out.empty()) console.out(run.out);
  if (!run.err.empty()) console.err(run.err);
  return run.exit_code;
}

// Two disputed anchors and a disputed why give "2 anchor(s) divergent; --why text diverged".
// However many why conflicts there are, they are named once, without a number.
std::string divergence_summary(const std::vector<UnresolvedAnchor>& conflicts) {
  auto anchors = std::count_if(conflicts.begin(), conflicts.end(),
                               [](const UnresolvedAnchor& c) { return !c.is_why_conflict(); });
  bool why = std::any_of(conflicts.begin(), conflicts.end(), [](const UnresolvedAnchor& c) { return c.is_why_conflict(); });
  std::vector<std::string> parts;
  if (anchors) parts.push_back(fmt::format("{} anchor(s) divergent", anchors));
  if (why) parts.emplace_back("--why text diverged");
  return fmt::format("{}", fmt::join(parts, "; "));
}

Result<ConflictRepair> write_clean(const git::Repository& repo, const vrel_root::VrelRoot& root, std::string_view name,
                                   VrelFile& merged, const FixConsole& console) {
  // The write has to come first, because `git add` stages whatever the work tree holds at that
  // moment. If the add then fails, the merged text stays on disk and the path stays unstaged.
  TRY(commit::write_worktree_vrel(repo, root, name, merged));
  std::string rel = fmt::format("{}/{}", root.path, name);
  // Literal pathspecs: the path names one file, whatever characters it holds.
  auto added = run_git(repo, {"--literal-pathspecs", "add", "--", rel}, console);
  // Git that could not be run and git that ran but refused are reported apart; in the second case
  // git's own message has already gone to the console.
  if (!added) return Error::io_message(fmt::format("failed to run git add for `{}` after conflict resolution: {}", name, added.error().chain()));
  if (*added != 0) return Error::io_message(fmt::format("git add failed for `{}` after conflict resolution", name));
  console.out(fmt::format("  resolved conflict: `{}` \u2014 all anchors merged clean\n", name));
  return ConflictRepair::Clean;
}

Result<ConflictRepair> write_residue(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                     std::string_view name, const VrelFile& ours, const VrelFile& theirs,
                                     vrel_core::vrel_file::VrelMergeResult& result, const FixConsole& console) {
  // Works on a copy, so the merge result keeps its order. The stable sort leaves records that
  // compare equal in the order the merge gave them.
  std::vector<AnchorRecord> clean = result.merged.anchors;
  std::stable_sort(clean.begin(), clean.end(), vrel_core::vrel_file::record_position_less);
  // Seven is the shortest marker length split_conflict_sides accepts, so a later pass can read
  // this residue back as a conflict.
  std::string text = merge_driver::format_residue_markers(clean, result.conflicts, result.merged.why, ours.why,
                                                          theirs.why, merge_driver::residue_markers(7));
  std::string path = TRY(commit::vrel_file_path(repo, root.path, name));
  std::string work = TRY(git::work_dir(repo));
  TRY(commit::rewrite_file_atomically(work, path, text));

  std::string rel = fmt::format("{}/{}", root.path, name);
  // The residue is already on disk here, so an index that cannot be read skips this step without
  // an error.
  if (auto entries = git::index_entries(repo)) {
    // Git keeps an unmerged path as entries with stages 1 to 3 (base, ours, theirs) and a merged
    // one at stage 0. A vrel that holds markers but was never unmerged in the index, or was
    // already added, is left alone.
    bool unmerged = std::any_of(entries->begin(), entries->end(),
                                [&](const git::IndexEntrySnapshot& e) { return e.path == rel && e.stage != 0; });
    // Whatever it says, the file stays as written.
    if (unmerged) (void)run_git(repo, {"update-index", "--unresolve", path_argument(rel)}, console);
  }
  console.out(fmt::format(
      "  partial resolution: `{}` \u2014 resolved anchors written clean, residue remains ({}); file not re-staged\n",
      name, divergence_summary(result.conflicts)));
  return ConflictRepair::Partial;
}

}  // namespace

// Only the first character matters, as git recognises an option by its leading dash: "-v/residue"
// becomes "./-v/residue", while "a/-b" passes unchanged. The `git add` call has no need of this,
// since its path follows "--".
std::string path_argument(std::string_view rel) {
  if (rel.starts_with('-')) return fmt::format("./{}", rel);
  return std::string(rel);
}

Result<std::pair<VrelFile, VrelFile>> parse_conflict_sides(std::string_view name, std::string_view text) {
  auto sides = split_conflict_sides(text);
  if (!sides)
    return Error::io_message(fmt::format("internal error: vrel `{}` reported as conflicted but no markers found", name));
  // Must run before parsing: when the blank line sat inside one side's block, the other side's why
  // would follow its anchors directly and be read as a malformed anchor line.
  repair_separator(sides->ours);
  repair_separator(sides->theirs);
  auto parse = [&](const std::vector<std::string>& side) -> Result<VrelFile> {
    auto parsed = VrelFile::parse(join_side(side));
    if (!parsed)
      return Error::io_message(
          fmt::format("failed to parse conflict-side content for vrel `{}`: {}", name, parsed.error().message()));
    return std::move(*parsed);
  };
  // Ours is parsed first, so when neither side parses, the error is the one from ours. The message
  // does not say which side it came from.
  VrelFile ours = TRY(parse(sides->ours));
  VrelFile theirs = TRY(parse(sides->theirs));
  return std::pair{std::move(ours), std::move(theirs)};
}

Result<std::vector<SourceFile>> read_clean_source_files(const git::Repository& repo, const VrelFile& ours,
                                                        const VrelFile& theirs, const SourceReader& hashed) {
  std::vector<SourceFile> sources;
  // Shared by both sides, so a file with several anchored ranges, or one named on both sides, is
  // checked and read once. The result follows the order of first mention.
  std::set<std::string> seen;
  auto cannot_read = [](const std::string& path, const std::string& why) {
    return Error::io_message(fmt::format("cannot read source file `{}` referenced by conflicted vrel: {}", path, why));
  };
  // Pointers keep the list from copying both parsed files.
  for (const VrelFile* side : {&ours, &theirs}) {
    for (const AnchorRecord& r : side->anchors) {
      if (!seen.insert(r.path).second) continue;
      // A path out of the work tree or into the Git directory is never read.
      if (!git::is_safe_relative_path(r.path)) return cannot_read(r.path, "not a path inside the work tree");
      // The file is read twice on purpose: the raw bytes are searched for markers, while the merge
      // gets the bytes that hashes are taken over. The two can differ, for instance in line ends.
      auto raw = git::read_worktree_bytes(repo, r.path);
      if (!raw) return cannot_read(r.path, raw.error().chain());
      // Content that is not UTF-8 skips the marker search, so a binary file that happens to hold
      // "<<<<<<<" does not stop the repair.
      if (vrel_core::utf8::is_valid(*raw) && vrel_core::vrel_file::has_conflict_markers(*raw))
        return Error::io_message(
            fmt::format("source file `{}` contains conflict markers; cannot resolve vrel conflict", r.path));
      auto content = hashed(r.path);
      if (!content) return cannot_read(r.path, content.error().chain());
      sources.push_back({r.path, std::move(*content)});
    }
  }
  return sources;
}

Result<ConflictRepair> resolve_conflicted_vrel(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                               std::string_view name, std::string_view text,
                                               const SourceReader& hashed, const FixConsole& console) {
  auto [ours, theirs] = TRY(parse_conflict_sides(name, text));
  std::vector<SourceFile> files = TRY(read_clean_source_files(repo, ours, theirs, hashed));
  // `files` stays in scope until the function returns, so its strings outlive the merge that uses
  // these entries.
  std::vector<vrel_core::vrel_file::Source> sources;
  for (const SourceFile& f : files) sources.push_back({f.path, f.content});
  // The null argument is the missing base: the merge cannot tell which side changed a line, only
  // that the sides differ.
  auto result = vrel_core::vrel_file::merge_vrel_files(nullptr, ours, theirs, sources);
  // A single remaining conflict is enough to send the whole vrel down the residue path, where the
  // settled anchors are still written clean.
  if (result.conflicts.empty()) return write_clean(repo, root, name, result.merged, console);
  return write_residue(repo, root, name, ours, theirs, result, console);
}

}  // namespace cli::stale_fix
