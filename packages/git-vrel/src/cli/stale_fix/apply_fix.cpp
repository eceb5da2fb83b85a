/*
 * Brings vrel files in line with the results of a resolve run. Each vrel goes through one shared
 * `Pass`, which locks its file, reads it afresh, and either repairs a conflict or drops,
 * re-anchors and merges records, writing them only if something changed. A file that cannot be
 * read is skipped with a warning, while a failed write ends the pass. What was done is collected
 * across vrels in one `FixResult`.
 */
#include "cli/stale_fix/apply_fix.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "cli/commit/vrel_lock.hpp"
#include "cli/stale_fix/coalesce.hpp"
#include "cli/stale_fix/conflicted_vrel.hpp"
#include "cli/stale_fix/reanchor.hpp"
#include "git/worktree.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"
#include "vrel/lock.hpp"
#include "vrel/recovery.hpp"
#include "vrel_core/utf8.hpp"

namespace cli::stale_fix {

namespace {

using resolver::engine::anchor::VrelResolved;
using types::Error;
using vrel_core::vrel_file::AnchorRecord;
using vrel_core::vrel_file::VrelFile;

// What is at a vrel file's path: nothing, or a regular file (a symbolic link,
// FIFO or device is refused before anything opens it).
Result<bool> vrel_file_exists(const std::string& path) {
  struct stat st;
  // `lstat` looks at a link itself, where `stat` would report its target and hide the link.
  // ENOTDIR means that a parent in the path is not a directory, so nothing can exist below it and
  // the file counts as absent.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return sys::os_error("stat", path, errno);
  }
  if (S_ISLNK(st.st_mode))
    return Error::io_message(fmt::format("vrel file `{}` is a symbolic link; refusing to follow it", path));
  if (!S_ISREG(st.st_mode)) return Error::io_message(fmt::format("vrel file `{}` is not a regular file", path));
  return true;
}

// One pass's shared state: the hasher (HEAD id, index entries, filter
// processes) serves every vrel.
struct Pass {
  // These are references, so what they refer to must outlive the pass.
  const git::Repository& repo;
  const vrel_root::VrelRoot& root;
  const FixOptions& options;
  const FixConsole& console;
  LayerHasher hasher;
  FixResult result;

  // An unreadable vrel file is passed over with a warning.
  Result<void> pass_over(std::string_view name, const Error& e) const {
    console.err(fmt::format("warning: cannot read vrel `{}`: {}\n", name, e.chain()));
    // Reports success, so that one bad file does not keep the remaining vrels from being fixed.
    return {};
  }

  // Drops interior anchors, re-anchors, merges; whether the file changed.
  bool rewrite_records(VrelFile& file, const VrelResolved& vrel) {
    std::size_t before = file.anchors.size();
    // Removed first, so that dropped anchors are neither re-anchored nor merged below.
    std::erase_if(file.anchors, [&](const AnchorRecord& r) {
      return vrel_root::classify_interior_anchor(root.path, r.path).has_value();
    });
    bool changed = file.anchors.size() != before;
    Reanchored reanchored = reanchor_records(file.anchors, vrel, options.fuzzy_threshold, root, hasher,
                                             result.auto_followed, result.written);
    if (reanchored.count > 0) changed = true;
    // Uses the `auto_followed` set that was handed to re-anchoring, so it must come after that
    // step.
    MergeCandidates candidates = merge_candidates(vrel, result.auto_followed);
    auto merged = coalesce_line_ranges(
        file.anchors, candidates,
        [&](const std::string& path, std::uint32_t start, std::uint32_t end) {
          return hasher.hash(path, types::LineRange{start, end});
        },
        reanchored.pinned);
    for (const AnchorRecord& r : merged) {
      // The id is computed from the extent, so a merged record needs its own computed and recorded
      // here.
      std::string id = types::anchor_id(vrel.name, r.path, r.extent());
      result.written.emplace(id, r.hash_algorithm + ":" + r.content_hash);
      result.auto_followed.insert(std::move(id));
    }
    return changed || !merged.empty();
  }

  Result<void> fix_vrel(const VrelResolved& vrel) {
    const std::string& name = vrel.name;
    auto path = commit::vrel_file_path(repo, root.path, name);
    if (!path) return pass_over(name, path.error());
    // Asked before locking, so a vrel without a file takes no lock.
    auto exists = vrel_file_exists(*path);
    if (!exists) return pass_over(name, exists.error());
    if (!*exists) return {};

    // Everything from the read to the write happens under the lock `add`
    // takes, so an anchor added meanwhile is read here and kept.
    auto work = git::work_dir(repo);
    if (!work) return pass_over(name, work.error());
    auto lock = vrel::lock::lock_vrel_path(*work, *path);
    if (!lock) return pass_over(name, lock.error());
    vrel::recovery::sweep_beside(repo, root.path, *path);
    // The path may have been replaced since the check above, so links are refused again at the
    // read itself.
    auto text = sys::read_file(*path, sys::Follow::No);
    if (!text) {
      // The file can vanish between the first check and this read; that is treated like absence
      // from the start, without a warning.
      if (sys::is_not_found(text.error())) return {};
      return pass_over(name, text.error());
    }
    if (!vrel_core::utf8::is_valid(*text))
      return pass_over(name, Error::io_message("stream did not contain valid UTF-8"));

    // A file with markers takes only this branch: its records are not re-anchored in this pass,
    // and its name enters `rewritten` only after a `Clean` repair.
    if (vrel_core::vrel_file::has_conflict_markers(*text)) {
      auto repaired = resolve_conflicted_vrel(
          repo, root, name, *text, [&](const std::string& p) { return hasher.worktree_content(p); }, console);
      if (!repaired)
        console.err(fmt::format("warning: cannot resolve conflict in `{}`: {}\n", name, repaired.error().chain()));
      else if (*repaired == ConflictRepair::Clean)
        result.rewritten.insert(name);
      return {};
    }

    auto parsed = VrelFile::parse(*text);
    if (!parsed) return {};
    VrelFile file = std::move(*parsed);
    // Without a change there is no write, so the file stays untouched and out of `rewritten`.
    if (!rewrite_records(file, vrel)) return {};
    // The only error that leaves this method. It stops the pass, while vrels written earlier stay
    // written.
    TRY(commit::write_worktree_vrel(repo, root, name, file));
    result.rewritten.insert(name);
    return {};
  }
};

}  // namespace

Result<FixResult> apply_fix(const git::Repository& repo, const std::vector<VrelResolved>& results,
                            const vrel_root::VrelRoot& root, const FixOptions& options, const FixConsole& console) {
  Pass pass{repo, root, options, console, LayerHasher::open(repo, options.layer), {}};
  for (const VrelResolved& vrel : results) TRY(pass.fix_vrel(vrel));
  // The move is needed because `result` is a member, which a plain return would copy.
  return std::move(pass.result);
}

}  // namespace cli::stale_fix
