#include "cli/commit/content_hash.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/worktree_read.hpp"
#include "types/add_target.hpp"
#include "vrel_core/fingerprint.hpp"

namespace cli::commit {

using types::Error;
namespace lfs = resolver::layers::lfs;

namespace {

constexpr std::uint16_t kGitlinkMode = 0160000;

Result<std::string> content_at_commit(const git::Repository& repo, const std::string& path,
                                      const std::string& commit) {
  auto oid = git::path_blob_at(repo, commit, path);
  if (!oid.ok()) return std::move(oid).error().context(fmt::format("could not read `{}` at commit `{}`", path, commit));
  return git::blob_data(repo, *oid);
}

Result<std::string> content_in_worktree(const git::Repository& repo, const std::string& path) {
  resolver::layers::worktree::FilterProcessMap filters;  // one call's processes, ended on return
  auto normalized = resolver::layers::worktree::read_worktree_normalized(repo, filters, path);
  if (normalized.ok()) return normalized;
  if (!normalized.error().is(types::ErrorKind::FilterFailed)) return normalized;
  return git::read_worktree_bytes(repo, path);
}

// An LFS file's pointer stands for its real content from the local store.
Result<std::string> real_lfs_content(const git::Repository& repo, const std::string& path, std::string bytes) {
  auto filter = types::path_filter_attribute_with_repo(repo, path);
  if (!filter || *filter != "lfs") return bytes;
  lfs::LfsSlot slot;
  auto got = lfs::lfs_read(repo, slot, bytes);
  if (auto* content = std::get_if<lfs::outcome::Content>(&got)) return std::move(content->bytes);
  if (auto* bad = std::get_if<lfs::outcome::Unreadable>(&got)) return Error::io_message(bad->message);
  return Error::io_message(fmt::format("content unavailable for {}: LfsNotFetched", path));
}

}  // namespace

std::uint32_t anchor_line_count(std::string_view content) {
  if (content.empty() || git::utf8_error(content)) return 0;
  auto lf = static_cast<std::uint32_t>(std::count(content.begin(), content.end(), '\n'));
  return content.back() == '\n' ? lf : lf + 1;
}

Result<std::pair<std::string, std::string>> hash_anchor_content(const git::Repository& repo,
                                                                const std::string& path,
                                                                const types::AnchorExtent& extent,
                                                                const std::optional<std::string>& commit,
                                                                const std::vector<git::IndexEntrySnapshot>& entries) {
  // 1. The content.
  std::string content;
  auto gitlink = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.path == path && (e.mode & 0xF000) == kGitlinkMode; });
  if (commit) {
    content = TRY(real_lfs_content(repo, path, TRY(content_at_commit(repo, path, *commit))));
  } else if (gitlink != entries.end()) {
    content = git::to_hex(gitlink->oid);  // a submodule is its recorded commit
  } else {
    content = TRY(real_lfs_content(repo, path, TRY(content_in_worktree(repo, path))));
  }

  // 2. A range must lie within the content's lines.
  if (const auto* range = std::get_if<types::LineRange>(&extent)) {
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
