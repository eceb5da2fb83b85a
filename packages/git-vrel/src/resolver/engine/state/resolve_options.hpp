#pragma once
// What a caller asks of one resolution pass.

#include <optional>

#include "git/hash.hpp"
#include "resolver/engine/anchor.hpp"

namespace resolver::engine {

// The layers above HEAD a pass examines: the index, the work tree, both or
// neither (HEAD alone).
struct ExaminedLayers {
  bool worktree = true;
  bool index = true;
  bool operator==(const ExaminedLayers&) const = default;
  // Whether a layer above HEAD is examined at all.
  bool any() const { return worktree || index; }
  // The layer whose content a pass takes as the current one: the work tree
  // when it is examined, else the index, else HEAD.
  anchor::Layer deepest() const {
    return worktree ? anchor::Layer::Worktree : index ? anchor::Layer::Index : anchor::Layer::Head;
  }
};

struct ResolveOptions {
  // The similarity a near match needs before an anchor is moved to it.
  double fuzzy_threshold = 0.95;
  // A lower-bound commit. Resolution resolves every anchor whatever it
  // holds; a caller answering from stored results asks for a full pass.
  std::optional<git::RawOid> since;
  ExaminedLayers examined;
  // Whether the staged vrel files count; the passes read them whatever it
  // says, and a caller answering from stored results asks for a full pass
  // unless all three layers are on.
  bool include_staged_vrels = true;
  // Applied by the stale command to its findings; the engine ignores it.
  bool ignore_unavailable = false;
};

}  // namespace resolver::engine
