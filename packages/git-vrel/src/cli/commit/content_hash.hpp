#pragma once
// The content hash an anchor line records: "rk64" and 16 hex digits of the
// fingerprint of the anchored text. The text comes from the commit's blob
// when a commit is named, from the index for a submodule, else from the
// work-tree file in the form Git would store it. An LFS file is hashed over
// its real content, never its pointer.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/index.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"

namespace git {
class Repository;
}

namespace cli::commit {

// ("rk64", hex). `content` is the command's one reader: its filter processes
// serve every anchor of the command. Errors: "could not read `{}` at commit
// `{}`: {}", the read errors of the content, "content unavailable for {}:
// LfsNotFetched", "invalid anchor: start={} end={}" and "invalid anchor:
// end={} exceeds file line count ({})".
Result<std::pair<std::string, std::string>> hash_anchor_content(const git::Repository& repo,
                                                                resolver::layers::AnchoredContent& content,
                                                                const std::string& path,
                                                                const types::AnchorExtent& extent,
                                                                const std::optional<std::string>& commit,
                                                                const std::vector<git::IndexEntrySnapshot>& entries);

// The work-tree file's content as `hash_anchor_content` hashes it: in the form
// Git would store it, through its process driver, the real content of an LFS
// file; the raw bytes when its filter fails. Errors: the read's, "content
// unavailable for {}: LfsNotFetched".
Result<std::string> worktree_content_for_hash(const git::Repository& repo, resolver::layers::AnchoredContent& content,
                                              const std::string& path);

// The number of lines `hash_anchor_content` checks a range against: pieces
// after splitting at each LF (a last piece without one counts), 0 for
// content that is not UTF-8.
std::uint32_t anchor_line_count(std::string_view content);

}  // namespace cli::commit
