#pragma once
// Paths looked up in trees by id, one directory at a time and without
// recursion, remembering what each directory held: in a long history most
// commits share the directories along a path, so most lookups read no
// object at all, and a tree's root is read once for every path asked of it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/hash.hpp"
#include "git/object_reader.hpp"

namespace resolver::walker {

class TreePaths {
 public:
  explicit TreePaths(git::ObjectReader reader) : reader_(std::move(reader)) {}

  // A path split for lookups ("a/b/c"), made once and asked of many trees.
  struct Path {
    std::vector<std::string> components;
    std::vector<std::uint32_t> suffixes;  // the id of the rest of the path from each component on
  };
  Path prepare(std::string_view path);

  // The entry at `path` below `tree`: none when a component is missing or
  // one on the way is no directory. Errors: those of reading a tree.
  Result<std::optional<git::RawTreeEntry>> entry(const git::RawOid& tree, const Path& path);

  // Keeps a tree that was among the last few read, for lookups of other
  // paths later (a bounded amount): the commits a walk lists are the ones
  // whose other files are looked up next.
  void keep(const git::RawOid& tree);

  std::uint64_t trees_read() const { return trees_read_; }
  const git::ObjectReader& reader() const { return reader_; }

 private:
  struct IdHash {
    std::size_t operator()(const git::RawOid& id) const { return git::id_hash(id); }
  };
  Result<git::RawTree> read(const git::RawOid& tree);

  struct Key {
    git::RawOid tree;
    std::uint32_t suffix;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return git::id_hash(k.tree) ^ (std::size_t(k.suffix) * 0x9e3779b97f4a7c15u); }
  };

  git::ObjectReader reader_;
  std::unordered_map<std::string, std::uint32_t> suffix_ids_;
  std::unordered_map<Key, std::optional<git::RawTreeEntry>, KeyHash> memo_;
  std::uint64_t trees_read_ = 0;
  std::deque<std::pair<git::RawOid, git::RawTree>> recent_;
  std::unordered_map<git::RawOid, git::RawTree, IdHash> kept_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace resolver::walker
