#pragma once
// The one way a work-tree file is read for comparison with committed and
// staged content: through the path's custom filter driver (smudged, as the
// user sees it), as a symbolic link's target, or converted into the form Git
// would store for it (working-tree-encoding, then line endings and ident).

#include <map>
#include <optional>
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

// The path's work-tree bytes in normalized form: a symbolic link is its
// target text (never filtered), a regular file goes through its custom
// driver (smudged) or into the form Git stores. A missing path, one below a
// symbolic link and one that cannot name a work-tree file read as empty
// content. Errors: Git "bare repositories are not supported";
// FilterFailed{driver} when a custom driver is not configured, cannot start
// or fails the request; Io "`{}` is not a regular file" for anything but a
// file or link (a directory; a FIFO, never waited on), and Io for a link or
// file that cannot be read.
Result<std::string> read_worktree_normalized(const git::Repository& repo, FilterProcessMap& filters,
                                             const std::string& path);
// The same, with the path's `filter` driver already looked up, and the
// pass's attribute reader for the conversion's own lookups.
Result<std::string> read_worktree_normalized_with_driver(const git::Repository& repo, FilterProcessMap& filters,
                                                         const std::string& path,
                                                         const std::optional<std::string>& driver,
                                                         git::AttributeReader& attributes);

// The driver's started process, started on first use and kept in `filters`
// (a start that failed is kept too, and not tried again). None when no
// `filter.<driver>.process` command is configured (not remembered), or
// without a work tree.
filter_process::FilterStart* driver_process(const git::Repository& repo, FilterProcessMap& filters,
                                            const std::string& driver);

}  // namespace resolver::layers::worktree
