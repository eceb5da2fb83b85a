/*
 * Checks the framing in both directions, with StringReader standing in for the stream: exact bytes
 * and size limits when writing, then header errors, cut-off packets and the stop at a flush when
 * reading.
 */
#include "resolver/layers/pkt_line.hpp"

#include <gtest/gtest.h>

namespace resolver::layers::pkt_line {
namespace {

TEST(PktLine, FramesPayloadsUpToTheLimitAndRefusesLarger) {
  std::string out;
  ASSERT_TRUE(pkt_write_bytes(out, "version=2\n").ok());
  EXPECT_EQ(out, "000eversion=2\n");

  out.clear();
  ASSERT_TRUE(pkt_write_bytes(out, std::string(kMaxPayload, 'a')).ok());
  // 65516 + 4 = 65520, which is fff0 in hex.
  EXPECT_EQ(out.substr(0, 4), "fff0");
  EXPECT_EQ(out.size(), kMaxPayload + 4);

  out.clear();
  auto r = pkt_write_bytes(out, std::string(kMaxPayload + 1, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "pkt too large");
  EXPECT_TRUE(out.empty());
}

TEST(PktLine, SplitsContentIntoFullPacketsThenAFlush) {
  std::string out;
  // One byte more than two full packets, so the last packet carries a single byte.
  pkt_write_stream(out, std::string(2 * kMaxPayload + 1, 'z'));
  StringReader in(out);
  std::vector<std::size_t> sizes;
  for (;;) {
    auto p = pkt_read(in);
    ASSERT_TRUE(p.ok());
    if (p->flush) break;
    sizes.push_back(p->payload.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxPayload, kMaxPayload, 1}));

  out.clear();
  pkt_write_stream(out, "");
  EXPECT_EQ(out, "0000");
}

// Each row is one packet with its length: "0007abc" holds 7 - 4 = 3 bytes. In the row with the
// invalid byte the literal is split, as "\xFF4" would be read as one longer escape.
TEST(PktLine, ReadsHeaders) {
  struct Case {
    std::string bytes;
    bool ok;
    bool flush;
    std::string payload_or_error;
  } cases[] = {
      {"0004", true, false, ""},
      {"0000", true, true, ""},
      {"0007abc", true, false, "abc"},
      {"0007ABC", true, false, "ABC"},
      {"000Aok\n\n\n\n", true, false, "ok\n\n\n\n"},
      {"0003", false, false, "bad pkt len: 3"},
      {"0001", false, false, "bad pkt len: 1"},
      {"00g4", false, false, "hdr len: invalid digit found in string"},
      {"00\xFF" "4", false, false, "hdr: invalid utf-8 sequence of 1 bytes from index 2"},
      {"00", false, false, "failed to fill whole buffer"},
      {"0009ab", false, false, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    StringReader in(c.bytes);
    auto p = pkt_read(in);
    ASSERT_EQ(p.ok(), c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_EQ(p.error().message(), c.payload_or_error) << c.bytes;
      continue;
    }
    EXPECT_EQ(p->flush, c.flush) << c.bytes;
    EXPECT_EQ(p->payload, c.payload_or_error) << c.bytes;
  }
}

TEST(PktLine, StatusBlockKeepsLineFeedsAndReplacesInvalidUtf8) {
  // "status=success\n" has 15 bytes, and 15 + 4 = 19 is 0013 in hex. The packet after the flush is
  // one byte short, so reading past the flush would fail.
  StringReader in("0013status=success\n" "0006\xFF\n" "0000" "0009next");
  auto lines = read_status_block(in);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{"status=success\n", "\xEF\xBF\xBD\n"}));
  // The block is cut off before its flush, so the line already read is not returned.
  StringReader cut("0013status=success\n");
  EXPECT_FALSE(read_status_block(cut).ok());
}

}  // namespace
}  // namespace resolver::layers::pkt_line
