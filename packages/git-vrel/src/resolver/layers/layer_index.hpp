#pragma once
// The index the layers read. Parsing a large index costs tens of
// milliseconds (libgit2 checks its whole checksum), and one run reads it for
// the conflicted paths and for both layers; so the layers use the
// repository handle's own index, which libgit2 re-reads only when the file
// changed on disk. Without an index file it is the index built from HEAD
// (empty when HEAD is unborn), as everywhere.

#include "git/handles.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers {

// Errors: Git "load index: {}".
Result<git::IndexPtr> load_layer_index(const git::Repository& repo);

}  // namespace resolver::layers
