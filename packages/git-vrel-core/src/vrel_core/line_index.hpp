#pragma once
// The line table of one borrowed text, so that the fingerprint of any line
// range can be taken many times without walking the text again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vrel_core/extent.hpp"
#include "vrel_core/result.hpp"

namespace vrel_core::fingerprint {

// Prefix hashes at every line boundary. Fingerprinted ranges always begin at
// a line start and end at a line's content end, so these points suffice:
// with P(x) the rk64 of the first x bytes,
//   rk64(bytes[from, to)) = P(to) - P(from) * B^to * B^-from
// (B is odd, so it has an inverse modulo 2^64). That is O(1) per range at 32
// bytes per line, where per-byte tables would take 16 bytes per byte.
struct PrefixTables {
  std::vector<std::uint64_t> start_prefix;         // P(line start)
  std::vector<std::uint64_t> start_inverse_power;  // B^-(line start)
  std::vector<std::uint64_t> end_prefix;           // P(line content end)
  std::vector<std::uint64_t> end_power;            // B^(line content end)

  // rk64 of the bytes from the start of line `first` to the content end of
  // line `last` (0-based, first <= last).
  std::uint64_t lines_fingerprint(std::uint32_t first, std::uint32_t last) const {
    return end_prefix[last] - start_prefix[first] * end_power[last] * start_inverse_power[first];
  }
};

// Offsets are 32-bit: a buffer of this many bytes is the largest indexable one.
inline constexpr std::uint64_t MAX_INDEXED_BYTES = 4294967295ULL;
// Scans of larger buffers roll the window hash instead of building tables.
inline constexpr std::size_t MAX_PREFIX_TABLE_BYTES = 33554432;

class LineIndex {
 public:
  // The index of the empty text.
  LineIndex() = default;
  // Fails, with the message to show, for a buffer of 4 GiB or more.
  static Result<LineIndex, std::string> build(std::string_view buffer);

  std::string_view bytes() const { return buffer_; }
  std::uint32_t line_count() const { return static_cast<std::uint32_t>(line_starts_.size()); }
  // First byte of each line, and where its content ends (its LF, or the
  // buffer length for a last line without one).
  const std::vector<std::uint32_t>& line_starts() const { return line_starts_; }
  const std::vector<std::uint32_t>& line_ends() const { return line_ends_; }
  // No CR anywhere and valid UTF-8: every line range is canonical as it is.
  bool canonical_fast() const { return canonical_fast_; }

  // The prefix tables, built on first use and shared by every copy of this
  // index; concurrent first uses build them once.
  const PrefixTables& prefix_tables() const;
  // The tables when some caller has built them already, else nullptr. Single
  // fingerprints use them when present but never build them.
  const PrefixTables* built_prefix_tables() const;

  // rk64 of the raw bytes of lines first..last (1-based, inclusive, within
  // the index), O(1) once the tables exist.
  std::uint64_t raw_lines_fingerprint(std::uint32_t first, std::uint32_t last) const;
  // rk64 of the whole buffer, O(1) once the tables exist.
  std::uint64_t whole_fingerprint() const;

 private:
  struct TableCell {
    std::once_flag once;
    PrefixTables tables;
    std::atomic<bool> ready{false};
  };

  std::string_view buffer_;
  std::vector<std::uint32_t> line_starts_;
  std::vector<std::uint32_t> line_ends_;
  bool canonical_fast_ = false;
  std::shared_ptr<TableCell> tables_ = std::make_shared<TableCell>();
};

// The tables of an index's lines.
PrefixTables prefix_hashes_and_powers(const LineIndex& index);

// The message for a buffer too large to index.
std::string too_large_to_index_message(std::uint64_t size);

// cheap_fingerprint_with_extent through an index: a range touches only its own
// bytes, and costs O(1) once the index's prefix tables exist.
std::uint64_t cheap_fingerprint_indexed(const LineIndex& index, const AnchorExtent& extent);

}  // namespace vrel_core::fingerprint
