#include "resolver/engine/anchor/lines.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "git/text.hpp"
#include "vrel_core/fingerprint.hpp"
#include "vrel_core/text.hpp"

namespace resolver::engine::anchor {

namespace fp = vrel_core::fingerprint;

namespace {

// Whether `content_hash` is `value` written "rk64:<16 lowercase hex digits>".
// Compared in place: every anchor is matched several times, and building the
// written form would allocate each time.
bool written_as(std::uint64_t value, std::string_view content_hash) {
  static constexpr std::string_view kPrefix = "rk64:";
  static constexpr char kDigits[] = "0123456789abcdef";
  if (content_hash.size() != kPrefix.size() + 16 || !content_hash.starts_with(kPrefix)) return false;
  for (std::size_t i = content_hash.size(); i-- > kPrefix.size(); value >>= 4)
    if (content_hash[i] != kDigits[value & 0xF]) return false;
  return true;
}

// The line with every white space character taken out.
std::string without_space(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  while (!line.empty()) {
    if (std::size_t n = vrel_core::text::leading_space_len(line)) {
      line.remove_prefix(n);
      continue;
    }
    out.push_back(line.front());
    line.remove_prefix(1);
  }
  return out;
}

// Whether `text` has a line numbered `line` (1-based).
bool reaches_line(std::string_view text, std::uint32_t line) {
  std::size_t at = 0;
  for (std::uint32_t k = 1; k < line; ++k) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return at < text.size();
}

}  // namespace

Lines split_lines(std::string_view text) { return vrel_core::text::split_lines(text); }

Lines slice(const Lines& lines, std::uint32_t start, std::uint32_t end) {
  const std::size_t first = start == 0 ? 0 : start - 1;
  const std::size_t stop = std::min<std::size_t>(end, lines.size());
  if (first >= stop) return {};
  return Lines(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(stop));
}

Lines slice(const LineIndex& index, std::uint32_t start, std::uint32_t end) {
  const std::size_t first = start == 0 ? 0 : start - 1;
  const std::size_t stop = std::min<std::size_t>(end, index.line_count());
  Lines out;
  if (first >= stop) return out;
  const std::string_view bytes = index.bytes();
  out.reserve(stop - first);
  for (std::size_t i = first; i < stop; ++i) {
    std::size_t from = index.line_starts()[i], to = index.line_ends()[i];
    // A CR belongs to the line end only where an LF follows it.
    if (to < bytes.size() && to > from && bytes[to - 1] == '\r') --to;
    out.push_back(bytes.substr(from, to - from));
  }
  return out;
}

// A range that starts past the end of a text fingerprints as the empty text
// does, yet the text holds nothing there: only a range of lines it has can
// match. Only the empty text's hash needs the lines counted.
bool matches_anchor(std::string_view text, std::uint32_t start, std::uint32_t end, std::string_view content_hash) {
  const std::uint64_t h = fp::cheap_fingerprint_with_extent(text, vrel_core::LineRange{start, end});
  return written_as(h, content_hash) && (h != 0 || reaches_line(text, start));
}

bool matches_anchor(const LineIndex& index, std::uint32_t start, std::uint32_t end, std::string_view content_hash) {
  const std::uint64_t h = fp::cheap_fingerprint_indexed(index, vrel_core::LineRange{start, end});
  return written_as(h, content_hash) && (h != 0 || (start >= 1 && index.line_count() >= start));
}

bool matches_anchor_as_whole(const Lines& lines, std::string_view content_hash) {
  if (lines.empty()) return false;  // no line of the range is there
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) h = fp::rk64_extend(h, "\n");
    h = fp::rk64_extend(h, lines[i]);
  }
  return written_as(h, content_hash);
}

bool matches_whole(std::string_view bytes, std::string_view content_hash) {
  return written_as(fp::rk64(bytes), content_hash);
}

bool fingerprint_is(std::uint64_t fingerprint, std::string_view content_hash) {
  return written_as(fingerprint, content_hash);
}

bool matches_extent(std::string_view bytes, const types::AnchorExtent& extent, std::string_view content_hash) {
  if (vrel_core::is_whole_file(extent)) return matches_whole(bytes, content_hash);
  return matches_anchor(git::utf8_lossy(bytes), vrel_core::extent_start(extent), vrel_core::extent_end(extent),
                        content_hash);
}

bool lines_equal(const Lines& a, const Lines& b, bool ignore_whitespace) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!ignore_whitespace || without_space(a[i]) != without_space(b[i])) return false;
  }
  return true;
}

Result<git::RawOid> oid_from_hex(std::string_view hex) {
  if (hex.size() != 40) return types::Error::git(fmt::format("invalid oid `{}`: expected 40 hex digits", hex));
  if (auto raw = git::raw_from_hex(hex)) return *raw;
  return types::Error::git(fmt::format("invalid oid `{}`: not a hex digit", hex));
}

std::optional<std::string> parsed_blob(const std::optional<std::string>& hex) {
  // What oid_from_hex accepts, without making an error for it.
  if (!hex || !git::raw_from_hex(*hex)) return std::nullopt;
  return hex;
}

}  // namespace resolver::engine::anchor
