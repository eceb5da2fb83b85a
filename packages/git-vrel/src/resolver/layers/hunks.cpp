#include "resolver/layers/hunks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "git/hash.hpp"
#include "git/objects.hpp"
#include "resolver/layers/diff/change_runs.hpp"
#include "resolver/layers/diff/histogram.hpp"
#include "resolver/layers/diff/lines.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "vrel_core/blake3.hpp"

namespace resolver::layers {

std::vector<Hunk> histogram_hunks(std::string_view old_bytes, std::string_view new_bytes) {
  const auto old_lines = diff::split_lines(old_bytes);
  const auto new_lines = diff::split_lines(new_bytes);
  const diff::InternedLines lines = diff::intern_lines(old_lines, new_lines);
  diff::ChangeMarks marks(lines.old_tokens.size(), lines.new_tokens.size());
  diff::histogram_diff(lines, marks);
  return diff::hunks_from_marks(marks);
}

std::vector<Hunk> compute_hunks_from_bytes(std::string_view old_bytes, std::string_view new_bytes) {
  if (std::max(old_bytes.size(), new_bytes.size()) < kLargeContent) return histogram_hunks(old_bytes, new_bytes);
  auto whole = [&](const std::function<void(std::string_view)>& take) {
    take(new_bytes);
    return true;
  };
  return *hunks_to_pieces(old_bytes, new_bytes.size(), whole);
}

namespace {

// Whole blocks of content compared by their digests, where the two versions
// are never held at once.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// The digests of a text's whole blocks, counted from its start and from its end.
struct BlockDigests {
  std::vector<vrel_core::blake3::Digest> from_start, from_end;
};

BlockDigests block_digests(std::string_view bytes) {
  BlockDigests d;
  const std::size_t blocks = bytes.size() / kBlock;
  for (std::size_t k = 0; k < blocks; ++k) {
    d.from_start.push_back(vrel_core::blake3::digest(bytes.substr(k * kBlock, kBlock)));
    d.from_end.push_back(vrel_core::blake3::digest(bytes.substr(bytes.size() - (k + 1) * kBlock, kBlock)));
  }
  return d;
}

// The hunks between two blobs the object database cannot read in pieces (a
// packed object), each held in turn, never both: the whole blocks the new
// one shares with the old one at its start and its end are told by their
// digests, only the new bytes between are kept, and the new version is
// handed over pieced together from those and the old version's blocks.
std::optional<std::vector<Hunk>> hunks_holding_one_at_a_time(const git::Repository& repo, const git::RawOid& old_id,
                                                             const git::RawOid& new_id) {
  BlockDigests theirs;
  std::uint64_t new_size = 0;
  auto summed = git::with_blob(repo, new_id, [&](std::string_view bytes) {
    theirs = block_digests(bytes);
    new_size = bytes.size();
  });
  if (!summed.ok()) return std::nullopt;
  std::size_t start_blocks = 0, end_blocks = 0;
  auto compared = git::with_blob(repo, old_id, [&](std::string_view old_bytes) {
    const std::size_t limit = std::min<std::uint64_t>(old_bytes.size(), new_size) / kBlock;
    auto block = [&](std::size_t at) { return vrel_core::blake3::digest(old_bytes.substr(at, kBlock)); };
    while (start_blocks < limit && block(start_blocks * kBlock) == theirs.from_start[start_blocks]) ++start_blocks;
    while (start_blocks + end_blocks < limit &&
           block(old_bytes.size() - (end_blocks + 1) * kBlock) == theirs.from_end[end_blocks])
      ++end_blocks;
  });
  if (!compared.ok()) return std::nullopt;
  const std::uint64_t from = start_blocks * kBlock;
  const std::uint64_t to = new_size - end_blocks * kBlock;
  std::string middle;
  auto kept =
      git::with_blob(repo, new_id, [&](std::string_view bytes) { middle.assign(bytes.substr(from, to - from)); });
  if (!kept.ok()) return std::nullopt;
  std::optional<std::vector<Hunk>> out;
  auto held = git::with_blob(repo, old_id, [&](std::string_view old_bytes) {
    auto pieced = [&](const std::function<void(std::string_view)>& take) {
      take(old_bytes.substr(0, from));
      take(middle);
      take(old_bytes.substr(old_bytes.size() - end_blocks * kBlock));
      return true;
    };
    out = hunks_to_pieces(old_bytes, new_size, pieced);
  });
  if (!held.ok()) return std::nullopt;
  return out;
}

// The hunks between two blobs of which one is large: the old one held where
// the library inflated it, the new one read in pieces where the object
// database can (a loose object), else each held in turn. None where either
// cannot be read.
std::optional<std::vector<Hunk>> large_blob_hunks(const git::Repository& repo, const git::RawOid& old_id,
                                                  const git::RawOid& new_id, std::uint64_t new_size) {
  std::optional<std::vector<Hunk>> out;
  bool streamed = true;
  auto held = git::with_blob(repo, old_id, [&](std::string_view old_bytes) {
    auto in_pieces = [&](const std::function<void(std::string_view)>& take) {
      streamed = git::read_blob_in_pieces(repo, new_id, take).ok();
      return streamed;
    };
    out = hunks_to_pieces(old_bytes, new_size, in_pieces);
  });
  if (!held.ok()) return std::nullopt;
  if (!out && !streamed) return hunks_holding_one_at_a_time(repo, old_id, new_id);
  return out;
}

}  // namespace

Result<std::vector<Hunk>> blob_hunks(const git::Repository& repo, const std::string& old_blob,
                                     const std::string& new_blob) {
  const auto old_id = git::raw_from_hex(old_blob);
  const auto new_id = git::raw_from_hex(new_blob);
  if (old_id && new_id) {
    const auto old_size = git::object_size(repo, old_blob);
    const auto new_size = git::object_size(repo, new_blob);
    if (old_size.ok() && new_size.ok() && std::max(*old_size, *new_size) >= kLargeContent) {
      if (auto hunks = large_blob_hunks(repo, *old_id, *new_id, *new_size)) return std::move(*hunks);
    }
  }
  // An unreadable blob (bad id, missing object) counts as empty content.
  auto old_bytes = git::blob_data(repo, old_blob);
  auto new_bytes = git::blob_data(repo, new_blob);
  for (const auto* read : {&old_bytes, &new_bytes})
    if (!read->ok() && read->error().os_code() == ENOMEM) return Err{read->error()};
  return compute_hunks_from_bytes(old_bytes.ok() ? std::string_view(*old_bytes) : std::string_view(),
                                  new_bytes.ok() ? std::string_view(*new_bytes) : std::string_view());
}

std::vector<Hunk> compute_blob_hunks(const git::Repository& repo, const std::string& old_blob,
                                     const std::string& new_blob) {
  auto hunks = blob_hunks(repo, old_blob, new_blob);
  return hunks.ok() ? std::move(hunks).value() : std::vector<Hunk>{};
}

// Every hunk is placed against the range as it stands in the old text (the
// hunks' own coordinates); what a hunk does to the range is applied in the new
// text, where the hunk sits `shift` lines (the sum of the earlier hunks'
// length changes) away from its old place.
std::pair<std::int64_t, std::int64_t> carry_range_unclamped(std::span<const Hunk> hunks, std::int64_t start,
                                                            std::int64_t end) {
  const std::int64_t old_s = start;
  const std::int64_t old_e = end;
  std::int64_t s = old_s;
  std::int64_t e = old_e;
  std::int64_t shift = 0;
  for (const Hunk& h : hunks) {
    const std::int64_t os = h.old_start;
    const std::int64_t ol = h.old_len;
    const std::int64_t nl = h.new_len;
    const std::int64_t d = nl - ol;
    if (ol == 0) {
      // New lines after old line `os`: above the range, inside it (it grows),
      // or below it / right after its last line (no effect).
      if (old_s > os) {
        s += d;
        e += d;
      } else if (old_e > os) {
        e += d;
      }
    } else if (os + ol <= old_s) {
      s += d;
      e += d;
    } else if (old_e >= os) {
      // The hunk overlaps the range: the range reaches at least to the
      // hunk's last new line, and starts no later than the hunk.
      const std::int64_t new_os = os + shift;  // the hunk's first line in the new text
      const std::int64_t last_new = nl > 0 ? new_os + nl - 1 : new_os;
      e = std::max(e + d, last_new);
      s = std::max<std::int64_t>(std::min(new_os, s), 1);
    }
    shift += d;
  }
  return {s, e};
}

std::pair<std::uint32_t, std::uint32_t> clamp_carried_range(std::int64_t s, std::int64_t e) {
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  s = std::clamp<std::int64_t>(s, 1, kMax);
  e = std::clamp<std::int64_t>(e, s, kMax);
  return {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)};
}

std::pair<std::uint32_t, std::uint32_t> apply_hunks_to_range(const std::vector<Hunk>& hunks, std::uint32_t start,
                                                            std::uint32_t end) {
  const auto [s, e] = carry_range_unclamped(hunks, start, end);
  return clamp_carried_range(s, e);
}

}  // namespace resolver::layers
