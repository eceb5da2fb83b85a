#pragma once
// The entries of an index file's bytes (versions 2 to 4), read one at a time
// in file order and kept nowhere. A large index holds tens of thousands of
// entries, and a table of them all is megabytes of fresh memory, whose
// first touch costs more than reading the file: a reader that only looks at
// each entry once (the clean-tree check) walks the file instead, and the
// parse that keeps them is made of the same steps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "git/hash.hpp"

namespace git {

// The index stores its numbers big-endian; `cached_stat` below is read with
// this too.
inline std::uint32_t index_be32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

struct IndexEntryView {
  const char* path = nullptr;  // raw bytes, NUL-terminated, kept by the file, the snapshot or the reader
  std::size_t path_len = 0;
  git::RawOid oid{};
  std::uint32_t mode = 0;
  std::uint8_t stage = 0;
  bool intent_to_add = false;
  bool skip_worktree = false;     // sparse checkout: not expected in the work tree
  bool assume_unchanged = false;  // `update-index --assume-unchanged`: Git does not look at the file
  // The 40 bytes of file times and identity Git cached for the entry, in the
  // file's own byte order; null for an index read through libgit2.
  const char* cached_stat = nullptr;
  std::string_view path_view() const { return {path, path_len}; }
};

// A directory whose tree the index still knows (Git's cache-tree): the
// tree object of its staged entries, and how many entries it covers.
struct CachedTree {
  git::RawOid oid{};
  std::size_t entry_count = 0;
};

class IndexEntryReader {
 public:
  // Where a reader stands: the entry's number, its byte offset, and (for
  // version 4, whose paths are stored against the one before) the path
  // before it. Another reader can start there.
  struct Position {
    std::uint32_t entry = 0;
    std::size_t offset = 0;
    std::string previous;
  };
  enum class Step : std::uint8_t { Entry, End, Damaged };

  // A reader at the first entry; none when the bytes are an index of
  // another version, and Damaged (through `damaged`) when they are no index.
  static std::optional<IndexEntryReader> open(std::string_view bytes, bool& damaged);
  // The same bytes, read from `at` on.
  IndexEntryReader at(const Position& at) const;

  std::uint32_t count() const { return count_; }
  std::uint32_t entry() const { return entry_; }  // the next entry's number
  std::uint32_t version() const { return version_; }
  Position position() const { return {entry_, static_cast<std::size_t>(p_ - base_), previous_}; }

  // The next entry into `e`. Its path points into the bytes (versions 2
  // and 3) or into the reader (version 4), until the next call.
  Step next(IndexEntryView& e);

  // After the last entry: the cached trees of the extensions. False when
  // they name a split or sparse index, whose entries are not all in the
  // file. A damaged cached tree is dropped: it only saves work.
  bool read_extensions(std::unordered_map<std::string, CachedTree>& trees) const;

 private:
  IndexEntryReader(const char* base, const char* end, std::uint32_t version, std::uint32_t count)
      : base_(base), end_(end), p_(base + kHeader), version_(version), count_(count) {}
  static constexpr std::size_t kHeader = 12;
  const char* base_;
  const char* end_;  // where the trailer starts
  const char* p_;
  std::uint32_t version_;
  std::uint32_t count_;
  std::uint32_t entry_ = 0;
  std::string previous_;
};

}  // namespace git
