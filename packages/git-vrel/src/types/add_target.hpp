#pragma once
// Checks that `add` runs before it records an anchor: refuses paths that Git
// ignores and does not track, line ranges on content that is not text, on
// symbolic links or inside submodules, whole-file anchors inside submodules,
// and LFS files whose object is not in the local store. Also the shared
// lookups these checks are built from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/index.hpp"
#include "resolver/engine/anchor.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"

namespace git {
class Repository;
}

namespace types {

enum class SubmodulePosition : std::uint8_t { GitlinkRoot, InsideSubmodule, NotInSubmodule };

// Why a target is refused.
struct AddPrecheckError {
  enum class Kind : std::uint8_t {
    Gitignored,
    LineAnchorOnBinary,
    LineAnchorOnSymlink,
    LineAnchorInSubmodule,
    WholeFileInSubmodule,
    ContentUnavailable,
    Io,
  };
  Kind kind;
  std::string path;  // lossy UTF-8 of the path given; empty for Io
  std::optional<resolver::engine::anchor::UnavailableReason> reason;  // ContentUnavailable only
  std::string io_message;                                             // Io only

  // "anchor path is gitignored: {}", "content unavailable for {}: {}", ...
  std::string message() const;
};

using AddPrecheck = vrel_core::Result<void, AddPrecheckError>;

AddPrecheck validate_add_target(const git::Repository& repo, std::string_view path, const AnchorExtent& extent,
                                const std::vector<git::IndexEntrySnapshot>& entries);

// Where `path` lies among the gitlink entries; the first gitlink that matches decides.
SubmodulePosition submodule_classify(const std::vector<git::IndexEntrySnapshot>& entries, std::string_view path);

// A NUL byte within the first 8192 bytes (one read); false when unreadable.
bool content_sniff_binary(const std::string& file);
// The whole file is not valid UTF-8; false when unreadable.
bool content_sniff_non_utf8(const std::string& file);

// The path's filter driver, through a repository handle opened at the work
// tree; Git "open repo: {}" when it cannot be opened.
Result<std::optional<std::string>> path_filter_attribute(const std::string& work_dir, const std::string& path);
// The value of the path's `filter` attribute; none when it is unset,
// unspecified, set without a value, or cannot be looked up.
std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path);

}  // namespace types
