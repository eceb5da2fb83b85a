/*
 * Builds a layer's lookup maps from a flat entry list, filing renames under both paths.
 */
#include "resolver/layers/layer_diffs.hpp"

namespace resolver::layers {

LayerDiffs into_layer(std::vector<DiffEntry> entries, bool renames_disabled) {
  LayerDiffs layer;
  layer.renames_disabled = renames_disabled;
  for (auto& e : entries) {
    if (e.path != e.old_path) {
      layer.renames[e.old_path] = e.path;
      // Stores a copy, because the entry is moved from below.
      layer.entries.insert_or_assign(e.old_path, e);
    }
    std::string key = e.path;
    layer.entries.insert_or_assign(std::move(key), std::move(e));
  }
  return layer;
}

}  // namespace resolver::layers
