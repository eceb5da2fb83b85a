/*
 * Finds the text an anchor stands for, checks that a line range fits inside it, and fingerprints
 * it. A named commit takes precedence over a submodule's index entry, and that over the work-tree
 * file. The range check and the fingerprint work on the same string, so a range is judged by the
 * stored form of a file, not by its bytes on disk.
 */
#include "cli/commit/content_hash.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "vrel_core/fingerprint.hpp"

namespace cli::commit {

using types::Error;

namespace {


}  // namespace

// A filter that fails leaves the raw bytes to be hashed.
Result<std::string> worktree_content_for_hash(const git::Repository& repo, resolver::layers::AnchoredContent& reader,
                                              const std::string& path) {
  resolver::layers::Content got = TRY(reader.in_worktree(repo, path));
  // Only a failed filter falls back to the raw bytes. Any other reason is left to `or_error`,
  // which is how LFS content that was not fetched becomes an error and its pointer is not hashed.
  if (got.unavailable && std::holds_alternative<resolver::engine::anchor::reason::FilterFailed>(*got.unavailable))
    return git::read_worktree_bytes(repo, path);
  return std::move(got).or_error(path);
}

std::uint32_t anchor_line_count(std::string_view content) {
  // Empty content must leave here, because `back()` below needs at least one byte.
  if (content.empty() || git::utf8_error(content)) return 0;
  auto lf = static_cast<std::uint32_t>(std::count(content.begin(), content.end(), '\n'));
  // "a\nb" has one LF and an unended last line, so 1 + 1 = 2; "a\nb\n" has two LFs and nothing
  // after them, so 2.
  return content.back() == '\n' ? lf : lf + 1;
}

Result<std::pair<std::string, std::string>> hash_anchor_content(const git::Repository& repo,
                                                                resolver::layers::AnchoredContent& reader,
                                                                const std::string& path,
                                                                const types::AnchorExtent& extent,
                                                                const std::optional<std::string>& commit,
                                                                const std::vector<git::IndexEntrySnapshot>& entries) {
  // 1. The content.
  std::string content;
  auto gitlink = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.path == path && git::file_mode::is_gitlink(e.mode); });
  if (commit) {
    content = TRY(TRY(reader.at_commit(repo, path, *commit)).or_error(path));
  } else if (gitlink != entries.end()) {
    // The hex text has no LF and so counts as one line: a range of 1 to 1 passes on a submodule, 1
    // to 2 does not.
    content = git::to_hex(gitlink->oid);  // a submodule is its recorded commit
  } else {
    content = TRY(worktree_content_for_hash(repo, reader, path));
  }

  // 2. A range must lie within the content's lines.
  if (const auto* range = std::get_if<types::LineRange>(&extent)) {
    // Lines count from 1. Once start <= end holds, comparing the end alone with the line count
    // bounds the start too.
    if (range->start == 0 || range->end < range->start) return Error::invalid_anchor(range->start, range->end);
    std::uint32_t lines = anchor_line_count(content);
    if (range->end > lines)
      return Error::io_message(
          fmt::format("invalid anchor: end={} exceeds file line count ({})", range->end, lines));
  }

  // 3-4. The fingerprint.
  std::uint64_t hash = vrel_core::fingerprint::cheap_fingerprint_with_extent(content, extent);
  return std::pair<std::string, std::string>{"rk64", vrel_core::fingerprint::rk64_to_hex(hash)};
}

}  // namespace cli::commit
