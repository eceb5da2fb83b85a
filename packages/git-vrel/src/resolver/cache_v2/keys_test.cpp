/*
 * Checks the digest functions against inputs built by hand: each expected value is BLAKE3 over a
 * domain tag and the values in their fixed order. Because the hashed bytes are spelled out, a
 * changed order, width or tag shows up here even when the functions still agree with each other.
 */
#include "resolver/cache_v2/keys.hpp"

#include <gtest/gtest.h>

namespace resolver::cache_v2::keys {
namespace {

using vrel_core::blake3::digest;

// Copies the number as memory holds it, so 2 becomes 02 and seven zero bytes on a little-endian
// host.
std::string u64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string text(const std::string& s) { return u64(s.size()) + s; }
std::string raw(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

CommittedKey sample() {
  CommittedKey k;
  k.source_tree_key = std::string(40, '1');
  k.vrel_tree_key = std::string(EMPTY_TREE_ID);
  k.vrel_root = ".vrel";
  k.filter_config_hash.fill(7);
  return k;
}

TEST(CacheKeys, CommittedAndOverlayDigestsHashTheirTaggedInputs) {
  const CommittedKey k = sample();
  const Digest committed = digest(std::string(TAG_COMMITTED_KEY) + u64(2) + text(k.source_tree_key) +
                                  text(k.vrel_tree_key) + text(".vrel") + raw(k.filter_config_hash));
  EXPECT_EQ(committed_key_digest(k), committed);

  OverlayKeyInputs in = OverlayKeyInputs::make(k);
  EXPECT_EQ(in.committed_digest, committed);
  EXPECT_EQ(in.index_digest, Digest{});
  in.mode_digest = content_identity_fingerprint(TAG_MODE_EFFECTIVE, {});
  // The 96 zero bytes are the index, dirty vrel and dirty source digests, which make() left at
  // zero; the mode digest comes last.
  EXPECT_EQ(in.key(), digest(std::string(TAG_OVERLAY) + u64(2) + raw(committed) + std::string(4 * 32 - 32, '\0') +
                             raw(in.mode_digest)));

  // Every text carries its length: moving a byte across a field boundary is another key.
  CommittedKey shifted = k;
  // EMPTY_TREE_ID ends in 4, so the joined characters stay the same; only the lengths change, from
  // 40 and 5 to 39 and 6.
  shifted.vrel_tree_key.pop_back();
  shifted.vrel_root = "4.vrel";
  EXPECT_NE(committed_key_digest(shifted), committed);
}

TEST(CacheKeys, IndexChecksumCoversTheTrailerOnlyWhenTheIndexIsDirty) {
  IndexTrailer a{}, b{};
  b.fill(9);
  EXPECT_EQ(index_checksum_bytes(a, false), index_checksum_bytes(b, false));
  // A clean index hashes a single 0 after the tag; the dirty forms put a 1 before the trailer and
  // a 2 before the time.
  EXPECT_EQ(index_checksum_bytes(a, false), digest(std::string(TAG_INDEX_CHECKSUM) + std::string(1, '\0')));
  EXPECT_NE(index_checksum_bytes(a, true), index_checksum_bytes(b, true));
  EXPECT_EQ(index_checksum_bytes(b, true), digest(std::string(TAG_INDEX_CHECKSUM) + "\x01" + std::string(20, '\x09')));
  // No trailer: the state is only found again within the same second.
  EXPECT_EQ(index_checksum_bytes(std::nullopt, true, 100), index_checksum_bytes(std::nullopt, true, 100));
  EXPECT_NE(index_checksum_bytes(std::nullopt, true, 100), index_checksum_bytes(std::nullopt, true, 101));
  EXPECT_EQ(index_checksum_bytes(std::nullopt, true, 100),
            digest(std::string(TAG_INDEX_CHECKSUM) + "\x02" + u64(100)));
}

TEST(CacheKeys, FingerprintsIgnoreEntryOrderAndTakeTheLastValueOfAKey) {
  const Digest ab = content_identity_fingerprint(TAG_DIRTY_SOURCE, {{"a", "absent"}, {"b", "x"}});
  EXPECT_EQ(ab, content_identity_fingerprint(TAG_DIRTY_SOURCE, {{"b", "x"}, {"a", "absent"}}));
  EXPECT_EQ(ab, content_identity_fingerprint(TAG_DIRTY_SOURCE, {{"a", "old"}, {"b", "x"}, {"a", "absent"}}));
  // The u64(2) is not the number of entries: the empty list below hashes the same 2.
  EXPECT_EQ(ab, digest(std::string(TAG_DIRTY_SOURCE) + u64(2) + text("a") + text("absent") + text("b") + text("x")));
  EXPECT_NE(ab, content_identity_fingerprint(TAG_DIRTY_VREL, {{"a", "absent"}, {"b", "x"}}));
  // The mode digest is one constant everywhere.
  EXPECT_EQ(content_identity_fingerprint(TAG_MODE_EFFECTIVE, {}), digest(std::string(TAG_MODE_EFFECTIVE) + u64(2)));
}

TEST(CacheKeys, AvailabilityDigestOfEachFlag) {
  // The length 3 is given because a plain literal would end at its NUL second byte.
  EXPECT_EQ(availability_hash(true, false, true),
            digest(std::string(TAG_AVAILABILITY) + u64(2) + std::string("\x01\x00\x01", 3)));
  EXPECT_NE(availability_hash(false, true, false), availability_hash(false, false, true));
}

}  // namespace
}  // namespace resolver::cache_v2::keys
