#pragma once
// The index layer: what staging changed relative to HEAD, with the hunks that
// carry a line range from the HEAD version to the staged one.

#include <string>
#include <vector>

#include "resolver/layers/anchored_content.hpp"
#include "resolver/layers/layer_diffs.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers {

// HEAD's tree (the empty tree when HEAD is unborn) against the index (built
// from HEAD when there is no index file), renames paired when asked. The
// hunks of an LFS file are taken over the real content of both sides, read
// through the run's `content` reader. Errors: Git "resolve HEAD tree: {}",
// "load index: {}", "tree-index diff: {}".
Result<std::vector<DiffEntry>> collect_tree_index_changes(const git::Repository& repo, AnchoredContent& content,
                                                          bool renames);

// The whole index layer; past the rename budget without renames, with a
// warning appended to `warnings`.
Result<LayerDiffs> read_index_layer(const git::Repository& repo, AnchoredContent& content,
                                    std::vector<std::string>& warnings);
// The same with a reader of its own for this one read.
Result<LayerDiffs> read_index_layer(const git::Repository& repo, std::vector<std::string>& warnings);

}  // namespace resolver::layers
