#pragma once
// libgit2's diff deltas as plain records, with its quirks mended once for
// every comparison the program makes (commit changes, the index layer):
// - rename and copy pairs between empty files are split back into a deletion
//   and an addition: empty content is no evidence of a move;
// - of an addition and a deletion of the same path (how a type change comes
//   out) only the addition is kept: the path exists on the new side.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"

namespace git {

struct DiffDelta {
  enum class Kind : std::uint8_t { Added, Deleted, Modified, Renamed, Copied, Conflicted };
  Kind kind = Kind::Modified;
  std::string old_path;  // as text, invalid UTF-8 replaced by U+FFFD
  std::string new_path;
  git_oid old_id{};
  git_oid new_id{};
  std::string raw_old_path;  // the paths' own bytes
  std::string raw_new_path;
};

// The deltas of `diff` in libgit2's order, mended as described above, after
// pairing renames (and copies when asked) at 50 % similarity, at most 1000
// files for inexact matching. The flags are always explicit: 0 would obey
// the user's diff.renames. Errors: Git "{op}: {}" where the pairing fails.
Result<std::vector<DiffDelta>> deltas_with_rewrites(git_diff* diff, bool copies, const std::string& op);

// A file on one side of a rename search: its path's bytes, blob id and mode.
struct RenameSide {
  std::string path;
  RawOid id{};
  std::uint32_t mode = 0;
};
// The renames from a file of `gone` to one of `added` that Git's rename
// detection finds (as `deltas_with_rewrites` pairs them), each as (the new
// path, the old path), paths in their own bytes. A file whose path libgit2
// refuses simply takes no part. Errors: Git "{op}: {}".
Result<std::vector<std::pair<std::string, std::string>>> find_renames(const Repository& repo,
                                                                      const std::vector<RenameSide>& gone,
                                                                      const std::vector<RenameSide>& added,
                                                                      const std::string& op);

}  // namespace git
