#pragma once
// A read-only reader of the changed-path Bloom filters in Git's commit-graph
// file. It only ever speeds the history walk up: whatever is missing, broken or
// out of range answers "the commit may have changed the path", and the walk then
// diffs that commit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/mapped_file.hpp"
#include "vrel_core/result.hpp"

namespace git {
class Repository;
}

namespace resolver::bloom {

// One chunk of the file: its offset and its length (to the next chunk).
struct Chunk {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A path's two filter hashes, computed once so that probing many commits for
// the same path costs no further hashing.
struct PathHashes {
  std::uint32_t h1 = 0;
  std::uint32_t h2 = 0;
  bool high_byte = false;  // a byte >= 0x80: the filters cannot rule the path out
};
PathHashes hash_path(std::string_view path);

// The keys that tell whether a commit touched a file: the path and each of
// its leading directories, which Git adds to a filter with every path below
// them. A file is ruled out when any one of them is: with filters of a few
// bytes a single key lets one path in twenty through.
struct PathKeys {
  std::vector<PathHashes> keys;  // the path first, then "a/b", "a"
};
PathKeys path_keys(std::string_view path);

// A commit as the graph file records it: its tree and its parents, as
// positions in the same file.
struct GraphCommit {
  std::span<const std::uint8_t, 20> tree;
  std::uint32_t parents[2] = {0, 0};
  std::uint32_t parent_count = 0;  // up to 2 here; more are read with extra_parents
  std::uint32_t edge_start = 0;    // where an octopus merge's further parents start in the edge list
  bool octopus = false;
  std::int64_t time = 0;  // the committer time, seconds
};

// What a graph file must hold to be opened: the filters (for a walk that
// only wants them), or the commits' parents and trees (the filters, when
// present and readable, come with them).
enum class GraphNeeds { Filters, CommitData };

class CommitGraphBloom {
 public:
  // Finds the repository's commit-graph file ("info/commit-graph", else the
  // base layer named first in "info/commit-graphs/commit-graph-chain") and opens it.
  static vrel_core::Result<CommitGraphBloom, std::string> open(const git::Repository& repo,
                                                               GraphNeeds needs = GraphNeeds::Filters);
  // Maps and validates one graph file.
  static vrel_core::Result<CommitGraphBloom, std::string> open_file(const std::string& path,
                                                                    GraphNeeds needs = GraphNeeds::Filters);

  // The commit's index in the file's sorted id list, or none when it is not there.
  std::optional<std::uint32_t> commit_position(std::span<const std::uint8_t, 20> id) const;
  // False only when the commit's filter proves that it did not change `path`
  // (repository-relative, "/"-separated bytes as Git stores them).
  bool maybe_contains(std::uint32_t position, std::string_view path) const;
  bool maybe_contains(std::uint32_t position, const PathHashes& path) const;
  // True when every key may be contained.
  bool maybe_contains(std::uint32_t position, const PathKeys& path) const;

  std::uint32_t num_commits() const { return num_commits_; }
  std::uint32_t num_hashes() const { return num_hashes_; }
  // Whether the file has changed-path filters (without them every path "may"
  // have changed).
  bool has_filters() const { return bdat_.size != 0; }

  // The id of the commit at a position; none past the end.
  std::optional<std::span<const std::uint8_t, 20>> id_at(std::uint32_t position) const;
  // The tree, parents and time of the commit at a position; none when the
  // file has no such record or names a parent it does not hold, so that the
  // caller reads the commit itself.
  std::optional<GraphCommit> commit_at(std::uint32_t position) const;
  // The parents of an octopus merge after its first: appended to `out`;
  // false when the edge list is damaged.
  bool extra_parents(const GraphCommit& commit, std::vector<std::uint32_t>& out) const;

 private:
  CommitGraphBloom() = default;
  std::uint32_t be32_at(std::uint64_t offset) const;

  sys::MappedFile map_;
  Chunk oidf_, oidl_, bidx_, bdat_, cdat_, edge_;
  std::uint32_t hash_len_ = 20;
  std::uint32_t num_hashes_ = 0;
  std::uint32_t num_commits_ = 0;
};

// The filter state of one resolve session.
struct BloomNotOpened {};
struct BloomNoFilters {};
using BloomSlot = std::variant<BloomNotOpened, BloomNoFilters, CommitGraphBloom>;

// Opens the repository's filters for a slot: the reader, or NoFilters (the
// reason is dropped; it is never shown).
BloomSlot open_bloom_slot(const git::Repository& repo);

}  // namespace resolver::bloom
