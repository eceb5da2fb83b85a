#pragma once
// The compact binary encoding of cached records: fixed-width integers, texts
// and sequences with a 64-bit length in front, one-byte flags. Writers append
// to a buffer (or only count, so a buffer can be sized exactly first); the
// reader never reads past its input and turns every shortfall into a failure
// that stays set, so a decoder checks once at the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vrel_core/utf8.hpp"

namespace vrel_core::bytes {

// Appends encoded values to a byte string.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32le(std::uint32_t v) { le(v, 4); }
  void u64le(std::uint64_t v) { le(v, 8); }
  void u32be(std::uint32_t v) { be(v, 4); }
  void u64be(std::uint64_t v) { be(v, 8); }
  void raw(std::string_view b) { out_.append(b); }
  // A 64-bit little-endian length, then the bytes.
  void text(std::string_view b) {
    u64le(b.size());
    raw(b);
  }

 private:
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string& out_;
};

// Counts the bytes a Writer would append, for sizing a buffer exactly.
class Sizer {
 public:
  void u8(std::uint8_t) { n_ += 1; }
  void boolean(bool) { n_ += 1; }
  void u32le(std::uint32_t) { n_ += 4; }
  void u64le(std::uint64_t) { n_ += 8; }
  void u32be(std::uint32_t) { n_ += 4; }
  void u64be(std::uint64_t) { n_ += 8; }
  void raw(std::string_view b) { n_ += b.size(); }
  void text(std::string_view b) { n_ += 8 + b.size(); }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_ = 0;
};

// Reads encoded values from the front of a byte string. After the first
// failure every read yields a zero value and ok() stays false.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  std::size_t remaining() const { return ok_ ? in_.size() : 0; }

  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint32_t u32le() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64le() { return le(8); }
  // Only 0 and 1 are booleans.
  bool boolean() {
    std::uint8_t b = u8();
    if (b > 1) fail();
    return b == 1;
  }
  std::string_view raw(std::uint64_t n) {
    if (!ok_ || n > in_.size()) {
      fail();
      return {};
    }
    std::string_view out = in_.substr(0, static_cast<std::size_t>(n));
    in_.remove_prefix(static_cast<std::size_t>(n));
    return out;
  }
  // A length-prefixed text that must be well-formed UTF-8.
  std::string text() {
    std::string_view b = raw(u64le());
    if (ok_ && !utf8::is_valid(b)) fail();
    return ok_ ? std::string(b) : std::string();
  }

 private:
  std::uint64_t le(int n) {
    std::string_view b = raw(static_cast<std::uint64_t>(n));
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
  }
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace vrel_core::bytes
