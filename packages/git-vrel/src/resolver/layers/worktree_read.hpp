#pragma once
// The one way a work-tree file is read for comparison with committed and
// staged content: through the path's custom filter driver (smudged, as the
// user sees it), as a symbolic link's target, or converted into the form Git
// would store for it (working-tree-encoding, then line endings and ident).

#include <map>
#include <string>

#include "resolver/layers/filter_process.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers::worktree {

// Driver name to its started process, or to the failure to start it (which
// is then not retried). The caller owns it; reads only add entries.
using FilterProcessMap = std::map<std::string, filter_process::FilterStart>;

// The path's work-tree bytes in normalized form. A missing or unreadable file
// reads as empty content, as does a path below a symbolic link. Errors: Git
// "bare repositories are not supported"; FilterFailed{driver} when a custom
// driver is not configured, cannot start or fails the request; Io for a link
// whose target cannot be read or a file that cannot be read once open.
Result<std::string> read_worktree_normalized(const git::Repository& repo, FilterProcessMap& filters,
                                             const std::string& path);

// Git's conversion of work-tree bytes into their stored form, for `path`:
// working-tree-encoding to UTF-8, then libgit2's end-of-line and ident
// filters. Clean filters of drivers are not run. Errors when the conversion
// fails (the caller then uses the bytes as they are).
Result<std::string> convert_to_stored_form(const git::Repository& repo, const std::string& path,
                                           std::string bytes);

}  // namespace resolver::layers::worktree
