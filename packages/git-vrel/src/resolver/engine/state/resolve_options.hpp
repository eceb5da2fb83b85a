#pragma once
// What a caller asks of one resolution pass.

#include <optional>

#include "git/hash.hpp"

namespace resolver::engine {

// The layers above HEAD a pass examines: the index, the work tree, both or
// neither (HEAD alone).
struct ExaminedLayers {
  bool worktree = true;
  bool index = true;
  bool operator==(const ExaminedLayers&) const = default;
};

struct ResolveOptions {
  // The similarity a near match needs before an anchor is moved to it.
  double fuzzy_threshold = 0.95;
  // A lower-bound commit. Resolution resolves every anchor whatever it
  // holds; a caller answering from stored results asks for a full pass.
  std::optional<git::RawOid> since;
  bool include_worktree = true;
  bool include_index = true;
  // Whether the staged vrel files count; the passes read them whatever it
  // says, and a caller answering from stored results asks for a full pass
  // unless all three layers are on.
  bool include_staged_vrels = true;
  ExaminedLayers examined() const { return {.worktree = include_worktree, .index = include_index}; }
  // Applied by the stale command to its findings; the engine ignores it.
  bool ignore_unavailable = false;
};

}  // namespace resolver::engine
