/*
 * Checks the cached-record encoding from both ends: exact bytes and sizes on the way out, then
 * values and failures on the way in. The writing test pins the layout against a literal, so the
 * round-trip test cannot hide a matching change in Writer and Reader.
 */
#include "vrel_core/byte_codec.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace vrel_core::bytes {
namespace {

TEST(ByteCodec, WritesTheFixedLayoutAndSizesItExactly) {
  std::string out;
  Writer w(out);
  Sizer s;
  // Writer and Sizer share no base class, so a generic lambda makes the same call on each and
  // keeps the two in step.
  auto both = [&](auto&& f) {
    f(w);
    f(s);
  };
  both([](auto& x) { x.u8(0xAB); });
  both([](auto& x) { x.boolean(true); });
  both([](auto& x) { x.u32le(0x01020304); });
  both([](auto& x) { x.u64le(0x0102030405060708ULL); });
  both([](auto& x) { x.u32be(0x01020304); });
  both([](auto& x) { x.u64be(5); });
  both([](auto& x) { x.text("hi"); });
  // The explicit length keeps the embedded zero bytes: 1 + 1 + 4 + 8 + 4 + 8 + (8 + 2) = 36.
  const std::string want("\xAB\x01\x04\x03\x02\x01\x08\x07\x06\x05\x04\x03\x02\x01"
                         "\x01\x02\x03\x04\0\0\0\0\0\0\0\x05"
                         "\x02\0\0\0\0\0\0\0hi",
                         36);
  EXPECT_EQ(out, want);
  EXPECT_EQ(s.size(), want.size());
}

TEST(ByteCodec, ReaderReadsBackAndIgnoresTrailingBytes) {
  std::string buf;
  Writer w(buf);
  w.u8(7);
  w.boolean(false);
  w.u32le(4000000000u);
  w.u64le(~0ULL);
  w.text("t\xC3\xA9");
  buf += "extra";
  Reader r(buf);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_FALSE(r.boolean());
  EXPECT_EQ(r.u32le(), 4000000000u);
  EXPECT_EQ(r.u64le(), ~0ULL);
  EXPECT_EQ(r.text(), "t\xC3\xA9");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 5u);
}

TEST(ByteCodec, EveryShortfallFailsAndStaysFailed) {
  // A text's first eight bytes are its length: 5 with three bytes left fails, and so does 2^64 -
  // 1, compared before any narrowing.
  struct Case {
    const char* what;
    std::string bytes;
    std::function<void(Reader&)> read;
  } cases[] = {
      {"u32 cut short", std::string("\x01\x02\x03", 3), [](Reader& r) { r.u32le(); }},
      {"bool of 2", std::string("\x02", 1), [](Reader& r) { r.boolean(); }},
      {"text longer than the input", std::string("\x05\0\0\0\0\0\0\0abc", 11), [](Reader& r) { r.text(); }},
      {"huge length", std::string(8, '\xff') + "abc", [](Reader& r) { r.text(); }},
      {"invalid UTF-8", std::string("\x01\0\0\0\0\0\0\0\xff", 9), [](Reader& r) { r.text(); }},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    c.read(r);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.u8(), 0) << c.what;  // later reads yield nothing
    EXPECT_EQ(r.text(), "") << c.what;
    // Zero even where bytes were left unread, as with the three of the short u32.
    EXPECT_EQ(r.remaining(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace vrel_core::bytes
