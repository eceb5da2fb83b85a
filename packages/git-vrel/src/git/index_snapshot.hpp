#pragma once
// The index parsed straight from the index file, for the readers that look
// at every entry (the change layers, the editing commands, rule lookups).
// libgit2 spends tens of milliseconds on a large index (it hashes the whole
// file and builds lookup maps), longer than the `git status` the layers sit
// beside; the layers only need each entry's path, id, mode, stage and
// intent-to-add flag, in index order. Index files this reader does not know
// (other versions, split or sparse indexes) are read through libgit2, and so
// is the index built from HEAD's tree when there is no index file (empty
// when HEAD is unborn).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/hash.hpp"
#include "git/index_entries.hpp"
#include "sys/mapped_file.hpp"
#include "types/error.hpp"

namespace git {

class Repository;

class IndexSnapshot {
 public:
  // Errors: Git "load index: {}", "load index: out of memory reading `{}`"
  // where the entries find no room in memory.
  static Result<IndexSnapshot> read(const git::Repository& repo);
  // The index as it is now, parsed once while the index file stays the
  // same (Git replaces the file on every write): every reader of a command,
  // on any of its handles, shares one parse of a large index.
  static Result<std::shared_ptr<const IndexSnapshot>> current(const git::Repository& repo);
  // Parses index file contents; none when the format is one to leave to
  // libgit2. Errors: Git "load index: {}" for a damaged file.
  static Result<std::optional<IndexSnapshot>> parse(std::string bytes);
  static Result<std::optional<IndexSnapshot>> parse(sys::MappedFile file);

  const std::vector<IndexEntryView>& entries() const { return entries_; }
  // When the index file was last written (nanoseconds since the epoch), as
  // the file read said; 0 when it was not read from a file.
  std::int64_t written_ns() const { return written_ns_; }
  // The still-valid cached tree of directory `dir` ("a/b", "" for the root).
  const CachedTree* cached_tree(const std::string& dir) const;

 private:
  static Result<IndexSnapshot> read_unguarded(const git::Repository& repo);
  static Result<std::optional<IndexSnapshot>> parse_kept(IndexSnapshot snap, std::string_view bytes);
  // The file, in memory or mapped; v2 and v3 paths point into it.
  std::unique_ptr<std::string> bytes_;
  sys::MappedFile mapped_;
  std::deque<std::string> own_paths_;  // paths rebuilt or copied
  std::vector<IndexEntryView> entries_;
  std::unordered_map<std::string, CachedTree> cached_trees_;
  std::int64_t written_ns_ = 0;
};

// Git "load index: out of memory reading `{index file}`".
types::Error index_out_of_memory(const Repository& repo);

// HEAD's tree at the directory `path` (not the top level), told from the
// index's cached trees without reading HEAD's trees: where the handle holds
// a parse of the index file as it is now and the cached tree of its top
// level is HEAD's tree, each cached tree below is HEAD's tree of that
// directory (the ids of trees name their whole content). None otherwise,
// or when the index has no cached tree of `path`.
std::optional<git::RawOid> head_subtree_from_index(const Repository& repo, std::string_view path);

// Which index file is there: its inode, size and modification time; empty
// when there is none.
std::string index_file_stamp(const Repository& repo);

// Per repository handle (Repository::index_cache).
struct IndexCache {
  std::string stamp;  // of the file `snapshot` was parsed from
  std::shared_ptr<const IndexSnapshot> snapshot;
  std::optional<std::string> rules_stamp;  // of the file the handle's rule index was built from
  // The directories holding a `.gitattributes` entry, and the parse they
  // were found in: found once per parse, not once per attribute reader.
  std::shared_ptr<const IndexSnapshot> rule_dirs_of;
  std::unordered_set<std::string> rule_dirs;
};

}  // namespace git
