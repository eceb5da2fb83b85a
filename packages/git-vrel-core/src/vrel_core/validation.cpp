/*
 * Checks names and paths as plain text, without touching the file system. A name is compared with
 * the reserved words as a whole and then cut at each `/`, with every segment checked until one
 * fails. Paths go through a fixed series of tests, and the first that fails decides the message.
 */
#include "vrel_core/validation.hpp"

#include <array>

#include <fmt/format.h>

namespace vrel_core::validation {

namespace {

// The array size is spelled out, so adding a word means raising the 23 as well. Matching is on the
// full name: "pre-commit" is refused but "pre-commit/x" is not.
constexpr std::array<std::string_view, 23> kReservedNames = {
    "add",    "why",    "log",    "move",   "tree",   "push",    "list",    "help",
    "stale",  "fetch",  "hooks",  "remove", "commit", "revert",  "delete",  "doctor",
    "config", "advice", "restore", "rewrite", "history", "pre-commit", "merge-driver",
};

constexpr std::string_view kNameHint =
    "kebab-case segments separated by `/` (e.g. `<slug>`, `<category>/<slug>`, or "
    "`<category>/<subcategory>/<identifier-slug>`); lowercase a-z, 0-9, and `-`; each segment must "
    "start with a letter or digit";

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The whole UTF-8 character starting at `s[i]` (one byte when `s` is not valid there).
std::string_view char_at(std::string_view s, std::size_t i) {
  // The lead byte gives the length, so the message shows a whole "é" (C3 A9) and not half of it;
  // `substr` cuts the length short at the end of `s`.
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return s.substr(i, n);
}

CoreResult<void> validate_segment(std::string_view name, std::string_view segment) {
  if (segment.empty())
    return error::Error::invalid_name(fmt::format("`{}` has an empty segment ({})", name, kNameHint));
  // `front()` needs a non-empty segment, which the test above ensures. This also refuses a leading
  // `-`, which the loop below would let through.
  if (!is_lower_or_digit(segment.front()))
    return error::Error::invalid_name(
        fmt::format("`{}` segment `{}` must start with a-z or 0-9 ({})", name, segment, kNameHint));
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (is_lower_or_digit(segment[i]) || segment[i] == '-') continue;
    return error::Error::invalid_name(fmt::format("`{}` segment `{}` contains invalid character `{}` ({})",
                                                  name, segment, char_at(segment, i), kNameHint));
  }
  return {};
}

// Trailing slashes go first so that "a/.git//" is caught by the suffix test. The slashes in the
// patterns keep ".github/x" and "a.git" acceptable.
bool is_inside_git_dir(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path == ".git" || path.starts_with(".git/") || path.find("/.git/") != std::string_view::npos ||
         path.ends_with("/.git");
}

// Compares whole components, so "a/.." is found while "a/..b" and "..a" are not.
bool has_dot_dot_component(std::string_view path) {
  std::size_t begin = 0;
  while (true) {
    std::size_t slash = path.find('/', begin);
    std::string_view component = path.substr(begin, slash == std::string_view::npos ? path.npos : slash - begin);
    if (component == "..") return true;
    if (slash == std::string_view::npos) return false;
    begin = slash + 1;
  }
}

}  // namespace

CoreResult<void> validate_vrel_name(std::string_view name) {
  for (auto reserved : kReservedNames)
    if (name == reserved) return error::Error::reserved_name(std::string(name));
  return validate_vrel_name_shape(name);
}

CoreResult<void> validate_vrel_name_shape(std::string_view name) {
  if (name.empty()) return error::Error::invalid_name("vrel name must not be empty");
  std::size_t begin = 0;
  while (true) {
    std::size_t slash = name.find('/', begin);
    std::size_t len = slash == std::string_view::npos ? name.npos : slash - begin;
    // After a final `/`, `begin` equals the name's size and `substr` yields an empty segment,
    // which is how "a/" is refused; "/a" fails likewise on its first segment.
    if (auto r = validate_segment(name, name.substr(begin, len)); !r) return r;
    if (slash == std::string_view::npos) return {};
    begin = slash + 1;
  }
}

CoreResult<void> validate_repo_relative_path(std::string_view label, std::string_view path) {
  if (path.empty()) return error::Error::invalid_vrel_file(fmt::format("{} must not be empty", label));
  if (path.starts_with('/'))
    return error::Error::invalid_vrel_file(
        fmt::format("{} must be repo-relative, got absolute path: `{}`", label, path));
  if (has_dot_dot_component(path))
    return error::Error::invalid_vrel_file(fmt::format("{} must not contain `..`: `{}`", label, path));
  if (is_inside_git_dir(path))
    return error::Error::invalid_vrel_file(fmt::format("{} must not be inside `.git`: `{}`", label, path));
  return {};
}

}  // namespace vrel_core::validation
