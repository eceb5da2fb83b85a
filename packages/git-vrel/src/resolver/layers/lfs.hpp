#pragma once
// Git LFS content. LFS files are committed and staged as small pointer texts;
// the real content lives in the local object store. Anchors on LFS files are
// judged by the real content, read straight from that store after checking
// the pointer's size: no network access and no git-lfs process (which, told
// to skip smudging, would only echo the pointer back). The pointer form only
// serves where a blob id is compared: `lfs_canonical_pointer` builds it for
// work-tree bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "resolver/engine/anchor.hpp"
#include "types/vrel.hpp"
#include "vrel_core/sha256.hpp"

namespace git {
class Repository;
}

namespace resolver::layers::lfs {

using engine::anchor::AnchorLocation;
using engine::anchor::AnchorResolved;
using engine::anchor::Layer;

// What a pointer text says. `size` is absent when its size line is missing or
// not a decimal number.
struct LfsPointer {
  std::string oid;
  std::optional<std::uint64_t> size;
};

// Git LFS reads no blob this large or larger as a pointer (its own cutoff):
// a reader that knows a blob's size from its object header need not read a
// larger one to tell.
inline constexpr std::size_t kMaxPointerBytes = 1024;

// The pointer's "oid sha256:" value (trimmed, not checked further) when the
// bytes are a Git LFS pointer: valid UTF-8 shorter than `kMaxPointerBytes`
// beginning with the pointer format's version line prefix, with an
// "oid sha256:" line.
std::optional<std::string> lfs_pointer_oid(std::string_view bytes);
std::optional<LfsPointer> parse_lfs_pointer(std::string_view bytes);

// Whether an id may name a stored object: exactly 64 lowercase hex digits.
// Any other id counts as not fetched (it is never used to build a path).
bool is_valid_lfs_oid(std::string_view oid);

// The pointer Git LFS stores for `content` (nothing for empty content).
std::string lfs_canonical_pointer(std::string_view content);
// The same for content of `size` bytes whose SHA-256 is `oid` (hex), taken
// as it was read in pieces.
std::string lfs_pointer_for(std::string_view oid, std::uint64_t size);

// The pointer Git LFS stores for content handed over in pieces (a large
// file, never a pointer itself), never held whole.
class PointerInPieces {
 public:
  void update(std::string_view piece);
  std::string pointer();

 private:
  vrel_core::sha256::Hasher sha_;
  std::uint64_t size_ = 0;
};

// What Git LFS stores for work-tree bytes of an LFS path: a pointer that
// names a valid object stays as it is (a checkout that skipped smudging),
// anything else becomes the canonical pointer of its bytes. Where a work-tree
// blob id is compared with a staged one, this is what is hashed.
std::string lfs_clean(std::string_view worktree_bytes);

// The local object store of a repository: "<common Git dir>/lfs/objects", or
// "<lfs.storage>/objects" when that is set (relative to the common Git dir).
std::string lfs_objects_dir(const git::Repository& repo);

// The per-run state of LFS reads, owned by the engine state: the object store
// location, looked up on the first read that needs it.
struct LfsSlot {
  std::optional<std::string> objects_dir;
};

namespace outcome {
struct Content {
  std::string bytes;
  bool operator==(const Content&) const = default;
};
struct NotFetched {
  bool operator==(const NotFetched&) const = default;
};
// The object is present but could not be read.
struct Unreadable {
  std::string message;
  bool operator==(const Unreadable&) const = default;
};
}  // namespace outcome

using LfsReadOutcome = std::variant<outcome::Content, outcome::NotFetched, outcome::Unreadable>;

// Whether the pointer's object is in the local store with the pointer's size
// (without reading it).
bool lfs_object_present(const git::Repository& repo, LfsSlot& slot, const LfsPointer& pointer);

// The real content of one file version: the stored object for a pointer
// (NotFetched when its id is not a valid id, the object is missing or its
// size differs from the pointer's), the bytes unchanged for anything else.
LfsReadOutcome lfs_read(const git::Repository& repo, LfsSlot& slot, std::string_view bytes);
// The same without holding the object: the real content goes to `take` in
// pieces as it is read, and `Content` comes back with no bytes.
LfsReadOutcome lfs_scan(const git::Repository& repo, LfsSlot& slot, std::string_view bytes,
                        const std::function<void(std::string_view)>& take);

// The path's blob id in HEAD; none when HEAD cannot be resolved or the path
// is not in its tree.
std::optional<std::string> head_blob_for(const git::Repository& repo, const std::string& path);

// Judges a line anchor on an LFS path in one layer. `current` carries the
// current path and its line range after the layers; `staged_blob` is the
// index entry's blob when staging changed the path. Never fails: problems
// become ContentUnavailable.
AnchorResolved resolve_lfs_anchor(const git::Repository& repo, LfsSlot& slot, const std::string& anchor_id,
                                  const types::Anchor& anchor, const AnchorLocation& anchored,
                                  const AnchorLocation& current, Layer layer,
                                  const std::optional<std::string>& staged_blob, bool worktree_changed);

}  // namespace resolver::layers::lfs
