#include "vrel_core/content_scan.hpp"

#include <algorithm>

#include "vrel_core/fingerprint.hpp"
#include "vrel_core/utf8.hpp"

namespace vrel_core::fingerprint {
namespace {

// A text split into lines whose joined form is canonical: each window of
// lines is a contiguous byte range of `text`.
struct CanonicalLines {
  std::string_view text;
  const std::vector<std::uint32_t>* starts;
  const std::vector<std::uint32_t>* ends;
  std::string owned;  // the decoded text when the raw bytes are not canonical
  std::vector<std::uint32_t> owned_starts, owned_ends;
};

// The canonical text of a non-canonical buffer with its own line table: the
// whole buffer decoded once, then every CR directly before an LF dropped.
// Decoding keeps every LF, so the lines are the index's lines. False when
// the decoded text (each bad byte takes three) outgrows 32-bit offsets.
bool build_canonical_copy(const LineIndex& index, CanonicalLines& out) {
  utf8::append_lossy(out.owned, index.bytes());
  std::string& t = out.owned;
  if (t.size() > MAX_INDEXED_BYTES) return false;
  const std::uint32_t count = index.line_count();
  out.owned_starts.reserve(count);
  out.owned_ends.reserve(count);
  std::size_t w = 0;
  std::uint32_t line_start = 0;
  for (std::size_t r = 0; r < t.size(); ++r) {
    const char c = t[r];
    if (c == '\r' && r + 1 < t.size() && t[r + 1] == '\n') continue;
    if (c == '\n') {
      out.owned_starts.push_back(line_start);
      out.owned_ends.push_back(static_cast<std::uint32_t>(w));
      line_start = static_cast<std::uint32_t>(w + 1);
    }
    t[w++] = c;
  }
  t.resize(w);
  if (line_start < w) {
    out.owned_starts.push_back(line_start);
    out.owned_ends.push_back(static_cast<std::uint32_t>(w));
  }
  out.text = out.owned;
  out.starts = &out.owned_starts;
  out.ends = &out.owned_ends;
  return true;
}

// Calls emit(first line) for every window of `height` lines with fingerprint
// `target`. With prefix tables each window is O(1); without them the window
// hash rolls from one window to the next: appending line L's content and its
// separator, and dropping the first line's bytes, cost O(log n) each.
template <class Emit>
void scan_windows(const CanonicalLines& lines, const PrefixTables* tables, std::uint32_t height,
                  std::uint64_t target, Emit&& emit) {
  const auto& st = *lines.starts;
  const auto& en = *lines.ends;
  const std::uint32_t count = static_cast<std::uint32_t>(st.size());
  if (height == 0 || count < height) return;
  if (tables) {
    for (std::uint32_t i = 0; i + height <= count; ++i)
      if (tables->lines_fingerprint(i, i + height - 1) == target) emit(i + 1);
    return;
  }
  auto hash_of = [&](std::size_t from, std::size_t to) { return rk64(lines.text.substr(from, to - from)); };
  // h = fingerprint of bytes [st[i], en[i + height - 1]).
  std::uint64_t h = hash_of(st[0], en[height - 1]);
  for (std::uint32_t i = 0;; ++i) {
    if (h == target) emit(i + 1);
    if (i + height >= count) return;
    const std::size_t old_from = st[i], new_from = st[i + 1], old_to = en[i + height - 1], new_to = en[i + height];
    // Append the bytes after the window up to the next line's content end.
    h = rk64_extend(h, lines.text.substr(old_to, new_to - old_to));
    // Drop the first line with its LF: h = head * B^(rest) + rest.
    const std::uint64_t head = hash_of(old_from, new_from);
    h -= head * rk64_power(new_to - new_from);
  }
}

void scan_whole_files(std::span<const IndexedText> files, std::uint64_t target, std::vector<Location>& out) {
  for (const auto& f : files) {
    if (f.index->whole_fingerprint() == target) out.push_back({std::string(f.path), 0, 0});
  }
}

void scan_line_windows(const IndexedText& file, std::uint64_t target, std::uint32_t height,
                       std::vector<Location>& out) {
  const LineIndex& index = *file.index;
  if (index.line_count() < height) return;
  CanonicalLines lines;
  const PrefixTables* tables = nullptr;
  if (index.canonical_fast()) {
    lines.text = index.bytes();
    lines.starts = &index.line_starts();
    lines.ends = &index.line_ends();
    if (index.bytes().size() <= MAX_PREFIX_TABLE_BYTES) tables = &index.prefix_tables();
  } else if (!build_canonical_copy(index, lines)) {
    // Window by window from the raw bytes: slow, but only for huge texts
    // full of invalid bytes.
    for (std::uint32_t i = 1; i + height - 1 <= index.line_count(); ++i)
      if (cheap_fingerprint_indexed(index, LineRange{i, i + height - 1}) == target)
        out.push_back({std::string(file.path), i, i + height - 1});
    return;
  }
  scan_windows(lines, tables, height, target, [&](std::uint32_t first) {
    out.push_back({std::string(file.path), first, first + height - 1});
  });
}

void sort_near(std::vector<Location>& hits, std::uint32_t near) {
  auto distance = [near](const Location& l) { return l.start > near ? l.start - near : near - l.start; };
  std::stable_sort(hits.begin(), hits.end(), [&](const Location& a, const Location& b) {
    std::uint32_t da = distance(a), db = distance(b);
    if (da != db) return da < db;
    return a.start < b.start;
  });
}

}  // namespace

std::vector<Location> scan_indexed_rk64(std::span<const IndexedText> files, std::uint64_t target,
                                        const AnchorExtent& extent, std::optional<std::uint32_t> near) {
  std::vector<Location> hits;
  if (is_whole_file(extent)) {
    scan_whole_files(files, target, hits);
    return hits;
  }
  const auto& range = std::get<LineRange>(extent);
  if (range.start == 0 || range.start > range.end) return hits;
  const std::uint32_t height = range.end - range.start + 1;
  for (const auto& f : files) scan_line_windows(f, target, height, hits);
  if (near) sort_near(hits, *near);
  return hits;
}

std::vector<Location> scan_for_content_hash_rk64(std::span<const NamedText> files, std::uint64_t target,
                                                 const AnchorExtent& extent, std::optional<std::uint32_t> near) {
  if (is_whole_file(extent)) {
    // The whole-file rule needs no line table, so no text is too large for it.
    std::vector<Location> hits;
    for (const auto& f : files)
      if (rk64(f.bytes) == target) hits.push_back({std::string(f.path), 0, 0});
    return hits;
  }
  std::vector<LineIndex> indexes;
  std::vector<IndexedText> indexed;
  indexes.reserve(files.size());
  for (const auto& f : files) {
    auto built = LineIndex::build(f.bytes);
    if (!built) continue;
    indexes.push_back(std::move(*built));
  }
  std::size_t k = 0;
  for (const auto& f : files) {
    if (f.bytes.size() > MAX_INDEXED_BYTES) continue;
    indexed.push_back({f.path, &indexes[k++]});
  }
  return scan_indexed_rk64(indexed, target, extent, near);
}

}  // namespace vrel_core::fingerprint
