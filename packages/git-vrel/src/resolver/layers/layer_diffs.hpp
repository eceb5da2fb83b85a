#pragma once
// The shape of an uncommitted layer (HEAD to index, index to work tree): the
// changed paths with their hunks, renames and flags.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "resolver/layers/hunks.hpp"
#include "resolver/layers/rename_budget.hpp"
#include "types/error.hpp"

namespace resolver::layers {

// One changed path of a layer. `path` is the new side, `old_path` the old
// side (equal unless the entry is a rename).
struct DiffEntry {
  std::string path;
  std::string old_path;
  std::vector<Hunk> hunks;
  std::optional<std::string> blob;  // the new side's blob id, where the layer records one
  bool deleted = false;
  bool intent_to_add = false;
  // The versions' hunks found no room in memory: none are known, and a
  // range cannot be carried through this entry.
  bool out_of_memory = false;
  bool operator==(const DiffEntry&) const = default;
};

struct LayerDiffs {
  // Every entry under its `path`, a renamed entry also under its `old_path`:
  // take the current path from the entry, never from the key.
  std::map<std::string, DiffEntry> entries;
  std::map<std::string, std::string> renames;  // old path -> new path
  bool renames_disabled = false;

  static LayerDiffs empty() { return {}; }
  bool operator==(const LayerDiffs&) const = default;
};

// Files the entries under their keys; a later entry under the same key wins.
LayerDiffs into_layer(std::vector<DiffEntry> entries, bool renames_disabled);

// Collects with rename detection on; past the rename budget warns once and
// collects again with it off. `collect(bool renames)` returns
// Result<std::vector<DiffEntry>>.
template <class Collect>
Result<LayerDiffs> collect_within_rename_budget(Collect&& collect, std::vector<std::string>& warnings) {
  auto entries = TRY(collect(true));
  std::size_t budget = rename_budget();
  if (entries.size() <= budget) return into_layer(std::move(entries), false);
  warnings.push_back(fmt::format("warning: rename detection disabled (--no-renames); {} > GIT_VREL_RENAME_BUDGET={}",
                                 entries.size(), budget));
  entries.clear();
  auto plain = TRY(collect(false));
  return into_layer(std::move(plain), true);
}

}  // namespace resolver::layers
