#include "vrel_core/line_index.hpp"

#include <fmt/format.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vrel_core/fingerprint.hpp"
#include "vrel_core/utf8.hpp"

namespace vrel_core::fingerprint {
namespace {

struct LineWalk {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
  bool saw_cr = false;
  bool saw_high = false;  // a byte >= 0x80: UTF-8 must be checked
};

inline void record_lf(LineWalk& w, std::uint32_t& line_start, std::uint32_t at) {
  w.starts.push_back(line_start);
  w.ends.push_back(at);
  line_start = at + 1;
}

// One pass finds every LF and notes whether any CR or non-ASCII byte occurs.
LineWalk walk_lines(std::string_view buffer) {
  LineWalk w;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t n = buffer.size();
  w.starts.reserve(n / 32 + 1);
  w.ends.reserve(n / 32 + 1);
  std::uint32_t line_start = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  __m128i any_cr = _mm_setzero_si128();
  int any_high = 0;
  for (; i + 16 <= n; i += 16) {
    // Streaming loops here run well below memory speed without a prefetch.
    if ((i & 63) == 0) _mm_prefetch(reinterpret_cast<const char*>(p + i + 1024), _MM_HINT_T0);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    any_cr = _mm_or_si128(any_cr, _mm_cmpeq_epi8(v, cr));
    any_high |= _mm_movemask_epi8(v);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    while (mask) {
      record_lf(w, line_start, static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(mask))));
      mask &= mask - 1;
    }
  }
  w.saw_cr = _mm_movemask_epi8(any_cr) != 0;
  w.saw_high = any_high != 0;
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') record_lf(w, line_start, static_cast<std::uint32_t>(i));
    w.saw_cr |= p[i] == '\r';
    w.saw_high |= p[i] >= 0x80;
  }
  if (line_start < n) {
    w.starts.push_back(line_start);
    w.ends.push_back(static_cast<std::uint32_t>(n));
  }
  return w;
}

// B^-1 modulo 2^64 by Newton's iteration (each step doubles the correct bits).
constexpr std::uint64_t inverse_of_base() {
  std::uint64_t x = RK64_BASE;  // correct to 3 bits for any odd number
  for (int i = 0; i < 6; ++i) x *= 2 - RK64_BASE * x;
  return x;
}
constexpr std::uint64_t RK64_BASE_INVERSE = inverse_of_base();
static_assert(RK64_BASE * RK64_BASE_INVERSE == 1);

// B^k and B^-k for the lengths most lines have, so that building the tables
// costs a lookup per line rather than a chain of squarings.
constexpr std::size_t SHORT = 256;
struct ShortPowers {
  std::uint64_t up[SHORT];
  std::uint64_t down[SHORT];
};
constexpr ShortPowers make_short_powers() {
  ShortPowers p{};
  p.up[0] = p.down[0] = 1;
  for (std::size_t k = 1; k < SHORT; ++k) {
    p.up[k] = p.up[k - 1] * RK64_BASE;
    p.down[k] = p.down[k - 1] * RK64_BASE_INVERSE;
  }
  return p;
}
constexpr ShortPowers SHORT_POWERS = make_short_powers();

inline std::uint64_t power_up(std::uint64_t n) { return n < SHORT ? SHORT_POWERS.up[n] : rk64_power(n); }
inline std::uint64_t power_down(std::uint64_t n) {
  return n < SHORT ? SHORT_POWERS.down[n] : power_mod_2_64(RK64_BASE_INVERSE, n);
}

}  // namespace

PrefixTables prefix_hashes_and_powers(const LineIndex& index) {
  const std::string_view bytes = index.bytes();
  const auto& starts = index.line_starts();
  const auto& ends = index.line_ends();
  const std::size_t count = starts.size();
  PrefixTables t;
  t.start_prefix.resize(count);
  t.start_inverse_power.resize(count);
  t.end_prefix.resize(count);
  t.end_power.resize(count);
  // P and B^x at the current line start; lines follow each other with one LF
  // between a content end and the next start.
  std::uint64_t h = 0, power = 1, inverse = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t len = ends[i] - starts[i];
    t.start_prefix[i] = h;
    t.start_inverse_power[i] = inverse;
    h = rk64_extend(h, bytes.substr(starts[i], len));
    power *= power_up(len);
    t.end_prefix[i] = h;
    t.end_power[i] = power;
    h = h * RK64_BASE + '\n' + 1;
    power *= RK64_BASE;
    inverse *= power_down(len + 1);
  }
  return t;
}

std::string too_large_to_index_message(std::uint64_t size) {
  return fmt::format(
      "git-vrel-core: buffer of {} bytes exceeds the supported size of {} bytes (LineIndex stores u32 line "
      "offsets); files of 4 GiB or larger are not indexable",
      size, MAX_INDEXED_BYTES);
}

Result<LineIndex, std::string> LineIndex::build(std::string_view buffer) {
  if (buffer.size() > MAX_INDEXED_BYTES) return Err{too_large_to_index_message(buffer.size())};
  LineWalk w = walk_lines(buffer);
  LineIndex index;
  index.buffer_ = buffer;
  index.line_starts_ = std::move(w.starts);
  index.line_ends_ = std::move(w.ends);
  index.canonical_fast_ = !w.saw_cr && (!w.saw_high || utf8::is_valid(buffer));
  return index;
}

const PrefixTables& LineIndex::prefix_tables() const {
  std::call_once(tables_->once, [this] {
    tables_->tables = prefix_hashes_and_powers(*this);
    tables_->ready.store(true, std::memory_order_release);
  });
  return tables_->tables;
}

const PrefixTables* LineIndex::built_prefix_tables() const {
  return tables_->ready.load(std::memory_order_acquire) ? &tables_->tables : nullptr;
}

std::uint64_t LineIndex::raw_lines_fingerprint(std::uint32_t first, std::uint32_t last) const {
  if (const PrefixTables* t = built_prefix_tables()) return t->lines_fingerprint(first - 1, last - 1);
  const std::size_t from = line_starts_[first - 1];
  return rk64(buffer_.substr(from, line_ends_[last - 1] - from));
}

std::uint64_t LineIndex::whole_fingerprint() const {
  const PrefixTables* t = built_prefix_tables();
  if (!t || line_starts_.empty()) return rk64(buffer_);
  std::uint64_t h = t->end_prefix.back();
  // A final LF lies after the last line's content.
  return line_ends_.back() < buffer_.size() ? h * RK64_BASE + '\n' + 1 : h;
}

std::uint64_t cheap_fingerprint_indexed(const LineIndex& index, const AnchorExtent& extent) {
  if (is_whole_file(extent)) return index.whole_fingerprint();
  const auto& range = std::get<LineRange>(extent);
  if (range.start == 0 || range.start > range.end || range.start > index.line_count()) return 0;
  const std::uint32_t end = std::min(range.end, index.line_count());
  // A line range of canonical text is itself canonical (LF never sits inside
  // a multi-byte sequence), so the raw bytes can be hashed without checks.
  if (index.canonical_fast()) return index.raw_lines_fingerprint(range.start, end);
  return canonical_region(index.bytes(), index.line_starts()[range.start - 1], index.line_ends()[end - 1],
                          range.start, end);
}

}  // namespace vrel_core::fingerprint
