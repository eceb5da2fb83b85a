/*
 * Checks the stored form of results from several sides: exact bytes against a layout built by
 * hand, round trips, and damaged input. The small helpers at the top build expected bytes without
 * the encoder, so a layout change made in both encoder and decoder still shows. Several tests cut
 * or overwrite payloads at computed offsets, which depend on the fixed name and message in
 * `row_of` and on the two successors of the shared rich anchor.
 */
#include "resolver/cache_v2/dto.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "resolver/cache_v2/test_results.hpp"

namespace resolver::cache_v2::dto {
namespace {

using namespace testing;

// Copies the integer as it lies in memory, so the expected bytes are little-endian only on a
// little-endian host.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string u64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string text(const std::string& s) { return u64(s.size()) + s; }

// The lengths of "team/api" and "why", 8 and 3, enter the offsets worked out in
// `UndecodableBytesAreNone`; changing either text moves them.
RowPayload row_of(rec::AnchorResolved a) { return RowPayload{FORMAT_VERSION, "team/api", "why", true, 3, std::move(a)}; }

TEST(CachedRecords, RowBytesFollowTheFixedLayout) {
  rec::AnchorResolved a;
  a.anchor_id = "v:f:L0-L0";
  a.anchored = {"f", vrel_core::WholeFile{}, std::nullopt};
  a.current = rec::AnchorLocation{"g", vrel_core::LineRange{3, 7}, std::string(40, 'e')};
  a.status = rec::status::ContentUnavailable{rec::reason::IoError{"boom"}};
  // Zero bytes are given with an explicit length, since a plain literal would end at the first
  // one. The last line of the expression holds false for `content_equivalent`, no source, no layer
  // sources, no locus and no successors, hence no tail either.
  const std::string want = std::string("\x01", 1) + text("team/api") + text("why") + "\x01" + u32(3) +  //
                           text("v:f:L0-L0") + text("") +                                             // id, sha
                           text("f") + u32(0) + std::string("\0", 1) +                                // anchored
                           "\x01" + text("g") + u32(1) + u32(3) + u32(7) + "\x01" + text(std::string(40, 'e')) +
                           u32(7) + u32(5) + text("boom") +                   // ContentUnavailable(IoError)
                           std::string("\0\0", 2) + u64(0) + std::string("\0", 1) + u64(0);
  auto bytes = encode_row(row_of(a));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, want);
  EXPECT_EQ(decode_row(want), row_of(a));
}

TEST(CachedRecords, RoundTripsEveryFieldAndTheExactSimilarity) {
  const auto row = row_of(rich_anchor("team/api:src/a.rs:L3-L7"));
  auto bytes = encode_row(row);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(decode_row(*bytes), row);

  rec::WholeResult whole;
  whole.vrels = {vrel_of("a", {rich_anchor("a:1"), anchor_with("a:2", rec::status::Fresh{})}),
                 vrel_of("b", {anchor_with("b:1", rec::status::ContentUnavailable{rec::reason::FilterFailed{"lfs"}})})};
  whole.vrels[1].follow_moves = true;
  whole.vrel_anchor_totals = {{"a", 2}, {"b", 5}};
  auto whole_bytes = encode_whole_result(whole);
  ASSERT_TRUE(whole_bytes);
  EXPECT_EQ(decode_whole_result(*whole_bytes), whole);
  EXPECT_FALSE(whole_result_lists_no_vrels(*whole_bytes));
  whole.vrels.clear();
  whole_bytes = encode_whole_result(whole);
  ASSERT_TRUE(whole_bytes);
  EXPECT_TRUE(whole_result_lists_no_vrels(*whole_bytes));
  // One byte holds the version but no count, so the answer is false, although the full payload
  // lists no vrel.
  EXPECT_FALSE(whole_result_lists_no_vrels(whole_bytes->substr(0, 1))) << "cut short";

  // Read without what follows the record, similarities are the stored 1/10000 values.
  const std::size_t record_end = bytes->size() - 8 - 2 * 8;
  // The cut takes off the tail's count and two doubles, 24 bytes, leaving a complete record.
  auto rounded = decode_row(bytes->substr(0, record_end));
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->anchor.fuzzy_successors[0].similarity, 0.8765);
  EXPECT_EQ(rounded->anchor.fuzzy_successors[1].similarity, 0.5);
  // Trailing bytes that do not match the record are ignored the same way.
  auto garbage = decode_row(bytes->substr(0, record_end) + u64(2) + u64(1) + u64(2));
  // The tail's count of 2 is right, but the bit patterns 1 and 2 are tiny doubles that round to 0
  // and not to the stored 8765, so the whole tail is passed over.
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->anchor.fuzzy_successors[0].similarity, 0.8765);

  // A NaN after a stored 0 is damage, not a similarity: the 0 stands.
  auto zero = row_of(rich_anchor("team/api:src/a.rs:L3-L7"));
  for (auto& f : zero.anchor.fuzzy_successors) f.similarity = 0.0;
  auto zero_bytes = encode_row(zero);
  ASSERT_TRUE(zero_bytes);
  const std::string nan = u64(0xfffff36970cb9cd1ull);
  // Only the two doubles are replaced; the count before them stays valid. Since `confidence_bps`
  // gives 0 for a NaN, which equals the stored 0, the explicit NaN test in the decoder is what
  // rejects this tail.
  auto damaged = decode_row(zero_bytes->substr(0, zero_bytes->size() - 16) + nan + nan);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->anchor.fuzzy_successors[0].similarity, 0.0);
  EXPECT_EQ(damaged->anchor.fuzzy_successors[1].similarity, 0.0);
}

TEST(CachedRecords, ConfidenceRoundsHalvesAwayAndClamps) {
  // 0.87654 scales to about 8765.4 and goes down, 0.99995 to about 9999.5 and goes up, and 1e300
  // meets the upper clamp.
  struct Case {
    double similarity;
    std::uint32_t bps;
  } cases[] = {{0.87654, 8765}, {0.99995, 10000}, {0.5, 5000}, {-0.3, 0}, {std::nan(""), 0}, {1e300, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(confidence_bps(c.similarity), c.bps) << c.similarity;
}

TEST(CachedRecords, UndecodableBytesAreNone) {
  const auto bytes = *encode_row(row_of(rich_anchor("x")));
  EXPECT_FALSE(decode_row("\x02" + bytes.substr(1)));  // another format version
  // Every cut through the record fails; nothing reads past the end.
  const std::size_t record_end = bytes.size() - 24;
  // Cuts inside the tail are left out of the loop, because there the record is whole and decodes
  // with rounded similarities.
  for (std::size_t n = 0; n < record_end; ++n) EXPECT_FALSE(decode_row(bytes.substr(0, n))) << n;
  EXPECT_TRUE(decode_row(bytes.substr(0, record_end)));

  // Variant indices out of range, a bool that is not 0/1, a bad object id.
  rec::AnchorResolved plain;
  plain.anchor_id = "i";
  plain.anchored = {"f", vrel_core::WholeFile{}, std::nullopt};
  const std::string ok = *encode_row(row_of(plain));
  // Adds up what precedes the status: version 1, name 8 + 8, message 8 + 3, `follow_moves` 1,
  // order 4, anchor id 8 + 1, empty sha 8, path 8 + 1, extent index 4, blob tag 1 and current tag
  // 1, which makes 65. The cases below step back from there: the extent index starts 6 bytes
  // earlier, the current tag 1.
  const std::size_t status_at = 1 + 16 + 8 + 3 + 1 + 4 + 9 + 8 + 9 + 4 + 1 + 1;
  ASSERT_EQ(ok.substr(status_at, 4), u32(0));
  struct Case {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"status 8", status_at, u32(8)},
      {"extent 2", status_at - 6, u32(2)},
      {"follow-moves 2", 1 + 16 + 11, "\x02"},
      {"current tag 2", status_at - 1, "\x02"},
  };
  for (const auto& c : cases) {
    std::string bad = ok;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_FALSE(decode_row(bad)) << c.what;
  }
  rec::AnchorResolved bad_blob = plain;
  // The encoder checks blobs only for UTF-8, so this one is written and it is the decoder that
  // refuses it. The same holds for the layer below, whose index 3 is one past the last accepted.
  bad_blob.anchored.blob = "not-an-object-id";
  EXPECT_FALSE(decode_row(*encode_row(row_of(bad_blob))));
  rec::AnchorResolved bad_source = plain;
  bad_source.source = static_cast<rec::Layer>(3);
  EXPECT_FALSE(decode_row(*encode_row(row_of(bad_source))));
}

TEST(CachedRecords, MangledBytesNeverReadOutOfBoundsAndDecodeConsistently) {
  rec::WholeResult whole;
  whole.vrels = {vrel_of("a", {rich_anchor("a:1"), anchor_with("a:2", rec::status::Fresh{})})};
  whole.vrel_anchor_totals = {{"a", 2}};
  const std::string row = *encode_row(row_of(rich_anchor("x")));
  const std::string whole_bytes = *encode_whole_result(whole);
  // A fixed seed makes each run mangle the same way, so a failure can be repeated. The shift drops
  // the low bits, which vary least in a generator of this kind.
  std::uint64_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int i = 0; i < 4000; ++i) {
    std::string bytes = i % 2 ? row : whole_bytes;
    for (int flips = 1 + static_cast<int>(next() % 4); flips > 0; --flips)
      bytes[next() % bytes.size()] = static_cast<char>(next());
    // The new length lies between 0 and the current size, both included, so empty and uncut inputs
    // can occur as well.
    bytes.resize(next() % (bytes.size() + 1));
    // Whatever decodes must encode again and read back as itself.
    if (auto r = decode_row(bytes)) {
      // Encoding may refuse a mangled text, in which case there is nothing to compare. The
      // comparison relies on the decoder letting no NaN through, as a NaN would not equal itself.
      if (auto again = encode_row(*r)) {
        EXPECT_EQ(decode_row(*again), r);
      }
    }
    if (auto w = decode_whole_result(bytes)) {
      if (auto again = encode_whole_result(*w)) {
        EXPECT_EQ(decode_whole_result(*again), w);
      }
    }
  }
}

TEST(CachedRecords, SummariesAndCounts) {
  EXPECT_EQ(encode_baseline_summary({}), "\x01" + std::string(48, '\0'));
  // One byte short of the six 8-byte counts, so the last read fails and no partial counts come
  // back.
  EXPECT_EQ(decode_baseline_summary("\x01" + std::string(47, '\0')), std::nullopt);
  const std::vector<rec::VrelResolved> vrels = {
      vrel_of("a", {anchor_with("1", rec::status::Fresh{}), anchor_with("2", rec::status::ResolvedPendingCommit{}),
                    anchor_with("3", rec::status::Moved{}), anchor_with("4", rec::status::Changed{})}),
      vrel_of("b", {anchor_with("5", rec::status::Deleted{}), anchor_with("6", rec::status::MergeConflict{}),
                    anchor_with("7", rec::status::Submodule{}),
                    anchor_with("8", rec::status::ContentUnavailable{rec::reason::SparseExcluded{}})})};
  const BaselineCounts counts = count_anchors(vrels);
  // Both 2s are merged verdicts: `Fresh` with `ResolvedPendingCommit`, and `Submodule` with
  // `ContentUnavailable`.
  EXPECT_EQ(counts, (BaselineCounts{2, 1, 1, 1, 1, 2}));
  EXPECT_EQ(decode_baseline_summary(encode_baseline_summary(counts)), counts);

  const OverlaySummary summary{{"b", "a/c"}, {"warning: rename detection disabled (--no-renames); 2 > GIT_VREL_RENAME_BUDGET=1"}};
  EXPECT_EQ(decode_overlay_summary(*encode_overlay_summary(summary)), summary);
  EXPECT_EQ(decode_overlay_summary("\x02" + encode_overlay_summary(summary)->substr(1)), std::nullopt);
  // A summary without its warnings (as stored before they were) is none.
  const std::string whole = *encode_overlay_summary(summary);
  // The cut removes the last character of the warning, whose stored length then runs past the end.
  EXPECT_EQ(decode_overlay_summary(whole.substr(0, whole.size() - 1)), std::nullopt);
}

TEST(CachedRecords, TextsThatAreNotUtf8AreNotStored) {
  // A stored path with U+FFFD in place of the bytes would print differently
  // from a fresh answer, so such a result is not encoded at all.
  rec::AnchorResolved a = rich_anchor("x");
  // The second successor is spoiled, so the check has to reach beyond the anchor's leading fields.
  // U+FFFD appears in the error message alone.
  a.fuzzy_successors[1].path = "src/\xff.rs";
  auto r = encode_row(row_of(a));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "text is not valid UTF-8: `src/\xEF\xBF\xBD.rs`");
}

}  // namespace
}  // namespace resolver::cache_v2::dto
