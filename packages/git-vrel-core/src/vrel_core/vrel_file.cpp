#include "vrel_core/vrel_file.hpp"

#include <fmt/format.h>

#include "vrel_core/text.hpp"

namespace vrel_core::vrel_file {

namespace {

using text::trim;

// An unsigned 32-bit decimal: an optional "+" then one or more digits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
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
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

struct Sections {
  std::string_view anchors;
  std::string_view why;
};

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
  std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos)
    return fmt::format("malformed anchor line: no space found in `{}`", line);
  std::string_view address = line.substr(0, space);
  std::string_view hash_part = trim(line.substr(space + 1));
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

}  // namespace

std::string AnchorRecord::display() const {
  if (start_line == 0 && end_line == 0) return fmt::format("{} {}:{}", path, hash_algorithm, content_hash);
  return fmt::format("{}#L{}-L{} {}:{}", path, start_line, end_line, hash_algorithm, content_hash);
}

std::string VrelFile::serialize() const {
  std::string out;
  for (const auto& r : anchors) {
    out += r.display();
    out += '\n';
  }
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
  if (raw.find('\r') != std::string_view::npos) {
    normalised = normalise_line_ends(raw);
    text = normalised;
  }
  if (has_conflict_markers(text)) return error::Error::vrel_conflict();

  Sections sections = split_sections(text);
  VrelFile file;
  std::uint32_t number = 0;
  for (std::string_view line : text::split_lines(sections.anchors)) {
    ++number;
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    auto record = parse_anchor_line(trimmed);
    if (!record) return error::Error::invalid_vrel_file(fmt::format("line {}: {}", number, record.error()));
    file.anchors.push_back(std::move(*record));
  }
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
  if (*end < *start) return AddressError{K::EndBeforeStart, *start, *end};
  return ParsedAddress{slashes(address.substr(0, hash_l)), LineRange{*start, *end}};
}

std::optional<ParsedAddress> parse_address(std::string_view address) {
  auto r = parse_anchor_address(address);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool has_conflict_markers(std::string_view text) {
  for (std::string_view line : text::split_lines(text)) {
    if (line.size() < 7) continue;
    if (line.starts_with("<<<<<<<") || line.starts_with(">>>>>>>") || line.starts_with("|||||||"))
      return true;
    if (line.starts_with("=======")) {
      std::string_view after = line.substr(7);
      if (after.empty() || text::leading_space_len(after) > 0) return true;
    }
  }
  return false;
}

}  // namespace vrel_core::vrel_file
