#pragma once
// Reading objects: blobs, commits and tree entries, by hex id or revision.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"

namespace git {

struct CommitMeta {
  std::string date;     // "Tue, 4 Mar 2025 09:07:02 +0100"
  std::string summary;  // the first message line, without its CR LF
  bool operator==(const CommitMeta&) const = default;
};

struct TreeEntry {
  std::string oid;  // hex
  std::uint32_t mode = 0;
  bool operator==(const TreeEntry&) const = default;
};

// Handles by id, for callers that go through commits and trees themselves.
// Each failure is Git "{op}: {}" with libgit2's reason.
Result<git_oid> oid_from_hex(const std::string& hex, const std::string& op);
Result<CommitPtr> find_commit(const Repository& repo, const git_oid& id, const std::string& op);
Result<TreePtr> find_tree(const Repository& repo, const git_oid& id, const std::string& op);
Result<TreePtr> commit_tree(const git_commit* commit, const std::string& op);
RawOid tree_id(const git_tree* tree);
// The parents of `commit`, first parent first.
unsigned parent_count(const git_commit* commit);
const git_oid& parent_id(const git_commit* commit, unsigned n);
bool same_oid(const git_oid& a, const git_oid& b);
// Hands `visit` the tree each reference peels to, passing over references
// that cannot be read or peeled. Errors: Git "refs: {}" when there is no
// reference database, "refs all: {}" when its references cannot be listed.
Result<void> for_each_reference_tree(const Repository& repo, const std::function<void(const git_tree*)>& visit);

// The bytes of the blob `oid`; an object of another kind is refused.
Result<std::string> blob_data(const Repository& repo, const std::string& oid);
// The size of the object `oid` from its header, without reading its content.
Result<std::uint64_t> object_size(const Repository& repo, const std::string& oid);
// Hands the bytes of blob `id` to `use` where the library inflated them:
// they are never copied. Errors: those of `blob_data`, and Io with ENOMEM
// "find object `{}`: out of memory" where the content finds no room.
Result<void> with_blob(const Repository& repo, const RawOid& id, const std::function<void(std::string_view)>& use);
// Hands the bytes of blob `id` to `take` in pieces as they are inflated,
// never holding it whole, where the object database can (a loose object).
// Errors: Git "stream object `{}`" where it cannot, or the read fails.
Result<void> read_blob_in_pieces(const Repository& repo, const RawOid& id,
                                 const std::function<void(std::string_view)>& take);
// The blob as UTF-8 text (Parse "object not utf-8: {}").
Result<std::string> read_git_text(const Repository& repo, const std::string& oid);
// Lines start..end (1-based, inclusive, start 0 counting as 1, end clamped),
// each ending with LF.
Result<std::string> extract_blob_lines(const Repository& repo, const std::string& oid, std::uint32_t start,
                                       std::uint32_t end);
// The same selection over a text already in memory.
Result<std::string> select_lines(std::string_view text, std::uint32_t start, std::uint32_t end);

Result<CommitMeta> commit_meta(const Repository& repo, const std::string& commit);
// The author date shown for seconds and an offset from UTC in seconds.
std::string format_author_date(std::int64_t seconds, std::int64_t offset);

// The commit an object id (hex) stands for: an annotated tag is peeled to it.
// Errors: Git "invalid oid `{}`: {}", "find object `{}`: {}", "peel `{}` to commit: {}".
Result<std::string> peel_to_commit(const Repository& repo, const std::string& id);
// The hex id of the commit's tree. Errors: Git "invalid oid `{}`: {}",
// "find commit `{}`: {}".
Result<std::string> commit_tree_id(const Repository& repo, const std::string& commit);

// The hex id at `path` in the commit's tree, whatever its mode; every failure
// is PathNotInTree.
Result<std::string> path_blob_at(const Repository& repo, const std::string& commit, const std::string& path);
// The entry at `path` in the tree of `revision`; none when the revision does
// not resolve or the path is missing.
Result<std::optional<TreeEntry>> tree_entry_at(const Repository& repo, const std::string& revision,
                                               const std::string& path);

// The entries at `paths` in the tree `tree` (hex id), looked up in one
// opened tree; none for a missing path. Errors: the tree cannot be read.
Result<std::vector<std::optional<TreeEntry>>> tree_entries_in(const Repository& repo, const std::string& tree,
                                                              const std::vector<std::string>& paths);

}  // namespace git
