#pragma once
// How the engine cuts a text into lines and compares them with an anchor's
// recorded content hash. Lines are split after each LF; the LF and one CR
// before it are not part of a line, and a final LF starts no empty line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/hash.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"
#include "vrel_core/line_index.hpp"

namespace resolver::engine::anchor {

using vrel_core::fingerprint::LineIndex;
using Lines = std::vector<std::string_view>;

// Every line of `text`.
Lines split_lines(std::string_view text);
// Lines max(start, 1) through min(end, n) of `lines` (1-based, inclusive);
// empty when that range is.
Lines slice(const Lines& lines, std::uint32_t start, std::uint32_t end);
// The same slice taken through a line table, without splitting the whole text.
Lines slice(const LineIndex& index, std::uint32_t start, std::uint32_t end);

// Whether the text has line `start` and the fingerprint of lines start..end,
// written "rk64:<16 hex>", is exactly `content_hash`. A range past the end of
// a text holds nothing, whatever hash it records.
bool matches_anchor(std::string_view text, std::uint32_t start, std::uint32_t end, std::string_view content_hash);
bool matches_anchor(const LineIndex& index, std::uint32_t start, std::uint32_t end, std::string_view content_hash);
// Whether the lines joined by LF (no final LF) have the whole-content
// fingerprint `content_hash`; never for no lines (a range past the end).
bool matches_anchor_as_whole(const Lines& lines, std::string_view content_hash);
// Whether the bytes' whole-content fingerprint is `content_hash`.
bool matches_whole(std::string_view bytes, std::string_view content_hash);
// The same for a fingerprint taken over content read in pieces.
bool fingerprint_is(std::uint64_t fingerprint, std::string_view content_hash);
// Whether one version of a file holds the recorded text at `extent`: a whole
// file is hashed over its bytes, a range over lines of its text (invalid
// UTF-8 replaced).
bool matches_extent(std::string_view bytes, const types::AnchorExtent& extent, std::string_view content_hash);

// Equal length and equal lines: byte for byte, or with every Unicode white
// space character removed from both sides when `ignore_whitespace`.
bool lines_equal(const Lines& a, const Lines& b, bool ignore_whitespace);

// The raw id of 40 hex digits; Git "invalid oid `{}`: {}" otherwise.
Result<git::RawOid> oid_from_hex(std::string_view hex);
// `hex` when it parses as an object id, else none.
std::optional<std::string> parsed_blob(const std::optional<std::string>& hex);

}  // namespace resolver::engine::anchor
