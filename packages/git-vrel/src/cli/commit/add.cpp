/*
 * Adds anchors, each a path with an extent, to a vrel file together with a hash of the content
 * they cover, taken from the work tree or from the commit given by `--at`. `run_add` drives the
 * helpers in a fixed order: it parses the anchors, makes their paths canonical, drops repeats and
 * checks targets and name clashes, all before it takes the lock. Under the lock it reads the vrel
 * file, edits it in memory, writes it once and prints a report. A filtered snapshot of the index
 * and one content reader are shared by the checks and the hashing. An error at a step before the
 * write returns early, with the edits still only in memory.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "cli/commit/content_hash.hpp"
#include "cli/commit/vrel_lock.hpp"
#include "cli/output/output.hpp"
#include "git/file_mode.hpp"
#include "git/index.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "types/add_target.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_file_reader.hpp"

namespace cli::commit {

namespace {

using git::IndexEntrySnapshot;
using vrel_core::vrel_file::AnchorRecord;
using vrel_core::vrel_file::ParsedAddress;
using vrel_core::vrel_file::VrelFile;


// What became of one requested anchor: its key was new to the file, its key was there with a
// different hash, or key and hash both matched.
enum class Outcome { Added, Resolved, Unchanged };


Fallible<std::string> resolve_at(const git::Repository& repo, const std::string& at) {
  auto span = perf::span("add.resolve-at");
  // The lambda gives `TRY` a place to return to, so a failure in either step lands in `commit` and
  // gets the same message below.
  auto commit = [&]() -> Result<std::string> {
    std::string id = TRY(git::resolve_commit(repo, at));
    return git::peel_to_commit(repo, id);
  }();
  if (!commit)
    return Err{CliError{"add", fmt::format("`--at {}` could not be resolved.", at), commit.error().chain(),
                        {NextStep::bash("git rev-parse HEAD")}}};
  return std::move(*commit);
}

CliError invalid_path(const std::string& path, std::string what, std::string step) {
  return CliError{"add", fmt::format("`{}` is not a valid anchor path.", path), std::move(what),
                  {NextStep::prose(std::move(step))}};
}

// The index entries that bear on these anchors: every entry at one of their
// paths and every gitlink (a path below one lies in a submodule). The path
// checks, the add-target checks and the hashing ask nothing else of the
// index, so a large index is parsed once and hardly copied.
Result<std::vector<IndexEntrySnapshot>> entries_for(const git::Repository& repo,
                                                    const std::vector<ParsedAddress>& anchors) {
  // `paths` holds views into these strings, so `normal` must be complete before the set is built
  // and must outlive the call. The paths are normalised here because `run_add` asks for the
  // entries before `validate_anchor_paths` has rewritten the anchors.
  std::vector<std::string> normal;
  for (const auto& a : anchors) normal.push_back(normal_anchor_path(a.path));
  std::unordered_set<std::string_view> paths(normal.begin(), normal.end());
  return git::index_entries_where(repo, [&](std::string_view path, std::uint32_t mode) {
    return git::file_mode::is_gitlink(mode) || paths.count(path) > 0;
  });
}

bool in_index(const std::vector<IndexEntrySnapshot>& index, const std::string& path) {
  return std::any_of(index.begin(), index.end(), [&](const IndexEntrySnapshot& e) { return e.path == path; });
}

// Canonical spelling, not inside the vrel root, and something there to hash.
Fallible<void> validate_anchor_paths(const git::Repository& repo, std::vector<ParsedAddress>& anchors,
                                                 const std::optional<std::string>& commit,
                                                 const std::vector<IndexEntrySnapshot>& index,
                                                 const vrel_root::VrelRoot& root) {
  // Stops at the first bad path. The anchors are changed in place, and the later steps rely on the
  // canonical spelling left in them.
  auto span = perf::span("add.validate-anchor-paths");
  const std::string work = TRY(git::work_dir_for_writing(repo));
  for (auto& a : anchors) {
    std::string& path = a.path;
    auto canonical = vrel_core::vrel_file::canonical_anchor_path(path);
    if (!canonical)
      return Err{invalid_path(path, types::from_core_error(canonical.error(), "").chain(),
                              "Anchor paths must be repo-relative, must not contain `..`, and must not be inside "
                              "`.git`.")};
    path = std::move(*canonical);
    if (vrel_root::is_inside_vrel_root(root.path, path))
      return Err{invalid_path(
          path,
          types::Error::invalid_vrel_file(fmt::format("anchor path `{}` is inside the vrel root `{}`", path, root.given))
              .chain(),
          fmt::format("Anchor paths must not be inside the vrel root `{}`. Choose a source file outside the vrel "
                      "directory.",
                      root.given))};
    bool exists = false;
    // With `--at` only the commit counts: a file that exists just in the work tree or the index is
    // refused.
    if (commit) {
      exists = git::path_blob_at(repo, *commit, path).ok();
    } else {
      // As Git, a path beyond a symbolic link in a leading directory is not
      // in the work tree: its content would read as absent.
      struct stat st;
      // The index is asked first, so a tracked path passes even when its file is gone from the
      // work tree. For an untracked path the leading directories are checked before `stat`, which
      // would otherwise follow a link among them. `stat` succeeds for a directory too; what kind
      // of thing lies there is not judged here.
      exists = in_index(index, path) || (git::leading_dirs_are_real(work, path) &&
                                         ::stat(fmt::format("{}/{}", work, path).c_str(), &st) == 0);
    }
    if (!exists)
      return Err{CliError{
          "add", fmt::format("`{}` does not exist.", path),
          fmt::format("`{}` is neither tracked nor present in the worktree, so there is no content to anchor.", path),
          {NextStep::bash(fmt::format("ls {}", path)), NextStep::prose("Create the file or correct the anchor path.")}}};
  }
  return {};
}

// When one anchor is asked for several times, the last request stands.
std::vector<ParsedAddress> drop_repeats(std::vector<ParsedAddress> anchors) {
  // Of equal keys only the last is kept, at its own position: for a, b, a the first a finds its
  // twin at index 2 and is dropped, leaving b, a. Moving an element out is harmless because later
  // rounds read only higher indexes. The pairwise comparison is quadratic, which matters only for
  // very long argument lists.
  std::vector<ParsedAddress> out;
  for (size_t i = 0; i < anchors.size(); ++i) {
    AnchorKey k = anchor_key(anchors[i]);
    bool later = false;
    for (size_t j = i + 1; j < anchors.size() && !later; ++j)
      later = anchor_key(anchors[j]) == k;
    if (!later) out.push_back(std::move(anchors[i]));
  }
  return out;
}

// A path that sparse checkout leaves out of the work tree has no content
// there to hash.
types::AddPrecheck sparse_check(const std::vector<IndexEntrySnapshot>& index, const std::string& path) {
  // A path with no index entry cannot carry the skip-worktree mark, so it passes.
  bool sparse = std::any_of(index.begin(), index.end(),
                            [&](const IndexEntrySnapshot& e) { return e.path == path && e.skip_worktree; });
  if (!sparse) return {};
  return types::AddPrecheckError{types::AddPrecheckError::Kind::ContentUnavailable, git::utf8_lossy(path),
                                 resolver::engine::anchor::reason::SparseExcluded{}, {}};
}

Fallible<void> validate_targets(const git::Repository& repo, resolver::layers::AnchoredContent& content,
                                const std::vector<ParsedAddress>& anchors, const std::optional<std::string>& commit,
                                const std::vector<IndexEntrySnapshot>& index) {
  auto span = perf::span("add.validate-targets");
  for (const auto& a : anchors) {
    // Looked up through the shared reader, which is also handed to the hashing later on.
    types::TargetAttributes attributes{content.is_lfs_path(repo, a.path), content.is_binary_path(repo, a.path)};
    auto refused = types::validate_add_target(repo, a.path, a.extent, index, attributes, content.lfs_slot());
    // Asked only when the first check passed and the content comes from the work tree; with `--at`
    // it is read from the commit, so a sparse checkout does not matter.
    if (refused && !commit) refused = sparse_check(index, a.path);
    // Mind the sense of `refused`: it is true when the target passed, and holds an error only when
    // false.
    if (refused) continue;
    std::vector<NextStep> steps;
    // An ignored path gets advice of its own, since choosing another extent would not help there.
    if (refused.error().kind == types::AddPrecheckError::Kind::Gitignored) {
      steps.push_back(NextStep::prose(
          "git-vrel tracks content through git and cannot resolve a path git never sees. Un-ignore the path (edit "
          "`.gitignore`) or anchor a committed file instead."));
      steps.push_back(NextStep::bash(fmt::format("git check-ignore -v {}", a.path)));
    } else {
      steps.push_back(NextStep::prose("Fix the path or choose a different extent."));
    }
    return Err{error::from_lib_error("add", fmt::format("anchor precheck failed for `{}`.", a.path),
                                     refused.error(), std::move(steps))};
  }
  return {};
}

// The vrels that could clash with `name`: those it would lie below (each of
// its leading directories) and those below it, in the work tree or the index.
// A vrel anywhere else cannot clash, and HEAD's alone read as deleted, so
// only these are read: listing every vrel of a large root cost more than the
// rest of `add`.
Result<std::vector<std::string>> related_names(const git::Repository& repo, const std::string& name,
                                               const vrel_root::VrelRoot& root,
                                               const vrel_file_reader::RootIndex& index) {
  std::vector<std::string> out;
  // For `a/b/c` this adds `a` and `a/b`. The full name is left out, so adding to a vrel that
  // already exists is not a clash.
  for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    out.push_back(name.substr(0, slash));
  // The trailing slash keeps a mere common prefix from matching: `billing2` does not lie below
  // `billing`.
  const std::string below = name + "/";
  for (const auto& other : index.names())
    if (other.starts_with(below)) out.push_back(other);
  auto work = repo.work_dir_path();
  const std::string rel = root.path + "/" + name;
  struct stat st;
  // Through a symbolic link nothing is listed; reading the leading
  // directory that is one reports it.
  if (work && git::leading_dirs_are_real(*work, rel) && ::lstat((*work + "/" + rel).c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    // The walk starts at the directory named after the vrel, so the names it finds need that
    // prefix put back.
    auto walk = TRY(vrel_file_reader::walk_storage(*work + "/" + rel));
    for (const auto& other : walk.names) out.push_back(below + other);
  }
  // One vrel can turn up both in the index and in the work tree. `std::unique` removes only
  // neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A vrel file cannot be both a file and a directory: billing and billing/flow
// cannot both exist.
Fallible<void> check_name_clash(const git::Repository& repo, const std::string& name,
                                const vrel_root::VrelRoot& root) {
  auto clash = [&](const types::Error& e) {
    return CliError{"add", fmt::format("cannot add vrel `{}`", name), e.chain(),
                    {NextStep::prose("Rename the vrel to avoid the prefix collision.")}};
  };
  // One load of the index for every read.
  auto index = vrel_file_reader::RootIndex::load(repo, root.path);
  vrel_file_reader::VrelFileReader reader(repo, root.path, index);
  auto names = related_names(repo, name, root, index);
  if (!names) return Err{clash(names.error())};
  for (const auto& other : *names) {
    auto read = reader.read_effective(other);
    // A vrel in conflict still occupies its name, so that error falls through to the collision
    // below. Other read errors are reported as they are.
    if (!read && !read.error().is(types::ErrorKind::VrelConflict)) return Err{clash(read.error())};
    // The read worked but found no vrel, which is the normal case for a leading directory such as
    // `billing` when adding `billing/flow`.
    if (read && !*read) continue;
    return Err{clash(types::Error::vrel_name_collides(name, other))};
  }
  return {};
}

Fallible<void> remove_replaced(VrelFile& file, const std::string& old_text, const std::string& name,
                                           std::string& removed_addr) {
  // Works on the copy in memory only; the file on disk keeps the old anchor until `run_add`
  // writes. `removed_addr` is set only on success.
  auto span = perf::span("add.remove-replaced");
  auto old = vrel_core::vrel_file::parse_address(old_text);
  if (!old) {
    CliError e = invalid_anchor_error("add", old_text);
    e.next_steps = {NextStep::bash("git vrel add --replace <old-addr> <name> <path>#L<start>-L<end>"),
                    NextStep::bash("git vrel add --replace <old-addr> <name> <path>")};
    return Err{std::move(e)};
  }
  auto gone = erase_anchor(file.anchors, *old);
  // Removing nothing is an error, so a mistyped old address does not quietly turn a replacement
  // into a plain addition.
  if (gone == 0)
    return Err{CliError{"add", fmt::format("`{}` is not an anchor on `{}`.", old_text, name),
                        fmt::format("`{}` does not currently track that anchor, so there is nothing to replace.", name),
                        {NextStep::bash(show_hint(name))}}};
  removed_addr = addr_from_extent(normal_anchor_path(old->path), old->extent);
  return {};
}

std::string report(const std::string& name, bool replaced, const std::string& removed_addr,
                   const std::vector<std::pair<Outcome, std::string>>& outcomes) {
  size_t added = 0, resolved = 0, unchanged = 0;
  // The conditional yields the counter itself, not a copy, so the increment lands on the one that
  // matches the outcome.
  for (const auto& [o, _] : outcomes) (o == Outcome::Added ? added : o == Outcome::Resolved ? resolved : unchanged)++;
  std::string out = replaced ? "Replaced 1 anchor and " : "";
  // The added count is printed even when it is zero, the other two only when they are not. Two
  // added and one unchanged give "Added 2 anchors; 1 unchanged to vrel `billing`."
  out += fmt::format("Added {} anchor{}", added, added == 1 ? "" : "s");
  if (resolved) out += fmt::format(" and resolved {} in place", resolved);
  if (unchanged) out += fmt::format("; {} unchanged", unchanged);
  out += fmt::format(" to vrel `{}`.\n\n", name);
  if (replaced) out += fmt::format("- removed via replace: `{}` `{}`\n", name, removed_addr);
  for (const auto& [o, addr] : outcomes) {
    if (o == Outcome::Added) out += fmt::format("- added: `{}` `{}`\n", name, addr);
    else if (o == Outcome::Resolved) out += fmt::format("- resolved in-place: `{}` `{}` (hash changed)\n", name, addr);
    else out += fmt::format("- unchanged: `{}` `{}` (content matches stored hash)\n", name, addr);
  }
  return out;
}

}  // namespace

CommandResult run_add(git::Repository& repo, AddArgs args, const vrel_root::VrelRoot& root) {
  TRY(validate_name(args.name));
  // A statement expression, a GNU extension: its value is that of the last expression, and the
  // timing span ends with the block. `TRY` inside it still returns from `run_add`.
  std::vector<ParsedAddress> anchors = ({
    auto span = perf::span("add.parse-anchors");
    TRY(parse_anchor_args("add", args.anchors));
  });
  std::optional<std::string> commit;
  if (args.at) commit = TRY(resolve_at(repo, *args.at));
  auto index = entries_for(repo, anchors);
  if (!index)
    return Err{CliError{"add", "failed to read the git index.", index.error().chain(), {NextStep::bash("git status")}}};
  // Has to run before the steps below, which use the paths in the spelling it leaves behind.
  TRY(validate_anchor_paths(repo, anchors, commit, *index, root));
  anchors = drop_repeats(std::move(anchors));
  // One reader for the command: a filter driver starts once for all anchors,
  // and each path's attributes are looked up once for the checks and the hashing.
  resolver::layers::AnchoredContent content;
  TRY(validate_targets(repo, content, anchors, commit, *index));
  TRY(check_name_clash(repo, args.name, root));

  // `lock` stays in scope to the end of the function, so the read, the edit and the write all fall
  // within its lifetime. Reading before locking could lose an anchor that another run adds in
  // between.
  auto lock = ({
    auto span = perf::span("add.lock-vrel");
    TRY(lock_vrel_file(repo, root.path, args.name));
  });
  VrelFile file = ({
    auto span = perf::span("add.read-current");
    TRY(read_worktree_vrel(repo, root.path, args.name));
  });
  std::string removed_addr;
  // Comes before `existing` is built, so the old anchor is no longer known there. Replacing an
  // anchor with itself therefore reports it as added, not as unchanged, and moves its record to
  // the end.
  if (args.replace) TRY(remove_replaced(file, *args.replace, args.name, removed_addr));

  // Stored hash by anchor key, kept in step with `file.anchors` as the loop adds and updates
  // records.
  std::map<AnchorKey, std::string> existing;
  for (const auto& r : file.anchors) existing[anchor_key(r)] = r.content_hash;

  std::vector<std::pair<Outcome, std::string>> outcomes;
  {
    auto span = perf::span("add.process-anchors");
    for (const auto& a : anchors) {
      const auto& [path, extent] = a;
      // A failure here leaves the function before the write, so either all requested anchors are
      // saved or none.
      auto [algorithm, hash] = TRY(hash_anchor_content(repo, content, path, extent, commit, *index));
      std::string addr = addr_from_extent(path, extent);
      AnchorKey k = anchor_key(a);
      auto found = existing.find(k);
      if (found == existing.end()) {
        file.anchors.push_back(
            {path, algorithm, hash, vrel_core::extent_start(extent), vrel_core::extent_end(extent)});
        existing[k] = hash;
        outcomes.emplace_back(Outcome::Added, addr);
      } else if (found->second != hash) {
        // The record is looked up afresh because `push_back` may have moved the vector's elements.
        // It is found, since each key in `existing` comes from a record in `file.anchors`.
        auto rec = std::find_if(file.anchors.begin(), file.anchors.end(),
                                [&](const AnchorRecord& r) { return anchor_key(r) == k; });
        // Algorithm and hash change together, as a hash means nothing under another algorithm's
        // name. The record keeps its place in the file.
        rec->hash_algorithm = algorithm;
        rec->content_hash = hash;
        found->second = hash;
        outcomes.emplace_back(Outcome::Resolved, addr);
      } else {
        outcomes.emplace_back(Outcome::Unchanged, addr);
      }
    }
  }
  {
    auto span = perf::span("add.write-vrel-file");
    // One write covers the whole request, and it also happens when each anchor turned out
    // unchanged.
    TRY(write_worktree_vrel(repo, root, args.name, file));
  }
  // Printed only after the write succeeded, so the report does not announce anchors that were not
  // saved.
  write_stdout(report(args.name, args.replace.has_value(), removed_addr, outcomes));
  return 0;
}

}  // namespace cli::commit
