/*
 * Reads and writes vrel files: anchor lines, a blank line, then the why text. `VrelFile::parse`
 * evens out line ends, refuses conflict markers, splits the two sections and turns each anchor
 * line into a record, and `serialize` writes the same layout back. The `check_*_reads_back`
 * functions are for use before writing: they apply the reader's own rules, and for records the
 * reader's own line parser, to what would be written. A change to the line format therefore has to
 * be made in both `append_display` and `parse_anchor_line`.
 */
#include "vrel_core/vrel_file.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "vrel_core/text.hpp"
#include "vrel_core/utf8.hpp"
#include "vrel_core/validation.hpp"

namespace vrel_core::vrel_file {

namespace {

using text::trim;

// An unsigned 32-bit decimal: an optional "+" then one or more digits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // "+5" reads as 5, while "+" alone, "-5" and " 5" give no value.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after every digit keeps `v` below 2^32 before the next multiplication, so the 64-bit
    // sum cannot wrap however long the input is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

struct Sections {
  std::string_view anchors;
  std::string_view why;
};

// Splits at the first blank line; later blank lines belong to the why text. A text that begins
// with LF has no anchors, and one or two leading LFs are skipped, so "\nwhy" and "\n\nwhy" mean
// the same. The views point into `text`, which must outlive them.
Sections split_sections(std::string_view text) {
  if (text.starts_with('\n')) {
    std::size_t skip = text.starts_with("\n\n") ? 2 : 1;
    return {{}, text.substr(skip)};
  }
  std::size_t blank = text.find("\n\n");
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 2)};
}

// One anchor line, already trimmed and non-empty; the error is the line's message.
Result<AnchorRecord, std::string> parse_anchor_line(std::string_view line) {
  // The last space is the separator, because a path may contain spaces: "my file.rs#L1-L2 x:ab"
  // gives the address "my file.rs#L1-L2" and the hash part "x:ab".
  std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos)
    return fmt::format("malformed anchor line: no space found in `{}`", line);
  std::string_view address = line.substr(0, space);
  std::string_view hash_part = trim(line.substr(space + 1));
  // The first colon separates, so "x:y:z" is algorithm "x" with content hash "y:z".
  std::size_t colon = hash_part.find(':');
  if (colon == std::string_view::npos)
    return fmt::format("malformed hash part `{}`: expected `<algorithm>:<content-hash>`", hash_part);
  std::string_view algorithm = hash_part.substr(0, colon);
  std::string_view content_hash = hash_part.substr(colon + 1);
  if (algorithm.empty()) return fmt::format("empty algorithm in hash part `{}`", hash_part);
  if (content_hash.empty()) return fmt::format("empty content hash in hash part `{}`", hash_part);
  auto parsed = parse_anchor_address(address);
  if (!parsed) return fmt::format("malformed anchor address `{}`: {}", address, parsed.error().message());
  return AnchorRecord{std::move(parsed->path), std::string(algorithm), std::string(content_hash),
                      extent_start(parsed->extent), extent_end(parsed->extent)};
}

// A path shown in a message, with CR and LF spelled out so that the message
// stays on one line.
std::string shown(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out;
}

// Drops empty and "." components: "./a//b/" becomes "a/b", and "." becomes an empty string. ".."
// is copied like any name, so callers must refuse it themselves.
std::string join_canonical_components(std::string_view path) {
  std::string out;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t slash = path.find('/', begin);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view component = path.substr(begin, slash - begin);
    if (!component.empty() && component != ".") {
      if (!out.empty()) out += '/';
      out += component;
    }
    begin = slash + 1;
  }
  return out;
}

bool has_space(std::string_view s) {
  // Trying every byte offset is fine in UTF-8: multi-byte white space starts with a lead byte, so
  // no match can begin inside another character.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (text::leading_space_len(s.substr(i)) > 0) return true;
  return false;
}

}  // namespace

// The anchor line without its line feed, appended to `out`.
static void append_display(std::string& out, const AnchorRecord& r) {
  out += r.path;
  // Both fields 0 means the whole file, written without a range. With just one of them 0 the range
  // is still written, and `parse_anchor_address` then refuses it.
  if (r.start_line != 0 || r.end_line != 0) {
    char buf[32];
    out += "#L";
    // `to_chars` writes no terminating zero, so the end pointer it returns bounds the append.
    out.append(buf, std::to_chars(buf, buf + sizeof buf, r.start_line).ptr);
    out += "-L";
    out.append(buf, std::to_chars(buf, buf + sizeof buf, r.end_line).ptr);
  }
  out += ' ';
  out += r.hash_algorithm;
  out += ':';
  out += r.content_hash;
}

std::string AnchorRecord::display() const {
  std::string out;
  append_display(out, *this);
  return out;
}

bool record_position_less(const AnchorRecord& a, const AnchorRecord& b) {
  // The hash is left out, so records at the same position count as equal, and the stable sort
  // below keeps their order.
  return std::tie(a.path, a.start_line, a.end_line) < std::tie(b.path, b.start_line, b.end_line);
}

void VrelFile::sort_anchors() {
  // Files are written sorted, so most are sorted already.
  if (std::is_sorted(anchors.begin(), anchors.end(), record_position_less)) return;
  std::stable_sort(anchors.begin(), anchors.end(), record_position_less);
}

std::string VrelFile::serialize() const {
  std::string out;
  std::size_t size = why.size() + 2;
  // Besides its three strings a line needs at most 27 bytes: "#L" and "-L" (4), two numbers of up
  // to 10 digits (20), and the space, colon and LF (3).
  for (const auto& r : anchors) size += r.path.size() + r.hash_algorithm.size() + r.content_hash.size() + 28;
  out.reserve(size);
  for (const auto& r : anchors) {
    append_display(out, r);
    out += '\n';
  }
  // The blank line is written even when one section is missing. Without anchors the file starts
  // with LF, which keeps `split_sections` from taking the why text for anchor lines. With both
  // empty the result is an empty string.
  if (!anchors.empty() || !why.empty()) out += '\n';
  if (!why.empty()) {
    out += why;
    out += '\n';
  }
  return out;
}

CoreResult<VrelFile> VrelFile::parse(std::string_view raw) {
  std::string normalised;
  std::string_view text = raw;
  // The copy is made only when there is a CR. `text` may then point into `normalised`, so that
  // string has to live until the records and the why text have been copied out.
  if (raw.find('\r') != std::string_view::npos) {
    normalised = normalise_line_ends(raw);
    text = normalised;
  }
  // Runs before any line is parsed, so a conflicted file is reported as a conflict and not as a
  // malformed anchor line.
  if (has_conflict_markers(text)) return error::Error::vrel_conflict();

  Sections sections = split_sections(text);
  VrelFile file;
  file.anchors.reserve(static_cast<std::size_t>(std::count(sections.anchors.begin(), sections.anchors.end(), '\n')) + 1);
  std::uint32_t number = 0;
  std::optional<error::Error> failure;
  text::for_each_line(sections.anchors, [&](std::string_view line) {
    // Blank lines are counted too. The anchors start at the top of the file, so the number in the
    // message is the line's number in the file.
    ++number;
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) return true;
    auto record = parse_anchor_line(trimmed);
    if (!record) {
      // The callback can only stop the walk, so the error is carried out through `failure`;
      // nothing after the first bad line is parsed.
      failure = error::Error::invalid_vrel_file(fmt::format("line {}: {}", number, record.error()));
      return false;
    }
    file.anchors.push_back(std::move(*record));
    return true;
  });
  if (failure) return std::move(*failure);
  // Trailing white space goes because `serialize` adds the final LF itself; otherwise each read
  // and write would add another. White space at the start is kept.
  file.why = std::string(text::trim_end(sections.why));
  return file;
}

std::string AddressError::message() const {
  switch (kind) {
    case AddressErrorKind::EmptyPath: return "empty file path";
    case AddressErrorKind::HashWithoutL:
      return "`#` without `L` is invalid anchor syntax (e.g. `file.ts#88`)";
    case AddressErrorKind::ExpectedRange: return "expected `<path>#L<start>-L<end>`";
    case AddressErrorKind::InvalidStartLine: return "invalid start line";
    case AddressErrorKind::InvalidEndLine: return "invalid end line";
    case AddressErrorKind::StartLineZero: return "start line must be >= 1";
    case AddressErrorKind::EndBeforeStart: return fmt::format("end line {} < start line {}", end, start);
  }
  return {};
}

// The first "#L" ends the path. Thus "a#88" gives HashWithoutL, "a#L5" ExpectedRange, "a#L0-L3"
// StartLineZero and "a#L5-L3" EndBeforeStart, while "a#L5-L5" is a valid single line. Backslashes
// in the path come back as `/`.
Result<ParsedAddress, AddressError> parse_anchor_address(std::string_view address) {
  using K = AddressErrorKind;
  std::size_t hash_l = address.find("#L");
  if (hash_l == std::string_view::npos) {
    if (address.empty()) return AddressError{K::EmptyPath};
    if (address.find('#') != std::string_view::npos) return AddressError{K::HashWithoutL};
    return ParsedAddress{slashes(address), WholeFile{}};
  }
  if (hash_l == 0) return AddressError{K::EmptyPath};
  std::string_view rest = address.substr(hash_l + 2);
  std::size_t dash_l = rest.find("-L");
  if (dash_l == std::string_view::npos) return AddressError{K::ExpectedRange};
  auto start = parse_u32(rest.substr(0, dash_l));
  if (!start) return AddressError{K::InvalidStartLine};
  auto end = parse_u32(rest.substr(dash_l + 2));
  if (!end) return AddressError{K::InvalidEndLine};
  if (*start == 0) return AddressError{K::StartLineZero};
  // Only this kind carries the two numbers, which its message prints.
  if (*end < *start) return AddressError{K::EndBeforeStart, *start, *end};
  return ParsedAddress{slashes(address.substr(0, hash_l)), LineRange{*start, *end}};
}

std::optional<ParsedAddress> parse_address(std::string_view address) {
  auto r = parse_anchor_address(address);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool is_conflict_marker_line(std::string_view line) {
  if (line.size() < 7) return false;
  if (line.starts_with("<<<<<<<") || line.starts_with(">>>>>>>") || line.starts_with("|||||||")) return true;
  if (!line.starts_with("=======")) return false;
  std::string_view after = line.substr(7);
  // Seven "=" count only when the line ends there or white space follows, so a longer row such as
  // "========" is ordinary text. The other three markers match on their first seven characters
  // alone.
  return after.empty() || text::leading_space_len(after) > 0;
}

bool has_conflict_markers(std::string_view text) {
  bool found = false;
  // The assignment inside the negation is intended: it records the hit and returns false, which
  // ends the walk at the first marker.
  text::for_each_line(text, [&](std::string_view line) { return !(found = is_conflict_marker_line(line)); });
  return found;
}

CoreResult<std::string> canonical_anchor_path(std::string_view path) {
  using error::Error;
  // Vrel files are read as UTF-8 text: any other byte sequence would make the
  // whole file unreadable.
  if (!utf8::is_valid(path)) {
    std::string lossy;
    utf8::append_lossy(lossy, path);
    return Error::invalid_vrel_file(fmt::format("anchor path is not valid UTF-8: `{}`", lossy));
  }
  if (path.find_first_of("\r\n") != std::string_view::npos)
    return Error::invalid_vrel_file(
        fmt::format("anchor path must not contain a line break: `{}`", shown(path)));
  // Reading trims each anchor line, so leading white space would be lost. Trailing white space is
  // protected by the range or hash that follows the path.
  if (text::leading_space_len(path) > 0)
    return Error::invalid_vrel_file(fmt::format("anchor path must not begin with white space: `{}`", path));
  if (auto r = validation::validate_repo_relative_path("anchor path", path); !r) return Err{r.error()};
  std::string canonical = join_canonical_components(path);
  // Paths such as "." or "./" pass the rules above but have no component left to name a file.
  if (canonical.empty())
    return Error::invalid_vrel_file(fmt::format("anchor path must name a file: `{}`", path));
  // The rules hold for the spelling that will be written, too.
  if (auto r = validation::validate_repo_relative_path("anchor path", canonical); !r) return Err{r.error()};
  return canonical;
}

CoreResult<void> check_record_reads_back(const AnchorRecord& record) {
  using error::Error;
  auto canonical = canonical_anchor_path(record.path);
  if (!canonical) return Err{canonical.error()};
  // A path such as "./a" is refused with the spelling "a" suggested, since this function only
  // checks and does not change the record.
  if (*canonical != record.path)
    return Error::invalid_vrel_file(
        fmt::format("anchor path `{}` is not canonical (write `{}`)", record.path, *canonical));
  // White space or a colon here would move the points where the line is split: algorithm "x:y"
  // with hash "z" would read back as "x" and "y:z".
  if (record.hash_algorithm.empty() || record.content_hash.empty() || has_space(record.hash_algorithm) ||
      has_space(record.content_hash) || record.hash_algorithm.find(':') != std::string::npos)
    return Error::invalid_vrel_file(fmt::format("malformed content hash `{}:{}` for anchor path `{}`",
                                                shown(record.hash_algorithm), shown(record.content_hash),
                                                record.path));
  // What is left is the line as a whole (a path that starts like a conflict
  // marker) and the address grammar: a "#" in the path, or only one of the
  // two line fields 0.
  std::string line = record.display();
  if (is_conflict_marker_line(line))
    return Error::invalid_vrel_file(
        fmt::format("anchor line `{}` would read as a Git conflict marker and make the vrel file unreadable", line));
  // Parsing the line and comparing records catches what the tests above let through, for example a
  // backslash in the path, which would come back as `/`.
  auto back = parse_anchor_line(line);
  if (!back || *back != record)
    return Error::invalid_vrel_file(fmt::format("anchor line `{}` would not read back as written", line));
  return {};
}

CoreResult<void> check_why_reads_back(std::string_view why) {
  // Vrel files are read as UTF-8 text; any other bytes make the file unreadable.
  if (!utf8::is_valid(why))
    return error::Error::invalid_vrel_file("why text is not valid UTF-8; it would make the vrel file unreadable");
  // The parser searches the whole text for markers, so one such line in the why text would make
  // the anchors unreadable as well.
  if (has_conflict_markers(why))
    return error::Error::invalid_vrel_file(
        "why text has a line that Git reads as a conflict marker (starting with `<<<<<<<`, `=======`, "
        "`|||||||` or `>>>>>>>`); it would make the vrel file unreadable");
  return {};
}

// Stops at the first record that fails and returns its error; the why text is looked at only once
// every anchor has passed.
CoreResult<void> check_file_reads_back(const VrelFile& file) {
  for (const auto& record : file.anchors)
    if (auto r = check_record_reads_back(record); !r) return r;
  return check_why_reads_back(file.why);
}

}  // namespace vrel_core::vrel_file
