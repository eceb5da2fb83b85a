#include "resolver/cache_v2/keys.hpp"

#include <algorithm>
#include <map>

#include "resolver/cache_v2/schema.hpp"
#include "vrel_core/blake3.hpp"
#include "vrel_core/byte_codec.hpp"

namespace resolver::cache_v2::keys {

namespace {

// Collects the hashed bytes in a buffer, which `flush` hands to the hasher:
// an input of many entries needs no one buffer of them all.
struct Input {
  std::string bytes;
  vrel_core::bytes::Writer w{bytes};
  vrel_core::blake3::Hasher hasher;
  explicit Input(std::string_view tag) { w.raw(tag); }
  void flush() {
    hasher.update(bytes);
    bytes.clear();
  }
  Digest digest() {
    flush();
    return hasher.finalize();
  }
  void digest_bytes(const Digest& d) { w.raw(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())); }
};

}  // namespace

Digest committed_key_digest(const CommittedKey& key) {
  Input in(TAG_COMMITTED_KEY);
  in.w.u64le(key.key_salt);
  in.w.text(key.source_tree_key);
  in.w.text(key.vrel_tree_key);
  in.w.text(key.vrel_root);
  in.digest_bytes(key.filter_config_hash);
  return in.digest();
}

OverlayKeyInputs OverlayKeyInputs::make(const CommittedKey& committed) {
  OverlayKeyInputs inputs;
  inputs.committed_digest = committed_key_digest(committed);
  return inputs;
}

Digest OverlayKeyInputs::key() const {
  Input in(TAG_OVERLAY);
  in.w.u64le(KEY_SALT);
  for (const Digest* d : {&committed_digest, &index_digest, &dirty_vrel_digest, &dirty_source_digest, &mode_digest})
    in.digest_bytes(*d);
  return in.digest();
}

Digest index_checksum_bytes(const std::optional<IndexTrailer>& trailer, bool index_dirty) {
  return index_checksum_bytes(trailer, index_dirty, schema::now_secs());
}

Digest index_checksum_bytes(const std::optional<IndexTrailer>& trailer, bool index_dirty, std::uint64_t now_secs) {
  Input in(TAG_INDEX_CHECKSUM);
  if (!index_dirty) {
    in.w.u8(0);
  } else if (trailer) {
    in.w.u8(1);
    in.w.raw(std::string_view(reinterpret_cast<const char*>(trailer->data()), trailer->size()));
  } else {
    in.w.u8(2);
    in.w.u64le(now_secs);
  }
  return in.digest();
}

Digest index_facts_key(const IndexTrailer& trailer, const Digest& committed_digest, bool sparse) {
  Input in(TAG_INDEX_FACTS);
  in.w.u64le(KEY_SALT);
  in.w.raw(std::string_view(reinterpret_cast<const char*>(trailer.data()), trailer.size()));
  in.digest_bytes(committed_digest);
  in.w.boolean(sparse);
  return in.digest();
}

Digest content_identity_fingerprint(std::string_view tag,
                                    const std::vector<std::pair<std::string, std::string>>& entries) {
  // Hashed an entry at a time: a warm run fingerprints hundreds of files,
  // and one buffer of them all is tens of kilobytes of fresh memory. Entries
  // that come sorted, each path once (as a set gives them), are taken in
  // their order.
  const auto hash = [&](const auto& sorted) {
    Input in(tag);
    in.w.u64le(KEY_SALT);
    for (const auto& [k, v] : sorted) {
      in.w.text(k);
      in.w.text(v);
      in.flush();
    }
    return in.digest();
  };
  const bool sorted = std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                        return !(a.first < b.first);
                      }) == entries.end();
  if (sorted) return hash(entries);
  std::map<std::string_view, std::string_view> by_path;
  for (const auto& [k, v] : entries) by_path.insert_or_assign(k, v);
  return hash(by_path);
}

Digest availability_hash(bool lfs_available, bool sparse_checkout, bool promisor) {
  Input in(TAG_AVAILABILITY);
  in.w.u64le(KEY_SALT);
  in.w.boolean(lfs_available);
  in.w.boolean(sparse_checkout);
  in.w.boolean(promisor);
  return in.digest();
}

}  // namespace resolver::cache_v2::keys
