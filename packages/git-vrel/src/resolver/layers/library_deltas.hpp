#pragma once
// libgit2's diff deltas as plain records, with its quirks mended once for
// every comparison the program makes (commit changes, the index layer):
// - rename and copy pairs between empty files are split back into a deletion
//   and an addition: empty content is no evidence of a move;
// - of an addition and a deletion of the same path (how a type change comes
//   out) only the addition is kept: the path exists on the new side.

#include <cstddef>
#include <string>
#include <vector>

#include <git2.h>

namespace resolver::layers {

struct LibraryDelta {
  enum class Kind : std::uint8_t { Added, Deleted, Modified, Renamed, Copied, Conflicted };
  Kind kind = Kind::Modified;
  std::string old_path;  // as text, invalid UTF-8 replaced by U+FFFD
  std::string new_path;
  git_oid old_id{};
  git_oid new_id{};
  std::string raw_old_path;  // the paths' own bytes
  std::string raw_new_path;
};

// Pairs renames (and copies when asked) at 50 % similarity, at most 1000
// files for inexact matching. The flags are always explicit: 0 would obey
// the user's diff.renames. Returns libgit2's code.
int detect_rewrites(git_diff* diff, bool copies);

// The diff's deltas in libgit2's order, mended as described above.
std::vector<LibraryDelta> library_deltas(git_diff* diff);

// The rename budget that bounds rename and copy work everywhere:
// GIT_VREL_RENAME_BUDGET as an unsigned decimal number (an optional leading
// "+"), else 1000. Read afresh on every call.
std::size_t rename_budget();
// The same rule over a given value (nullptr when unset).
std::size_t parse_rename_budget(const char* value);

}  // namespace resolver::layers
