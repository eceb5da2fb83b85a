#pragma once
// The index the layers compare against: the index file, or, when there is no
// index file, the index built from HEAD's tree (empty when HEAD is unborn).
// libgit2 alone would hand back an empty index for a missing file, which
// would make every HEAD path look deleted.

#include "git/handles.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers {

// The tree HEAD points to; none when HEAD is unborn.
// Errors: Git "resolve HEAD tree: {}".
Result<git::TreePtr> head_tree(const git::Repository& repo);

// Errors: Git "load index: {}".
Result<git::IndexPtr> load_index(const git::Repository& repo);

}  // namespace resolver::layers
