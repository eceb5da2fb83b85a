#pragma once
// Finding and reading vrel files of one repository and one vrel root: the
// effective file of a name, the work-tree and HEAD versions, and the names
// that exist. Built on the spot; it borrows the repository and caches nothing.

#include <time.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"
#include "sys/fd.hpp"
#include "types/error.hpp"
#include "vrel_core/vrel_file.hpp"

namespace vrel_file_reader {

using vrel_core::vrel_file::VrelFile;

// A name or path from the storage as messages quote it: every byte that is
// not printable UTF-8 escaped, so that a message never carries a raw line end
// or an escape sequence.
std::string escaped_for_message(std::string_view text);

// Why a name the storage lists (a file name, an index or HEAD entry) is no
// vrel's: not UTF-8 (InvalidName), reserved (ReservedName) or not of the name
// shape (InvalidName); none for a vrel name. Names in the message are escaped.
std::optional<types::Error> unusable_name(std::string_view name);

// A file or directory name that listings pass over: dot names (attributes,
// lock and temporary files, dot-directories) and `why --edit` buffers.
bool is_skipped_component(std::string_view name);

// What the storage leaves beside vrel files under hidden names: the file a
// nested rename sets aside while its path becomes a directory
// (".{file}.moving", ".{file}.mv" where the name is too long for that, or
// ".{file}.moving-{suffix}" of earlier versions), and
// lock and temporary files, which a writer that died leaves behind. Only the
// names this program's writers make count: a vrel file's lock (".{file}.lock"
// for a name a vrel file can have) and a temporary file (sys::is_temp_name);
// any other hidden file is a person's, never touched.
enum class HiddenEntry { Other, SetAside, LockOrTemporary };
HiddenEntry classify_hidden(std::string_view entry_name);
// Whether an entry name is that of a vrel file's lock file.
bool is_lock_name(std::string_view entry_name);
// The set-aside name of the vrel file `file` (a file name, no directory).
std::string set_aside_name(std::string_view file);
// The vrel file name a set-aside entry belongs to.
std::optional<std::string> set_aside_owner(std::string_view entry_name);

// One walk of a directory of vrel files (never following a symbolic link,
// and without recursion, so any depth is walked): the vrel files and the
// directories below it, and the hidden entries of the storage. All paths are
// relative to the walked directory, directories listed before what they hold.
struct StorageWalk {
  std::vector<std::string> names;
  std::vector<std::string> dirs;
  std::vector<std::string> set_aside;
  std::vector<std::string> abandonable;
  // The file system's clock when the walk began: a leftover changed since
  // then may be a live writer's that has not locked it yet.
  timespec began{};
  bool has_leftovers() const { return !set_aside.empty() || !abandonable.empty(); }
};
// A missing directory, or one that is a symbolic link, is an empty walk.
// Without `clock` the walk leaves `began` unset (telling the clock creates
// a file).
Result<StorageWalk> walk_storage(const std::string& dir, bool clock = true);

// What reads of vrel files ask of the index, from one load of it: the entries
// under the vrel root (the names it lists, the unmerged paths, the paths it
// holds). A batch of reads and the listing of names share one, so a run reads
// the index once, however many vrels it reads.
class RootIndex {
 public:
  static RootIndex load(const git::Repository& repo, std::string_view root);

  // Whether the repository-relative path has unmerged entries; false when the
  // index could not be loaded (the conflict test is then skipped).
  bool is_conflicted(std::string_view path) const { return conflicted_.contains(path); }
  // Whether the path has a merged entry; the load's failure, Git "load index: {}".
  Result<bool> has_merged_entry(std::string_view path) const;
  bool failed() const { return error_.has_value(); }
  // Whether the index may hold an entry at the path, in any stage: true when
  // the index could not be loaded, so that nothing Git may track is removed.
  bool may_track(std::string_view path) const {
    return failed() || merged_.contains(path) || conflicted_.contains(path);
  }
  // The names listed under the root, the skip rule applied; none when the
  // index could not be loaded.
  const std::vector<std::string>& names() const { return names_; }

 private:
  // Asked with views: a batch's thousands of lookups copy no path.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

  std::optional<types::Error> error_;
  PathSet conflicted_, merged_;
  std::vector<std::string> names_;
};

// The work tree and the root's directory in it, found once for a batch of
// reads of work-tree files: each read then looks up only the vrel's own name
// below the directory, not its whole path from the file system's root. The
// directory is held only when it was reached without meeting a symbolic link;
// otherwise (a link on the way, no directory) every read takes the whole path,
// as a single read does. Shared by the threads of a batch; it only reads.
class OpenStorage {
 public:
  static OpenStorage open(const git::Repository& repo, std::string_view root);

 private:
  friend class VrelFileReader;
  std::optional<std::string> work_;  // none without a work tree
  sys::Fd dir_;
};

class VrelFileReader {
 public:
  VrelFileReader(const git::Repository& repo, std::string_view root) : repo_(repo), root_(root) {}
  // A reader that asks `index`, loaded once for a whole batch of reads,
  // instead of loading the index for every read and listing.
  VrelFileReader(const git::Repository& repo, std::string_view root, const RootIndex& index)
      : repo_(repo), root_(root), index_(&index) {}
  // A reader that also reads work-tree files through `storage`, opened once
  // for the batch on the same repository and root.
  VrelFileReader(const git::Repository& repo, std::string_view root, const RootIndex& index,
                 const OpenStorage& storage)
      : repo_(repo), root_(root), index_(&index), storage_(&storage) {}

  // The version commands act on: the work-tree file. A vrel with unmerged
  // index entries is VrelConflict; a deleted work-tree file is absent even
  // when the index or HEAD still hold it. With `blob_id`, a file read
  // leaves there the blob id of the bytes it was parsed from.
  Result<std::optional<VrelFile>> read_effective(std::string_view name, git::RawOid* blob_id = nullptr) const;
  // The work-tree file. Only a missing file is absent; a file that is a
  // symbolic link, or lies beyond one, is refused, never followed.
  Result<std::optional<VrelFile>> read_worktree(std::string_view name) const;
  // The file as committed in HEAD; absent without one (an unborn HEAD too).
  Result<std::optional<VrelFile>> read_head(std::string_view name) const;
  // Every vrel file committed in HEAD, in name order, from one walk of the
  // root's tree (a lookup per name would read a large tree again each time).
  Result<std::vector<std::pair<std::string, VrelFile>>> read_head_all() const;
  // The same in two steps, for a caller that holds some of the files
  // already: the committed vrel files as (name, blob id in hex), in name
  // order, and the reading of such a list (any part of it, in its order;
  // the first failure in that order is the answer).
  using CommittedBlobs = std::vector<std::pair<std::string, std::string>>;
  CommittedBlobs committed_vrel_blobs() const;
  Result<std::vector<std::pair<std::string, VrelFile>>> read_head_blobs(const CommittedBlobs& files) const;

  // Names in the work tree, HEAD and the index, sorted by byte value, once each.
  // When `leftovers` is given it receives the hidden entries of the storage
  // that the walk of the work tree met.
  Result<std::vector<std::string>> list_vrel_names(StorageWalk* leftovers = nullptr) const;
  // The names whose effective read may find a vrel or fail, in the same
  // order: those of the work tree and the index. A name that only HEAD holds
  // was deleted and reads as absent, so HEAD's tree is walked only when the
  // index could not be loaded (each such read then fails as it does).
  Result<std::vector<std::string>> effective_vrel_names(StorageWalk* leftovers = nullptr) const;
  // The same from a walk of `storage_dir()` already made (or its failure).
  Result<std::vector<std::string>> effective_vrel_names(Result<StorageWalk> walked, StorageWalk* leftovers) const;
  // The root's directory in the work tree; none without a work tree.
  std::optional<std::string> storage_dir() const;
  Result<std::vector<std::string>> worktree_vrel_names() const;
  std::vector<std::string> committed_vrel_names() const;

  // The repository-relative path of a vrel: root + "/" + name.
  std::string vrel_path(std::string_view name) const;

 private:
  Result<void> collect_worktree_names(std::vector<std::string>& out, StorageWalk* leftovers) const;
  static void take_walk(StorageWalk&& walk, std::vector<std::string>& out, StorageWalk* leftovers);
  // The names of the vrel files committed in HEAD, appended in walk order.
  void append_committed_names(std::vector<std::string>& out) const;
  void collect_head_names(std::set<std::string>& out, std::map<std::string, std::string>* oids = nullptr) const;
  // The tree at the root in HEAD, or none (no HEAD, no such tree).
  git::TreePtr head_root_tree() const;
  // The batch's work tree, or the repository's put into `own`; Git "bare
  // repositories are not supported" without one.
  Result<const std::string*> work_dir(std::string& own) const;
  // read_worktree below the work tree `work`, `rel` being vrel_path(name).
  Result<std::optional<VrelFile>> read_worktree_in(const std::string& work, std::string_view name,
                                                   const std::string& rel, git::RawOid* blob_id = nullptr) const;
  Result<VrelFile> parse_counted(std::string_view name, const std::string& text) const;
  // A work-tree file's text as a vrel file: UTF-8, then parsed.
  Result<std::optional<VrelFile>> parsed_worktree(std::string_view name, const std::string& text,
                                                  git::RawOid* blob_id = nullptr) const;
  // The batch's index, or one loaded into `own` for this call.
  const RootIndex& index_or_load(std::optional<RootIndex>& own) const;

  const git::Repository& repo_;
  std::string_view root_;
  const RootIndex* index_ = nullptr;
  const OpenStorage* storage_ = nullptr;
};

}  // namespace vrel_file_reader
