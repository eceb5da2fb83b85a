#pragma once
// The one reader of anchored content: the bytes an anchor's hash is taken
// over, as Git stores them, with LFS pointers replaced by their objects; and
// the clean side that tells what `git add` would store for a work-tree file.
//
// It holds what one run needs across many files: the long-running filter
// processes (one per driver, started on first use), the LFS store location
// and the filter attribute and driver configuration of each path. Its owner
// makes one per run (an editing command, a resolution pass) and drops it at
// the end, which ends the processes.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/attributes.hpp"
#include "git/convert_in_pieces.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/layers/filter_process.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/worktree_read.hpp"
#include "sys/spill.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers {

// One file version's anchored bytes, or why they cannot be had (an LFS
// object missing from the local store, a filter that failed). Nothing is
// wrong with the repository in that case; the content is just not here.
struct Content {
  std::string bytes;
  std::optional<engine::anchor::UnavailableReason> unavailable;  // when set, `bytes` is empty

  bool available() const { return !unavailable; }
  // The bytes, or "content unavailable for {path}: {reason}".
  Result<std::string> or_error(std::string_view path) &&;
};

class AnchoredContent {
 public:
  AnchoredContent() = default;
  AnchoredContent(AnchoredContent&&) = default;
  AnchoredContent& operator=(AnchoredContent&&) = default;
  AnchoredContent(const AnchoredContent&) = delete;
  AnchoredContent& operator=(const AnchoredContent&) = delete;

  // The work-tree file in the form it is compared in (`read_worktree_normalized`
  // with this reader's filter processes), the real content for an LFS path.
  // A driver that fails is unavailable with FilterFailed{driver}. Errors:
  // those of `read_worktree_normalized` other than FilterFailed.
  Result<Content> in_worktree(const git::Repository& repo, const std::string& path);

  // The path's blob in `commit` (a full id), the real content for an LFS
  // path. Errors: "could not read `{}` at commit `{}`: {}", and the blob read's.
  Result<Content> at_commit(const git::Repository& repo, const std::string& path, const std::string& commit);

  // One stored version of `path` (a blob's bytes): for an LFS path the
  // pointer becomes its object's content; other bytes stay as they are.
  Content real_content(const git::Repository& repo, const std::string& path, std::string bytes);
  // The same handed to `take` in pieces, the object never held whole; the
  // reason where it cannot be had.
  std::optional<engine::anchor::UnavailableReason> scan_real_content(const git::Repository& repo,
                                                                     const std::string& path, std::string_view bytes,
                                                                     const std::function<void(std::string_view)>& take);

  // What `git add` stores for the work-tree bytes of the regular file `path`:
  // the clean side of its `filter` driver (a process driver's clean request
  // or a `filter.<driver>.clean` command; for LFS the canonical pointer of
  // the real bytes), then working-tree-encoding, line endings and ident. A
  // step that fails leaves its input as it was, as Git does for a filter that
  // is not required.
  std::string stored_form(const git::Repository& repo, const std::string& path, std::string raw);

  // What the driver `driver` of `path` answers for the `size` bytes `read`
  // hands over in pieces (a large work-tree file as it is read), spilled to
  // a file as it comes and handed to `take` too: the driver process's
  // `request` ("clean" or "smudge"), or for "clean" its
  // `filter.<driver>.clean` command, with the reply capped as for smaller
  // content. None where the driver cannot answer, or no file can hold the
  // answer.
  std::optional<sys::SpillFile> filtered_in_pieces(const git::Repository& repo, const std::string& driver,
                                                   const std::string& path, std::string_view request,
                                                   std::uint64_t size, const filter_process::ContentReader& read,
                                                   const std::function<void(std::string_view)>& take = {});

  // The path's filter driver, looked up once per path: the `filter`
  // attribute's value where it names "lfs" or a driver the configuration sets
  // up as a filter (`filter_process::DriverConfig::is_filter`), else none, as
  // Git reads and stores the file as it is then.
  const std::optional<std::string>& filter_driver(const git::Repository& repo, const std::string& path);
  // How the configuration sets `driver` up, looked up once per driver.
  const filter_process::DriverConfig& driver_config(const git::Repository& repo, const std::string& driver);
  // The path's filter driver as `filter_driver` finds it, and whether this
  // is the first question about the path in pass `pass` (see `begin_pass`):
  // an owner counts its own first questions without a memo of its own.
  struct PassDriver {
    const std::optional<std::string>& driver;
    bool first_in_pass;
  };
  PassDriver filter_driver_in_pass(const git::Repository& repo, const std::string& path, std::uint32_t pass);
  // A pass number no question was asked in yet.
  std::uint32_t begin_pass() { return ++pass_; }
  void reserve_drivers(std::size_t paths);
  // Starts bringing in the place `driver_entry` will look at for `path`,
  // asked for a path some questions ahead; changes nothing.
  void prefetch_driver(const std::string& path) const;
  bool is_lfs_path(const git::Repository& repo, const std::string& path);
  // Whether Git is known to keep the work-tree bytes of `path` as they are
  // when it stores them and when it writes them back, without asking the
  // library for attributes: core.autocrlf is off (read once) and no rule
  // file reaches the path. False where only lookups could tell, which cost
  // more than reading a small file.
  bool known_to_keep_bytes(const git::Repository& repo, const std::string& path);
  // The same where it takes attribute lookups to tell: no converting
  // attribute is set for the path.
  bool keeps_bytes(const git::Repository& repo, const std::string& path);
  // The same leaving the `filter` attribute out, for a path whose driver
  // (LFS) this reader applies itself.
  bool keeps_bytes_beside_filter(const git::Repository& repo, const std::string& path);
  // What Git's own conversions (working-tree-encoding, line endings,
  // ident) do to the work-tree bytes of `path`, for a path nothing else
  // converts (maybe nothing at all): none where a filter driver or LFS
  // stands between, or where Git refuses the path's rules.
  std::optional<git::ConversionRules> conversion_in_pieces(const git::Repository& repo, const std::string& path);
  // Whether the `binary` attribute is set for `path` (named alone or with
  // the value true); a lookup that fails counts as not binary.
  bool is_binary_path(const git::Repository& repo, const std::string& path);

  // The run's memo of attribute answers, shared with readers beside this one.
  void share_attributes(std::shared_ptr<git::AttributeMemo> memo) { attributes_.share(std::move(memo)); }

  // Hands the per-path lookups (drivers, attributes) to the process's exit:
  // for an owner that exits soon after its pass. Filter processes and the LFS
  // store stay, to be ended by the owner; later lookups are made again.
  void leave_memos_to_exit();

  // The per-run state the layers and the LFS resolution share.
  worktree::FilterProcessMap& filter_processes() { return filters_; }
  lfs::LfsSlot& lfs_slot() { return lfs_; }

 private:
  std::optional<std::string> run_clean(const git::Repository& repo, const std::string& driver,
                                       const std::string& path, const std::string& raw);
  // A path's memo entry, marked with the pass that last asked about it.
  // Entries stay where they are until `leave_memos_to_exit`.
  struct DriverEntry {
    std::optional<std::string> driver;
    std::uint32_t asked_in = 0;
  };
  using DriverSlot = std::pair<const std::string, DriverEntry>;
  DriverSlot& driver_entry(const git::Repository& repo, const std::string& path);

  worktree::FilterProcessMap filters_;
  lfs::LfsSlot lfs_;
  git::AttributeReader attributes_;
  // Each path's driver, in the order first asked (entries never move), found
  // by the path's hash through open addressing over a table a power of two
  // long and at most half full: one place to look, which can be loaded
  // ahead of the question.
  struct DriverRef {
    std::uint32_t hash = 0;   // the low half of the path's hash
    std::uint32_t entry = 0;  // 1 + the entry's place in `drivers_`; 0: free
  };
  std::deque<DriverSlot> drivers_;
  std::vector<DriverRef> driver_table_;
  // The entry asked about last (1 + its place; 0: none): an anchor's steps
  // ask about its path several times in a row. A place, not a pointer, so
  // that a reader moved from never answers with the other's entry.
  std::size_t last_driver_ = 0;
  std::uint32_t pass_ = 0;
  std::map<std::string, filter_process::DriverConfig, std::less<>> driver_configs_;
  std::optional<bool> autocrlf_off_;
};

}  // namespace resolver::layers
