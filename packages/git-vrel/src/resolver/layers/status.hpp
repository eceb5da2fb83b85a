#pragma once
// Three cheap probes that tell a run how much of the index and work-tree
// layers it has to read: the `git status` probe, the index checksum and the
// conflicted paths.

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "git/stat_clean.hpp"
#include "process/child.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers {

// What `git status --porcelain=v1 -z -uno` says about the layers. When
// `unreliable` is set the other fields must not be trusted.
struct LayerStatus {
  std::set<std::string> worktree_dirty;
  bool index_dirty = false;
  bool conflict = false;
  bool unreliable = false;
  // Every record was read in full and `unreliable` comes only from rename or
  // copy records. A move in the work-tree column names its origin, which the
  // work tree changed, in `worktree_dirty` too; the fields then say where
  // the layers differ as they do for any other output.
  bool only_moves = false;
  bool operator==(const LayerStatus&) const = default;
};

using IndexChecksum = std::array<std::uint8_t, 20>;

// Runs `git status` in the work-tree root and reduces its output.
Result<LayerStatus> read_layer_status(const git::Repository& repo);

// The same probe in two steps: `git status` scans the work tree in its own
// process, so a caller can load the index meanwhile and wait afterwards.
// Where the index alone shows what Git would report (its cached file times
// all still hold, or only sizes changed), no process is started: that is
// looked at on a thread of its own, which starts `git status` only where
// it cannot tell.
class StatusProbe {
 public:
  // Errors: Git "bare repositories are not supported"; Io when git cannot start.
  static Result<StatusProbe> start(const git::Repository& repo);
  // Reads the output to its end and reaps the child. Errors: Io when it
  // cannot be read or times out; Git "git status failed" for a failed exit.
  // Without an index file Git compares the work tree with no entries at all
  // (and lists every HEAD file as deleted), so the answer is unreliable:
  // this program reads the index built from HEAD's tree instead.
  Result<LayerStatus> wait();
  // Whether the answer is known or git has begun to give it: `wait` would
  // not wait long.
  bool answering();
  // Whether the index check is still looking at the files (when it cannot
  // tell, it starts `git status` and ends as the files it is looking at
  // are done): its answer comes soon, and with it what it found.
  bool checking() { return !answering() && starting_.valid(); }
  // Once `wait` has answered from the index check, every tracked file as
  // the check found it; none where Git was asked.
  std::shared_ptr<const git::StatCleanCheck::LookedAt> looked_at() const { return looked_; }

  StatusProbe(StatusProbe&&) = default;
  StatusProbe& operator=(StatusProbe&&) = default;
  // A probe nobody waited for (its pass failed first) is ended at once: a
  // child with more output than the pipe holds would not exit by itself.
  ~StatusProbe();

 private:
  // What the thread beside the caller started: `git status`, or nothing
  // where the index check gave the answer (with files left to read, or
  // none).
  using Started = std::variant<process::Child, git::StatCleanCheck::Told>;
  StatusProbe() = default;
  // Takes over what the thread beside the caller started, once it has.
  Result<void> settle();
  // The answer of the index check in `told_`, where the files it leaves to
  // read tell it; false where only Git can.
  bool take_told();
  std::future<Result<Started>> starting_;
  std::optional<process::Child> child_;
  std::optional<types::Error> failed_;  // `git status` could not start
  bool index_missing_ = false;
  std::optional<LayerStatus> known_;               // the answer, told without a child
  std::optional<git::StatCleanCheck::Told> told_;  // the index check's, with files to read
  std::shared_ptr<const git::StatCleanCheck::LookedAt> looked_;
  const git::Repository* repo_ = nullptr;          // the caller's, which outlives the probe
  process::Command cmd_;
};

// Reduces the NUL-separated porcelain-v1 records; never fails: anything it
// cannot read sets `unreliable`.
LayerStatus parse_status_output(std::string_view out);

// The last 20 bytes of the index file: they change whenever Git rewrites it.
Result<IndexChecksum> read_index_trailer(const git::Repository& repo);
// The trailer of the given index file contents.
Result<IndexChecksum> index_trailer_of(std::string_view index_file);

// Paths with an unmerged (stage 1, 2 or 3) index entry, each once.
Result<std::set<std::string>> read_conflicted_paths(const git::Repository& repo);

}  // namespace resolver::layers
