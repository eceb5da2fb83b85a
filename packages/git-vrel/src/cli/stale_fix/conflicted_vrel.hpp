#pragma once
// A vrel file left with Git conflict markers: both sides are read back, the
// files they anchor are checked to be free of markers, and the sides are
// merged without a base, re-hashing every anchor whose file is there. A
// clean merge is written and staged with `git add`; otherwise the resolved
// anchors are written with a minimal residue and the file stays unmerged.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/stale_fix/fix_console.hpp"
#include "git/repository.hpp"
#include "types/error.hpp"
#include "vrel_core/vrel_file.hpp"
#include "vrel_root.hpp"

namespace cli::stale_fix {

// The bytes an anchor's hash is taken over for a work-tree file, as `add`
// hashes them.
using SourceReader = std::function<Result<std::string>(const std::string& path)>;

struct SourceFile {
  std::string path;
  std::string content;  // as hashed
};

// Both sides of the conflicted text, parsed (ours first). Errors: "internal
// error: vrel `{}` reported as conflicted but no markers found" and "failed
// to parse conflict-side content for vrel `{}`: {}".
Result<std::pair<vrel_core::vrel_file::VrelFile, vrel_core::vrel_file::VrelFile>> parse_conflict_sides(
    std::string_view name, std::string_view text);

// The files the anchors of ours and then theirs name, each once. Errors:
// "cannot read source file `{}` referenced by conflicted vrel: {}" (also for a
// path that may not be read at all) and "source file `{}` contains conflict
// markers; cannot resolve vrel conflict" (checked only on UTF-8 content).
Result<std::vector<SourceFile>> read_clean_source_files(const git::Repository& repo,
                                                        const vrel_core::vrel_file::VrelFile& ours,
                                                        const vrel_core::vrel_file::VrelFile& theirs,
                                                        const SourceReader& hashed);

enum class ConflictRepair { Clean, Partial };

// Resolves the vrel `name` whose work-tree file holds `text`, and prints its
// progress line. The caller holds the vrel's lock. Errors: those above, the
// write's, "failed to run git add for `{}` after conflict resolution: {}" and
// "git add failed for `{}` after conflict resolution" (the merged file then
// stays written).
Result<ConflictRepair> resolve_conflicted_vrel(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                               std::string_view name, std::string_view text,
                                               const SourceReader& hashed, const FixConsole& console);

// What `git` is given for a path of the work tree so that it never reads it
// as an option: "./-x" for "-x" (`update-index` takes "--" for a path).
std::string path_argument(std::string_view rel);

}  // namespace cli::stale_fix
