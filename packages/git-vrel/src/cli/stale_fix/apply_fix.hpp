#pragma once
// `git vrel stale --fix`: every vrel of the scan results has its work-tree
// file rewritten. Anchors that moved or changed only in white space are
// re-anchored, neighbouring fresh or re-anchored line anchors of one path are
// merged, anchors inside the vrel root are dropped, and a file with Git
// conflict markers is resolved instead. Each file is rewritten under the same
// lock `add` takes, so a concurrent edit is never lost, and replaced
// atomically, so a crash leaves the old file or the new one.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/stale_fix/fix_console.hpp"
#include "cli/stale_fix/layer_hash.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "types/error.hpp"
#include "vrel_root.hpp"

namespace cli::stale_fix {

struct FixResult {
  // The ids (as before the fix) of the anchors re-anchored, and
  // "{vrel}:{path}:L{start}-L{end}" of every merged anchor.
  std::set<std::string> auto_followed;
  // The vrels whose files this pass wrote (a conflicted file only when it
  // merged clean).
  std::set<std::string> rewritten;
  // The records written for re-anchored and merged anchors, as (anchor id,
  // content hash "rk64:<16 hex>") after the fix: how the report that follows
  // finds them among the vrels resolved again.
  std::set<std::pair<std::string, std::string>> written;
};

struct FixOptions {
  double fuzzy_threshold = 0.95;
  // Where the scan judged the anchors (the deepest layer it examined): new
  // hashes are taken there, never from another layer.
  Layer layer = Layer::Worktree;
};

// `results` in the stale command's order. Unreadable vrel files and failed
// conflict repairs become warnings; only a failed write of a vrel file ends
// the pass, with the files written before it left as written.
Result<FixResult> apply_fix(const git::Repository& repo, const std::vector<resolver::engine::anchor::VrelResolved>& results,
                            const vrel_root::VrelRoot& root, const FixOptions& options,
                            const FixConsole& console = FixConsole::standard());

}  // namespace cli::stale_fix
