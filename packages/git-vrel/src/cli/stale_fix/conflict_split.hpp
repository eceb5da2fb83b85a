#pragma once
// The two sides of a vrel file that holds Git conflict markers: the lines
// outside the markers go to both sides, the lines of each marked block to its
// own side, the common ancestor's lines of a diff3 block to neither. The
// result is two texts that each parse as a vrel file. Pure code over text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli::stale_fix {

struct ConflictSides {
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
};

// Nothing when the text has no start marker ("<<<<<<<"). Both layouts that
// reach the fix are read: Git's own line-merge conflicts and the residue of
// the merge driver, whose disputed anchors follow the agreed ones directly
// and whose disputed why texts sit after the blank line. Blank lines just
// before a block therefore stay on both sides (they end the anchor section);
// blank lines at the end of the text are dropped. Markers longer than 7
// (`conflict-marker-size`) are read too: a block's separator is a run of "="
// as long as its start marker.
std::optional<ConflictSides> split_conflict_sides(std::string_view text);

// Whether a line reads like an anchor line: it has a space, and the text after
// its last space is ASCII letters or digits, a ":" and at least one more
// character.
bool looks_like_anchor_line(std::string_view line);

// Puts back the blank line between the anchor lines and the why when a side
// lost it: after the leading lines that look like anchor lines, when more
// lines follow and the next one is not already blank. A side that is all
// anchor-like lines gets none.
void repair_separator(std::vector<std::string>& side);

// The side's lines joined by "\n", no final line feed.
std::string join_side(const std::vector<std::string>& side);

}  // namespace cli::stale_fix
