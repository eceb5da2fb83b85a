#pragma once
// Reading commits and trees straight from the object database, for walks
// that visit each object once: only the links a history walk follows (a
// commit's tree, parents and time; one entry of a tree) are taken out of the
// raw object, as libgit2's own revision walk does, with no parsed object made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"

namespace git {

struct CommitLinks {
  RawOid tree{};
  std::vector<RawOid> parents;  // in the commit's order
  std::int64_t time = 0;        // the committer time, seconds since the epoch
};

struct RawTreeEntry {
  RawOid id{};
  std::uint32_t mode = 0;
  bool operator==(const RawTreeEntry&) const = default;
};

// Whether a tree entry of this mode is a file's content (a regular or
// executable file, or a symbolic link), not a directory or a submodule.
bool is_file_mode(std::uint32_t mode);

// A tree object as read, kept as the object database handed it out.
class RawTree {
 public:
  // The entry called `name`, none when the tree has none. Errors: Git "find
  // tree {}: malformed tree entry" when the tree does not parse up to it.
  Result<std::optional<RawTreeEntry>> entry(std::string_view name) const;
  std::size_t size() const;

 private:
  friend class ObjectReader;
  RawTree(RawOid id, std::shared_ptr<git_odb_object> object) : id_(id), object_(std::move(object)) {}
  RawOid id_;
  std::shared_ptr<git_odb_object> object_;
};

class ObjectReader {
 public:
  // Errors: Git "object database: {}".
  static Result<ObjectReader> open(const Repository& repo);

  // Errors: Git "find commit {}: {}" (the hex id), also for an object that is
  // no commit or whose header does not parse.
  Result<CommitLinks> commit_links(const RawOid& commit) const;
  // The entry called `name` in the tree, none when the tree has none.
  // Errors: Git "find tree {}: {}", also for an object that is no tree or
  // does not parse.
  Result<std::optional<RawTreeEntry>> tree_entry(const RawOid& tree, std::string_view name) const;
  // The tree itself, for more than one lookup. Errors: Git "find tree {}: {}".
  Result<RawTree> tree(const RawOid& tree) const;

 private:
  explicit ObjectReader(OdbPtr odb) : odb_(std::move(odb)) {}
  OdbPtr odb_;
};

// The same readings over an object's bytes (for tests and the fuzzer).
std::optional<CommitLinks> parse_commit_links(std::string_view raw);
// `corrupt` is set when the bytes are not a well-formed tree.
std::optional<RawTreeEntry> find_tree_entry(std::string_view raw, std::string_view name, bool& corrupt);

// While one lives, libgit2 keeps no object it reads in its cache. The cache
// is process-wide: only a pass that runs alone on its thread, and reads each
// object once, pauses it (a cache past its limit evicts on every read).
class ObjectCachePause {
 public:
  ObjectCachePause();
  ~ObjectCachePause();
  ObjectCachePause(const ObjectCachePause&) = delete;
  ObjectCachePause& operator=(const ObjectCachePause&) = delete;
};

}  // namespace git
