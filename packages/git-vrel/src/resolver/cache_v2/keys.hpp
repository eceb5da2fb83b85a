#pragma once
// The keys that find stored answers: the committed key of the HEAD state of
// the vrels and the configuration that shapes content, the availability
// digest, and the overlay key of one dirty state. Every digest is BLAKE3 over
// a domain tag (with its NUL byte) and the values, texts with their length in
// front, so no two inputs run together.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrel_core/blake3.hpp"

namespace resolver::cache_v2::keys {

using Digest = vrel_core::blake3::Digest;

inline constexpr std::uint64_t KEY_SALT = 2;
// Git's id of the empty tree: the vrel tree key when HEAD has no vrel root.
inline constexpr std::string_view EMPTY_TREE_ID = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Domain tags, each with its NUL byte.
inline constexpr std::string_view TAG_COMMITTED_KEY{"gv.cache_v2.committed-key\0", 26};
inline constexpr std::string_view TAG_OVERLAY{"gv.cache_v2.overlay\0", 20};
inline constexpr std::string_view TAG_AVAILABILITY{"gv.cache_v2.availability\0", 25};
inline constexpr std::string_view TAG_INDEX_CHECKSUM{"gv.cache_v2.index-checksum\0", 27};
inline constexpr std::string_view TAG_DIRTY_SOURCE{"gv.cache_v2.dirty-source\0", 25};
inline constexpr std::string_view TAG_DIRTY_VREL{"gv.cache_v2.dirty-vrel\0", 23};
inline constexpr std::string_view TAG_MODE_EFFECTIVE{"gv.cache_v2.mode.effective\0", 27};
inline constexpr std::string_view TAG_INDEX_FACTS{"gv.cache_v2.index-facts\0", 24};
inline constexpr std::string_view TAG_LEFT_OUT{"gv.cache_v2.left-out\0", 21};

// Keys every committed table: stored as five columns, the digest as hex.
struct CommittedKey {
  std::string source_tree_key;  // HEAD's tree id, 40 hex digits
  std::string vrel_tree_key;    // the vrel root's tree id in HEAD, or EMPTY_TREE_ID
  std::string vrel_root;        // as configured, for example ".vrel"
  Digest filter_config_hash{};
  std::uint64_t key_salt = KEY_SALT;
  bool operator==(const CommittedKey&) const = default;
};

// The five digests an overlay key is made of, in this order.
struct OverlayKeyInputs {
  Digest committed_digest{};
  Digest index_digest{};
  Digest dirty_vrel_digest{};
  Digest dirty_source_digest{};
  Digest mode_digest{};

  // The committed key's digest first, the other four all zero for the caller to set.
  static OverlayKeyInputs make(const CommittedKey& committed);
  // The 32-byte overlay key.
  Digest key() const;
};

Digest committed_key_digest(const CommittedKey& key);

// The index's part of a dirty state: nothing of the trailer when the index
// matches HEAD; else its 20-byte trailer, or, when that could not be read,
// the current second (so such a state is found again only within it).
using IndexTrailer = std::array<std::uint8_t, 20>;
Digest index_checksum_bytes(const std::optional<IndexTrailer>& trailer, bool index_dirty);
Digest index_checksum_bytes(const std::optional<IndexTrailer>& trailer, bool index_dirty, std::uint64_t now_secs);

// The stored facts of one index file: its trailer, the committed key's
// digest and whether the checkout is sparse (which decide what a scan keeps).
Digest index_facts_key(const IndexTrailer& trailer, const Digest& committed_digest, bool sparse);

// A digest of (key, value) texts under `tag`, independent of the order they
// are given in; for a key given twice the later value counts.
Digest content_identity_fingerprint(std::string_view tag, const std::vector<std::pair<std::string, std::string>>& entries);

// Which kinds of content could be read: Git LFS usable, a sparse checkout, promisor objects.
Digest availability_hash(bool lfs_available, bool sparse_checkout, bool promisor);

}  // namespace resolver::cache_v2::keys
