#pragma once
// Checks that `add` runs before it records an anchor: refuses paths that Git
// ignores and does not track, anything in the work tree but a file, a
// symbolic link or a submodule, line ranges on content that is not text, on
// symbolic links or inside submodules, whole-file anchors inside submodules,
// and LFS files whose object is not in the local store. Also the shared
// lookups these checks are built from. The attribute rules of a target are
// looked up by the caller (the anchored-content reader keeps them per path):
// these checks only judge what the rules say.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/index.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/layers/lfs.hpp"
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

  // "anchor path is gitignored: {}", "content unavailable for {}: {}", ...;
  // Io: "anchor path is not a regular file: {}", "bare repo".
  std::string message() const;
};

using AddPrecheck = vrel_core::Result<void, AddPrecheckError>;

// What the attribute rules say of a target.
struct TargetAttributes {
  bool lfs = false;     // its `filter` attribute is `lfs`
  bool binary = false;  // the `binary` attribute is set
};

// `lfs` is the run's LFS store location, found once for every target.
AddPrecheck validate_add_target(const git::Repository& repo, std::string_view path, const AnchorExtent& extent,
                                const std::vector<git::IndexEntrySnapshot>& entries,
                                const TargetAttributes& attributes, resolver::layers::lfs::LfsSlot& lfs);

// Where `path` lies among the gitlink entries; the first gitlink that matches decides.
SubmodulePosition submodule_classify(const std::vector<git::IndexEntrySnapshot>& entries, std::string_view path);

// The two sniffers run over a file's text after working-tree-encoding (a
// UTF-16 file is text). A NUL byte within the first 8192 bytes:
bool content_sniff_binary(std::string_view text);
// Not valid UTF-8:
bool content_sniff_non_utf8(std::string_view text);

}  // namespace types
