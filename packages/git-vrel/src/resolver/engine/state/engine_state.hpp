#pragma once
// The fixed picture of the repository one resolution pass works against:
// HEAD, the uncommitted changes of the index and the work tree, and the
// conflicted paths, read once when the pass starts. The state also holds the
// pass's memo tables and child processes and collects its warnings, which
// `finish` prints. One thread owns a state for the length of its pass.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/repository.hpp"
#include "resolver/engine/state/blob_texts.hpp"
#include "resolver/engine/state/index_view.hpp"
#include "resolver/engine/state/repository_picture.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "resolver/layers/layer_diffs.hpp"
#include "resolver/layers/status.hpp"
#include "resolver/session/session.hpp"
#include "types/error.hpp"

namespace resolver::layers {
class WorktreeFiles;
}

namespace resolver::engine {

using layers::LayerDiffs;

// Whole-file content of this size or more is fingerprinted where it lies,
// never copied or kept for later anchors: a file of gigabytes costs its size
// in memory once, not once per copy. The blob memo's read-ahead leaves such
// blobs alone, and the layers take such content's hunks holding one version.
inline constexpr std::uint64_t kLargeContent = layers::kLargeContent;

// What a finished state can hand to a later pass so that it need not probe
// the repository again: the layers, HEAD and the anchored-content reader
// with its filter processes and LFS store, without memo tables, warnings or
// counters.
struct SourceLayers {
  std::string head;
  std::optional<LayerDiffs> index_layer;
  std::optional<LayerDiffs> worktree_layer;
  std::set<std::string> conflicted_paths;
  layers::AnchoredContent content;
  ExaminedLayers examined;
  bool clean = false;
};

class EngineState {
 public:
  // Reads HEAD, probes the layers and reads what the probe asks for. Errors:
  // HEAD cannot be resolved (also when it is unborn); a conflict or layer
  // read failed.
  static Result<EngineState> new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                      double fuzzy_threshold);
  // What a state takes from the status probe instead of reading it. Every
  // run trusts both; tests turn them off to compare with a state that reads
  // everything, as one rebuilt from SourceLayers does.
  struct ProbeTrust {
    // A work-tree file the probe vouches for has its index blob's text.
    bool worktree_text = true;
    // HEAD blob ids come from an index the probe found equal to HEAD.
    bool head_blobs = true;
  };
  // The same, trusting the probe only as far as `trust` says.
  static Result<EngineState> new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                      double fuzzy_threshold, ProbeTrust trust);
  // The status probe of a state about to be made, started early by a caller
  // with other work to do meanwhile (the scan loads its vrel files); empty
  // with both layers off.
  using EarlyProbe = std::optional<Result<layers::StatusProbe>>;
  static EarlyProbe start_probe(const git::Repository& repo, ExaminedLayers examined);
  // The same, with the probe started by `start_probe` with the same switches.
  static Result<EngineState> new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                      double fuzzy_threshold, EarlyProbe probe);
  // The same, with the outcome of a probe the caller already ran for the
  // same switches: `git status` is not asked again. A probe that failed
  // (or timed out) makes the state read the layers in full, as a failing
  // probe of its own would.
  static Result<EngineState> new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                      double fuzzy_threshold, const Result<layers::LayerStatus>& known);
  // A state over layers a finished pass kept: a new session and empty memo
  // tables; only the index checksum is read again.
  static EngineState from_source_layers(const git::Repository& repo, SourceLayers layers, double fuzzy_threshold);

  EngineState(EngineState&&) noexcept;
  ~EngineState();

  // The blob id of `path` at HEAD, through the session's memo.
  Result<std::optional<std::string>> head_blob_at(const git::Repository& repo, const std::string& path);
  // The path's `filter` attribute, looked up once per path (by the content
  // reader); a failed lookup counts as none.
  const std::optional<std::string>& filter_attribute_value(const git::Repository& repo, const std::string& path);
  bool is_lfs_path_memo(const git::Repository& repo, const std::string& path);
  // The driver named by the path's `filter` attribute when this program
  // cannot apply it: neither "lfs" nor configured with a process command.
  std::optional<std::string> filter_short_circuit(const git::Repository& repo, const std::string& path);
  // Whether no enabled layer touches the path and it is not conflicted.
  bool anchor_path_is_layer_clean(const std::string& path) const { return picture.layer_clean(path); }

  // The index entries, read once per pass; null when the index cannot be read.
  const std::vector<git::IndexEntrySnapshot>* index_entries(const git::Repository& repo);
  // The entries at exactly `path`, every stage, in index order; empty when
  // there is none or the index cannot be read. They are those of
  // `index_entries`, viewed in the index's own parse where that holds the
  // same paths.
  std::span<const git::IndexEntryView> index_entries_at(const git::Repository& repo, const std::string& path);
  // Every entry `index_entries` lists, in index order, viewed as
  // `index_entries_at` views them, without copying the index; none when the
  // index cannot be read.
  std::optional<std::span<const git::IndexEntryView>> index_views(const git::Repository& repo);
  // Whether `head_blob_at` answers for a path from its index entries `at`
  // (as `index_entries_at` gives them) without looking in HEAD's tree: the
  // path then has a HEAD entry, the one stage-0 entry.
  bool index_entry_is_head_entry(std::span<const git::IndexEntryView> at) const;
  // The newest commit reachable from HEAD whose tree holds `path`, once per path.
  const std::optional<std::string>& rename_target(const git::Repository& repo, const std::string& path);

  // Text of blob `blob` as the anchor's hash sees it (invalid UTF-8 replaced,
  // an LFS pointer at an LFS `path` replaced by its object), once per blob.
  // Blobs are remembered by their ids' value, however the hex is spelt.
  TextRead blob_text(const git::Repository& repo, const std::string& blob, const std::string& path);
  // The same for the blob whose id is `id`, not read from hex again.
  TextRead blob_text(const git::Repository& repo, const git::RawOid& id, const std::string& path);
  // The blob's bytes as they are, an LFS pointer at an LFS `path` replaced by
  // its object; read once per blob where they are valid UTF-8 (the text).
  Result<std::string> blob_bytes(const git::Repository& repo, const std::string& blob, const std::string& path,
                                 std::optional<anchor::UnavailableReason>& unavailable);
  // The work-tree file at `path` in the form it is compared in, as text, once
  // per path. Content that cannot be had (a filter that fails, an LFS object
  // not in the store) comes back as unavailable. Errors: those of the
  // anchored-content reader.
  //
  // A file the status probe vouches for is not read: its text is the index
  // blob's (`vouched_index_blob`).
  Result<TextRead> worktree_text(const git::Repository& repo, const std::string& path);
  // The index blob of `path` when the status probe vouches that Git would
  // store the work-tree file as that blob: the probe of this pass was
  // trusted and did not name the path, which is a regular stage-0 entry
  // Git looks at (not skip-worktree, assume-unchanged or intent-to-add),
  // not conflicted and without a filter driver; and the blob can be read and
  // comes back unchanged through Git's conversions. None: read the file.
  std::optional<std::string> vouched_index_blob(const git::Repository& repo, const std::string& path);
  // Whether the status probe found the work-tree file at `path` to be what
  // its stage-0 index entry records, as `vouched_index_blob` asks but without
  // reading the blob: enough to know the file's size is the blob's.
  bool probe_found_clean(const git::Repository& repo, const std::string& path);
  // The work-tree file's own bytes: a regular file's content or a symbolic
  // link's target, never read through a symbolically linked directory.
  // Missing when absent or not a file; `error` is set for a failed read.
  struct RawFile {
    bool present = false;
    bool symlink = false;
    int error = 0;
    std::string bytes;
  };
  RawFile worktree_raw(const git::Repository& repo, const std::string& path);
  // The same file handed over in pieces as it is read, never held whole
  // (see WorktreeFiles::scan); `bytes` stays empty.
  RawFile scan_worktree(const git::Repository& repo, const std::string& path,
                        const std::function<void(std::uint64_t)>& size,
                        const std::function<void(std::string_view)>& take);
  // The size of the blob `hex`: what the read-ahead learnt of it where it
  // got to it, else from the object's header. Errors: those of reading it.
  Result<std::uint64_t> blob_size(const git::Repository& repo, const std::string& hex);
  // The length of the work-tree file at `path` (a link's target's length),
  // as worktree_raw would find it; 0 when it is not there.
  std::uint64_t worktree_size(const git::Repository& repo, const std::string& path);
  // Replaces an LFS pointer at an LFS `path` by its object's content; the
  // reason when that cannot be had. Other bytes are left as they are.
  std::optional<anchor::UnavailableReason> replace_lfs_pointer(const git::Repository& repo, const std::string& path,
                                                               std::string& bytes);
  // Starts reading in the background the blobs the pass is about to ask
  // for at `paths` (in the order it will get to them): each path's staged
  // blob where the index holds one regular file there and the pass will take
  // it for the path's HEAD or work-tree text. The answers stay those of
  // reading each blob when asked; the workers end with `end_read_ahead` or
  // with the state. Until then the strings must stay as they are: the pass
  // loop names each anchor's path with `begin_anchor` as it comes to it.
  void read_ahead(const git::Repository& repo, std::vector<const std::string*> paths);
  // The pass comes to the anchor at `path`. Where that is the next path
  // `read_ahead` was given, the index entries found there then answer
  // `index_entries_at` for it, and what the anchors a few places on will
  // wait for starts loading; a pass that strays from that order looks its
  // paths up as it goes.
  void begin_anchor(const std::string& path);
  void end_read_ahead();
  // Waits until the read-ahead workers are done (tests compare what they
  // made with what reading when asked makes).
  void wait_for_read_ahead() { blobs_.wait_for_read_ahead(); }
  // Fills the session's blob memo from the whole tree of `commit`, once per pass.
  void warm_blob_memo(const git::Repository& repo, const std::string& commit);

  // Ends the pass: prints the index-change warning when the index file was
  // rewritten meanwhile, then every collected warning, on standard error.
  void finish(const git::Repository& repo) &&;
  SourceLayers finish_retaining_layers(const git::Repository& repo) &&;
  // Hands the memo tables of blob and work-tree texts and filter attributes
  // over to the process, which drops them at its exit: tens of thousands of
  // entries freed one by one cost a one-shot command time for nothing. They
  // are plain memory; the state stays usable with empty tables. A process
  // whose entry point did not ask for that frees them here.
  void leave_memos_to_exit();
  // The warning lines `finish` prints, in order, each without its line feed.
  std::vector<std::string> closing_warnings(const git::Repository& repo);

  session::ResolveSession session;
  // What the pass judges, fixed when the state is made.
  RepositoryPicture picture;
  std::vector<std::string> warnings;
  // The one reader of anchored content for the pass: it holds the filter
  // processes, the LFS store and each path's filter driver.
  layers::AnchoredContent content;
  double fuzzy_threshold = 0.95;
  // The index entries that may hold an anchor's moved content, in index
  // order, for each newest commit still holding the anchor's path (none:
  // HEAD alone decides); found once per pass by the searches.
  std::map<std::optional<std::string>, std::vector<const git::IndexEntrySnapshot*>> moved_content_candidates;
  // The copies those point to: only the candidates, not the whole index.
  std::deque<git::IndexEntrySnapshot> moved_content_entries;

 private:
  friend Result<SourceLayers> build_source_layers(const git::Repository&, const ResolveOptions&);
  explicit EngineState(const git::Repository& repo);
  // Either way of making a state: the probe to wait for, or its answer.
  static Result<EngineState> make(const git::Repository& repo, ExaminedLayers examined, double fuzzy_threshold,
                                  EarlyProbe probe, const Result<layers::LayerStatus>* known, ProbeTrust trust);
  SourceLayers take_layers();

  IndexView index_;
  // The paths `read_ahead` was given, in the order the pass comes to them,
  // and the place of the next one.
  std::vector<const std::string*> ahead_paths_;
  std::size_t ahead_next_ = 0;
  // Starts loading what the lookups of the paths a few anchors on will wait
  // for: their index entries, then their blobs' places in the memo and the
  // read-ahead. One anchor's lookups each wait on memory in turn; loads for
  // later anchors are in flight meanwhile. Changes nothing.
  void prefetch_ahead();
  // The path `head_blob_at` answered from the index last, and its blob.
  std::string last_head_blob_path_;
  std::string last_head_blob_;
  std::unordered_map<std::string, std::optional<std::string>> rename_targets_;
  std::unordered_map<std::string, bool> process_configured_;
  // Each path's `filter` attribute comes from the content reader's memo,
  // which tells this state's pass its first question about each path: the
  // memo counters count this state's questions only (0: none asked yet).
  std::uint32_t filter_pass_ = 0;
  // Whether the repository handle this state last saw has a work tree.
  git_repository* work_dir_of_ = nullptr;
  bool has_work_dir_ = false;
  std::set<std::string> warmed_commits_;
  // The texts of the blobs the pass reads, and the read-ahead that fills them.
  BlobTexts blobs_;
  // How the blob store is to read a blob for `path`.
  BlobAsk blob_ask(const git::Repository& repo, const std::string& path) {
    return BlobAsk{path, is_lfs_path_memo(repo, path), content};
  }
  // The stage-0 index entry at `path` whose blob the status probe vouches
  // for (see `vouched_index_blob`), with that blob's text; null: none.
  const git::IndexEntryView* vouched_entry(const git::Repository& repo, const std::string& path,
                                           session::CachedLineIndex*& text);
  // The first half of `vouched_entry`: the entry the probe found clean, before
  // its blob is read to see that it round-trips; null: none.
  const git::IndexEntryView* probe_clean_entry(const git::Repository& repo, const std::string& path);
  // The work-tree files read; a file the probe vouches for has no entry, its
  // text being its index blob's.
  struct WorktreeEntry {
    std::unique_ptr<session::CachedLineIndex> text;
    std::optional<anchor::UnavailableReason> unavailable;
    std::optional<types::Error> error;
  };
  std::unordered_map<std::string, WorktreeEntry> worktree_texts_;
  std::unique_ptr<layers::WorktreeFiles> files_;
  layers::WorktreeFiles* worktree_files(const git::Repository& repo);  // made on first use; null without a work tree
};

// The layers of a state made with the options' switches, its warnings printed
// at once; for callers that need the layers without a resolution pass.
Result<SourceLayers> build_source_layers(const git::Repository& repo, const ResolveOptions& options);

}  // namespace resolver::engine
