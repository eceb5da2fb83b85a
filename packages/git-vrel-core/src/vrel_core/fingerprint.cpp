#include "vrel_core/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vrel_core/utf8.hpp"

namespace vrel_core::fingerprint {
namespace {

constexpr std::size_t BLOCK = 32;

constexpr std::array<std::uint64_t, BLOCK + 1> make_powers() {
  std::array<std::uint64_t, BLOCK + 1> p{};
  p[0] = 1;
  for (std::size_t k = 1; k <= BLOCK; ++k) p[k] = p[k - 1] * RK64_BASE;
  return p;
}
constexpr auto POW = make_powers();

// Sum of B^k for k < n: the "+ 1" of every byte of an n-byte block.
constexpr std::uint64_t ones_of(std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t k = 0; k < n; ++k) s += POW[k];
  return s;
}
constexpr std::uint64_t BLOCK_ONES = ones_of(BLOCK);
constexpr std::uint64_t EIGHT_ONES = ones_of(8);

// Over a block of 32 bytes the serial recurrence unrolls to
//   h * B^32 + sum (b[j] + 1) * B^(31 - j),
// whose 32 products are independent, so the multiplier pipeline stays full
// instead of waiting on one long dependency chain.
inline std::uint64_t block_sum(const unsigned char* p) {
  std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (std::size_t j = 0; j < BLOCK; j += 4) {
    a0 += std::uint64_t{p[j]} * POW[BLOCK - 1 - j];
    a1 += std::uint64_t{p[j + 1]} * POW[BLOCK - 2 - j];
    a2 += std::uint64_t{p[j + 2]} * POW[BLOCK - 3 - j];
    a3 += std::uint64_t{p[j + 3]} * POW[BLOCK - 4 - j];
  }
  return (a0 + a1) + (a2 + a3);
}

// Walks to just past the k-th line feed at or after `from` (k >= 1). Counts
// line feeds 16 bytes at a time, so runs of short lines cost no call per line.
struct Skip {
  std::size_t pos;      // just past that line feed, or npos when there are fewer
  std::uint64_t found;  // line feeds passed
};

Skip skip_lines(std::string_view s, std::size_t from, std::uint64_t k) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const std::uint64_t wanted = k;
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    // Streaming loops here run well below memory speed without a prefetch.
    if ((i & 63) == 0) _mm_prefetch(reinterpret_cast<const char*>(p + i + 1024), _MM_HINT_T0);
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf)));
    auto count = static_cast<std::uint64_t>(__builtin_popcount(mask));
    if (count < k) {
      k -= count;
      continue;
    }
    while (--k) mask &= mask - 1;
    return {i + static_cast<std::size_t>(__builtin_ctz(mask)) + 1, wanted};
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n' && --k == 0) return {i + 1, wanted};
  }
  return {std::string_view::npos, wanted - k};
}

struct LineSpan {
  std::size_t from;   // first byte of line start
  std::size_t to;     // end of line end's content
  std::uint32_t end;  // end clamped to the last line
};

// Locates lines start..end in a buffer without an index; nothing for a range
// the fingerprint rules call meaningless.
std::optional<LineSpan> locate_lines(std::string_view buffer, std::uint32_t start, std::uint32_t end) {
  if (start == 0 || start > end) return std::nullopt;
  std::size_t from = start == 1 ? 0 : skip_lines(buffer, 0, start - 1).pos;
  if (from == std::string_view::npos || from >= buffer.size()) return std::nullopt;  // past the last line
  Skip tail = skip_lines(buffer, from, std::uint64_t{end} - start + 1);
  if (tail.pos != std::string_view::npos) return LineSpan{from, tail.pos - 1, end};
  // Fewer lines: clamp to the last one. Without a final LF it is one more
  // than the line feeds passed.
  if (buffer.back() == '\n')
    return LineSpan{from, buffer.size() - 1, static_cast<std::uint32_t>(start + tail.found - 1)};
  return LineSpan{from, buffer.size(), static_cast<std::uint32_t>(start + tail.found)};
}

std::uint64_t rk64_extend_portable(std::uint64_t h, const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + BLOCK <= n; i += BLOCK) h = h * POW[BLOCK] + block_sum(p + i) + BLOCK_ONES;
  // Short texts (single lines) in steps of 8, the same unrolling.
  for (; i + 8 <= n; i += 8) {
    const unsigned char* q = p + i;
    std::uint64_t s0 = std::uint64_t{q[0]} * POW[7] + std::uint64_t{q[1]} * POW[6];
    std::uint64_t s1 = std::uint64_t{q[2]} * POW[5] + std::uint64_t{q[3]} * POW[4];
    std::uint64_t s2 = std::uint64_t{q[4]} * POW[3] + std::uint64_t{q[5]} * POW[2];
    std::uint64_t s3 = std::uint64_t{q[6]} * POW[1] + std::uint64_t{q[7]};
    h = h * POW[8] + ((s0 + s1) + (s2 + s3)) + EIGHT_ONES;
  }
  for (; i < n; ++i) h = h * RK64_BASE + p[i] + 1;
  return h;
}

#if defined(__x86_64__)
// The AVX2 form works on blocks of WIDE bytes. A byte times a 64-bit power,
// modulo 2^64, is b * lo + ((b * hi) << 32) for the power's 32-bit halves, and
// both products fit the 32x32->64 multiply; the two sums are kept apart and
// joined once per block.
constexpr std::size_t WIDE = 128;

struct WidePowers {
  alignas(32) std::uint64_t lo[WIDE];
  alignas(32) std::uint64_t hi[WIDE];
  std::uint64_t step;  // B^WIDE
  std::uint64_t ones;  // sum of B^k for k < WIDE
};

constexpr WidePowers make_wide_powers() {
  WidePowers w{};
  std::uint64_t p = 1, ones = 0;
  for (std::size_t k = 0; k < WIDE; ++k) {
    // Byte j of a block is weighted by B^(WIDE - 1 - j).
    w.lo[WIDE - 1 - k] = p & 0xFFFFFFFFu;
    w.hi[WIDE - 1 - k] = p >> 32;
    ones += p;
    p *= RK64_BASE;
  }
  w.step = p;
  w.ones = ones;
  return w;
}
constexpr WidePowers WIDE_POWERS = make_wide_powers();

__attribute__((target("avx2"))) inline std::uint64_t hsum(__m256i v) {
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) + static_cast<std::uint64_t>(_mm_extract_epi64(s, 1));
}

__attribute__((target("avx2"))) std::uint64_t rk64_extend_avx2(std::uint64_t h, const unsigned char* p,
                                                                std::size_t n) {
  std::size_t i = 0;
  for (; i + WIDE <= n; i += WIDE) {
    _mm_prefetch(reinterpret_cast<const char*>(p + i + 1024), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + i + 1024 + 64), _MM_HINT_T0);
    __m256i lo0 = _mm256_setzero_si256(), lo1 = lo0, hi0 = lo0, hi1 = lo0;
    for (std::size_t j = 0; j < WIDE; j += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i + j, 8);
      __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(word));
      __m256i b0 = _mm256_cvtepu8_epi64(bytes);
      __m256i b1 = _mm256_cvtepu8_epi64(_mm_srli_si128(bytes, 4));
      const auto* plo = reinterpret_cast<const __m256i*>(WIDE_POWERS.lo + j);
      const auto* phi = reinterpret_cast<const __m256i*>(WIDE_POWERS.hi + j);
      lo0 = _mm256_add_epi64(lo0, _mm256_mul_epu32(b0, _mm256_load_si256(plo)));
      hi0 = _mm256_add_epi64(hi0, _mm256_mul_epu32(b0, _mm256_load_si256(phi)));
      lo1 = _mm256_add_epi64(lo1, _mm256_mul_epu32(b1, _mm256_load_si256(plo + 1)));
      hi1 = _mm256_add_epi64(hi1, _mm256_mul_epu32(b1, _mm256_load_si256(phi + 1)));
    }
    std::uint64_t sum = hsum(_mm256_add_epi64(lo0, lo1)) + (hsum(_mm256_add_epi64(hi0, hi1)) << 32);
    h = h * WIDE_POWERS.step + sum + WIDE_POWERS.ones;
  }
  return rk64_extend_portable(h, p + i, n - i);
}

bool has_avx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#endif

}  // namespace

std::uint64_t rk64_extend(std::uint64_t h, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  if (bytes.size() >= WIDE && has_avx2()) return rk64_extend_avx2(h, p, bytes.size());
#endif
  return rk64_extend_portable(h, p, bytes.size());
}

std::uint64_t power_mod_2_64(std::uint64_t base, std::uint64_t n) {
  std::uint64_t result = 1;
  while (n) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

std::string rk64_to_hex(std::uint64_t value) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[value & 0xF];
  return out;
}

std::optional<std::uint64_t> rk64_from_hex(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// A line feed is never part of a multi-byte sequence, so decoding the lines
// of a range on their own gives the same text as decoding the whole buffer
// and cutting the lines out of it.
std::string canonical_range_bytes(std::string_view buffer, std::size_t from, std::size_t to) {
  std::string decoded;
  utf8::append_lossy(decoded, buffer.substr(from, to - from));
  const bool ends_at_lf = to < buffer.size() && buffer[to] == '\n';
  std::string out;
  out.reserve(decoded.size());
  const std::size_t n = decoded.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = decoded[i];
    if (c == '\r' && ((i + 1 < n && decoded[i + 1] == '\n') || (i + 1 == n && ends_at_lf))) continue;
    out.push_back(c);
  }
  return out;
}

std::string canonical_join_bytes(std::string_view buffer, std::uint32_t start, std::uint32_t end) {
  auto span = locate_lines(buffer, start, end);
  if (!span) return {};
  return canonical_range_bytes(buffer, span->from, span->to);
}

std::uint64_t canonical_region(std::string_view buffer, std::size_t from, std::size_t to, std::uint32_t start,
                               std::uint32_t end) {
  std::string_view raw = buffer.substr(from, to - from);
  if (std::memchr(raw.data(), '\r', raw.size()) == nullptr && utf8::is_valid(raw)) return rk64(raw);
  return rk64(canonical_range_bytes(buffer, from, to));
}

std::uint64_t cheap_fingerprint_with_extent(std::string_view buffer, const AnchorExtent& extent) {
  if (is_whole_file(extent)) return rk64(buffer);
  const auto& range = std::get<LineRange>(extent);
  auto span = locate_lines(buffer, range.start, range.end);
  if (!span) return 0;
  return canonical_region(buffer, span->from, span->to, range.start, span->end);
}

}  // namespace vrel_core::fingerprint
