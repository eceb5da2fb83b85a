/*
 * Walks UTF-8 by jumping over ASCII runs and judging each multi-byte sequence with
 * `sequence_length`. Its signed result drives the callers here: a positive length is stepped over,
 * while a negative one makes `is_valid` fail and tells `append_lossy` how many bytes one U+FFFD
 * stands for. Nothing is shared between calls.
 */
#include "vrel_core/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrel_core::utf8 {
namespace {

inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes from `i` on that are plain ASCII, counted 16 at a time.
inline std::size_t ascii_run(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // A 16-byte load happens only while 16 bytes remain, so it does not read past `n`; the plain
  // loop below finishes the tail.
  while (i + 16 <= n) {
    if ((i & 63) == 0) _mm_prefetch(reinterpret_cast<const char*>(p + i + 1024), _MM_HINT_T0);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int mask = _mm_movemask_epi8(v);
    // Each mask bit is the top bit of one byte, so the lowest set bit is the offset of the first
    // non-ASCII byte.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

int sequence_length(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The narrowed second byte shuts out overlongs (E0, F0), surrogates (ED) and values past
    // U+10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return -1;
  for (int k = 2; k <= need; ++k) {
    // The `k` bytes before this one were good, so F0 9F 98 followed by "x" gives -3.
    if (static_cast<std::size_t>(k) >= n || !is_cont(p[k])) return -k;
  }
  return need + 1;
}

bool is_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    i = ascii_run(p, i, n);
    if (i >= n) return true;
    int len = sequence_length(bytes.substr(i));
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
}

void append_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = ascii_run(p, i, n);
    // Copy the ASCII run and the valid sequences after it in one piece.
    while (j < n) {
      if (p[j] < 0x80) {
        j = ascii_run(p, j, n);
        continue;
      }
      int len = sequence_length(bytes.substr(j));
      if (len < 0) break;
      j += static_cast<std::size_t>(len);
    }
    out.append(bytes.data() + i, j - i);
    if (j >= n) return;
    out.append(REPLACEMENT);
    i = j + static_cast<std::size_t>(-sequence_length(bytes.substr(j)));
  }
}

}  // namespace vrel_core::utf8
