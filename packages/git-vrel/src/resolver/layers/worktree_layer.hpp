#pragma once
// The work-tree layer: how tracked files in the work tree differ from their
// staged versions. Our own comparison of the index with the work tree; a
// missing file that reappears with its exact staged content under another
// tracked path is paired as a rename.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/convert_in_pieces.hpp"
#include "git/hash.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "resolver/layers/layer_diffs.hpp"
#include "sys/spill.hpp"
#include "types/error.hpp"

namespace resolver::layers {

// One changed tracked file before conversion: a modification carries the
// work-tree bytes and their blob id, a deletion neither. The bytes are the
// stored form, except for an LFS file, whose real content they are (its
// hunks are taken over the real content on both sides).
//
// A large file (`kLargeContent`) that Git stores as it is, or for LFS as the
// pointer of its bytes, carries no bytes: `unread` is its own path, read
// again in pieces for its hunks; so does one only Git's own conversions
// change, read through its measured `conversion`. One its filter driver
// changes carries the driver's answer `spilled` to a file instead.
struct WorktreeChange {
  std::string path;
  std::optional<std::string> bytes;
  git::RawOid index_id{};
  std::optional<git::RawOid> new_id;
  bool lfs = false;
  std::optional<std::string> unread;
  std::optional<git::MeasuredConversion> conversion;
  std::optional<sys::SpillFile> spilled;
  bool out_of_memory = false;  // its content found no room in memory: its hunks are unknown
};

// Tracked files the work-tree probe reads on one thread before it takes more.
inline constexpr std::size_t kProbeFilesPerThread = 4096;

// The index (built from HEAD when there is no index file) against the work
// tree, over every stage-0 file and symbolic link, or only over `paths` when
// given. A file is compared in the form `git add` would store (the clean
// side of its filter driver, for LFS the pointer of its real bytes, then
// Git's own conversions), read through the run's `content` reader;
// `files_per_thread` sets when the probe spreads over threads (tests set it
// low). Errors: Git "load index: {}", "bare repositories are not supported",
// "read `{}`: {}", "hash-object: {}".
Result<std::vector<DiffEntry>> collect_index_worktree_changes(const git::Repository& repo, AnchoredContent& content,
                                                              bool pairing, const std::set<std::string>* paths,
                                                              std::size_t files_per_thread = kProbeFilesPerThread);

// A modification gets the hunks from the staged blob to its bytes (for an
// LFS file from the staged object's content).
DiffEntry worktree_change_to_entry(const git::Repository& repo, AnchoredContent& content, WorktreeChange change);

// Loads what converting changed files needs first: libgit2 reads the whole
// index for attribute rules, tens of milliseconds on a large index. A run
// calls this while the status probe runs, so the two overlap.
Result<void> preload_conversion_rules(const git::Repository& repo);

Result<LayerDiffs> read_worktree_layer(const git::Repository& repo, AnchoredContent& content,
                                       std::vector<std::string>& warnings);
// Only `paths`; an empty set is an empty layer without touching the repository.
Result<LayerDiffs> read_worktree_layer_for_paths(const git::Repository& repo, AnchoredContent& content,
                                                 const std::set<std::string>& paths,
                                                 std::vector<std::string>& warnings);
// The same with a reader of its own for this one read: the filter processes
// it starts end with it. A pass that also reads anchored content passes its
// own reader instead, so that each driver starts once.
Result<LayerDiffs> read_worktree_layer(const git::Repository& repo, std::vector<std::string>& warnings);
Result<LayerDiffs> read_worktree_layer_for_paths(const git::Repository& repo, const std::set<std::string>& paths,
                                                 std::vector<std::string>& warnings);

}  // namespace resolver::layers
