#include "resolver/engine/state/engine_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/state/rename_target.hpp"
#include "resolver/layers/filter_process.hpp"
#include "resolver/layers/index_layer.hpp"
#include "resolver/layers/worktree_files.hpp"
#include "resolver/layers/worktree_layer.hpp"
#include "sys/left_to_exit.hpp"
#include "sys/parallel.hpp"
#include "vrel_core/open_table.hpp"

namespace resolver::engine {

namespace {

using layers::LayerStatus;

// The index layer, read while the status probe runs: the probe's answer
// will most likely ask for it.
struct EarlyReads {
  std::optional<Result<LayerDiffs>> index_layer;
  std::vector<std::string> index_warnings;
};

EarlyReads read_while_probing(const git::Repository& repo, layers::AnchoredContent& content, ExaminedLayers examined) {
  EarlyReads early;
  (void)layers::preload_conversion_rules(repo);
  if (examined.index) early.index_layer.emplace(layers::read_index_layer(repo, content, early.index_warnings));
  return early;
}

// Rename and copy records make the probe unreliable for its other readers,
// but where every record was read the dirty paths are complete: a targeted
// read then gives what the full scan gives, without reading every file.
bool trusted(const std::optional<LayerStatus>& st) { return st && (!st->unreliable || st->only_moves); }

// The index layer as read during the probe, with its warnings.
Result<LayerDiffs> take_index_layer(EarlyReads& early, std::vector<std::string>& warnings) {
  for (auto& w : early.index_warnings) warnings.push_back(std::move(w));
  early.index_warnings.clear();
  return std::move(*early.index_layer);
}

// The status probe's answer: the one a caller already had, or the probe's
// own once it ends; none where it failed.
std::optional<LayerStatus> answer_of(EngineState::EarlyProbe& probe, const Result<LayerStatus>* known) {
  if (known) return known->ok() ? std::optional(known->value()) : std::nullopt;
  if (!probe->ok()) return std::nullopt;
  auto got = (*probe)->wait();
  return got.ok() ? std::optional(std::move(got).value()) : std::nullopt;
}

// What the picture takes from the probe's answer, trusting it only as far
// as `trust` says.
void take_probe_answer(const std::optional<LayerStatus>& status, EngineState::ProbeTrust trust, RepositoryPicture& p) {
  p.clean =
      status && !status->unreliable && !status->index_dirty && !status->conflict && status->worktree_dirty.empty();
  p.index_is_head = trust.head_blobs && status && !status->unreliable && !status->index_dirty && !status->conflict;
  if (trust.worktree_text && p.examined.worktree && (p.clean || trusted(status))) {
    p.probe_vouches = true;
    p.probe_dirty.insert(status->worktree_dirty.begin(), status->worktree_dirty.end());
  }
}

// Reads the layers of `p` as far as the probe's answer asks: none where it
// found nothing changed, the paths it named where it is trusted, all of
// them where there is no answer to trust.
Result<void> read_layers(const git::Repository& repo, const std::optional<LayerStatus>& status, EarlyReads& early,
                         layers::AnchoredContent& content, RepositoryPicture& p, std::vector<std::string>& warnings) {
  const ExaminedLayers examined = p.examined;
  if (p.clean) {
    if (examined.index) p.index_layer = LayerDiffs::empty();
    if (examined.worktree) p.worktree_layer = LayerDiffs::empty();
  } else if (!examined.any()) {
    // Nothing is read: both layers stay absent.
  } else if (trusted(status)) {
    if (status->conflict) {
      auto read_span = perf::span("resolver.init-layers.read-conflicts");
      p.conflicted_paths = TRY(layers::read_conflicted_paths(repo));
    }
    if (examined.index) {
      auto read_span = perf::span("resolver.init-layers.read-index-layer");
      p.index_layer = status->index_dirty ? TRY(take_index_layer(early, warnings)) : LayerDiffs::empty();
    }
    if (examined.worktree) {
      auto read_span = perf::span("resolver.init-layers.read-worktree-layer");
      p.worktree_layer = TRY(layers::read_worktree_layer_for_paths(repo, content, status->worktree_dirty, warnings));
    }
  } else {
    auto read_span = perf::span("resolver.init-layers.full-scan");
    p.conflicted_paths = TRY(layers::read_conflicted_paths(repo));
    if (examined.index) p.index_layer = TRY(take_index_layer(early, warnings));
    if (examined.worktree) p.worktree_layer = TRY(layers::read_worktree_layer(repo, content, warnings));
  }
  return {};
}

}  // namespace

EngineState::EngineState(const git::Repository& repo) : session(repo) {}
EngineState::EngineState(EngineState&&) noexcept = default;
EngineState::~EngineState() = default;

void EngineState::leave_memos_to_exit() {
  blobs_.leave_to_exit();
  sys::leave_to_exit(std::move(worktree_texts_));
  content.leave_memos_to_exit();
  worktree_texts_.clear();
}

EngineState::EarlyProbe EngineState::start_probe(const git::Repository& repo, ExaminedLayers examined) {
  if (!examined.any()) return std::nullopt;
  return layers::StatusProbe::start(repo);
}

Result<EngineState> EngineState::new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                          double fuzzy_threshold) {
  return new_with_fuzzy_threshold(repo, examined, fuzzy_threshold, start_probe(repo, examined));
}

Result<EngineState> EngineState::new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                          double fuzzy_threshold, ProbeTrust trust) {
  return make(repo, examined, fuzzy_threshold, start_probe(repo, examined), nullptr, trust);
}

Result<EngineState> EngineState::new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                          double fuzzy_threshold, EarlyProbe probe) {
  return make(repo, examined, fuzzy_threshold, std::move(probe), nullptr, ProbeTrust{});
}

Result<EngineState> EngineState::new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                          double fuzzy_threshold,
                                                          const Result<layers::LayerStatus>& known) {
  return make(repo, examined, fuzzy_threshold, std::nullopt, &known, ProbeTrust{});
}

Result<EngineState> EngineState::make(const git::Repository& repo, ExaminedLayers examined, double fuzzy_threshold,
                                      EarlyProbe probe, const Result<layers::LayerStatus>* known, ProbeTrust trust) {
  auto span = perf::span("resolver.init-layers");
  std::string head = TRY(git::head_oid(repo));

  // The index layer is read while the status probe runs.
  std::optional<LayerStatus> status;
  EarlyReads early;
  layers::AnchoredContent content;
  if (probe || known) {
    auto probe_span = perf::span("resolver.init-layers.status");
    early = read_while_probing(repo, content, examined);
    status = answer_of(probe, known);
  }

  EngineState s(repo);
  s.picture.head = std::move(head);
  s.picture.examined = examined;
  s.content = std::move(content);
  s.fuzzy_threshold = fuzzy_threshold;
  if (auto trailer = layers::read_index_trailer(repo); trailer.ok()) s.picture.index_trailer = *trailer;
  take_probe_answer(status, trust, s.picture);
  TRY(read_layers(repo, status, early, s.content, s.picture, s.warnings));
  return s;
}

EngineState EngineState::from_source_layers(const git::Repository& repo, SourceLayers layers,
                                            double fuzzy_threshold) {
  EngineState s(repo);
  RepositoryPicture& p = s.picture;
  p.head = std::move(layers.head);
  p.index_layer = std::move(layers.index_layer);
  p.worktree_layer = std::move(layers.worktree_layer);
  p.conflicted_paths = std::move(layers.conflicted_paths);
  s.content = std::move(layers.content);
  p.examined = layers.examined;
  p.clean = layers.clean;
  s.fuzzy_threshold = fuzzy_threshold;
  if (auto trailer = layers::read_index_trailer(repo); trailer.ok()) p.index_trailer = *trailer;
  return s;
}

Result<std::optional<std::string>> EngineState::head_blob_at(const git::Repository& repo, const std::string& path) {
  // Where the index equals HEAD, a path's one stage-0 entry is its HEAD
  // entry: no tree lookup. An intent-to-add entry is in the index only, and
  // a path without an entry (a directory, say) is looked up in the tree.
  // An anchor's steps ask about its path several times in a row.
  if (picture.index_is_head) {
    if (!last_head_blob_path_.empty() && path == last_head_blob_path_) return std::optional<std::string>(last_head_blob_);
    const auto at = index_entries_at(repo, path);
    if (index_entry_is_head_entry(at)) {
      last_head_blob_path_ = path;
      last_head_blob_ = git::to_hex(at.front().oid);
      return std::optional<std::string>(last_head_blob_);
    }
  }
  return session.head_blob_oid(repo, picture.head, path);
}

bool EngineState::index_entry_is_head_entry(std::span<const git::IndexEntryView> at) const {
  if (!picture.index_is_head) return false;
  return at.size() == 1 && at.front().stage == 0 && !at.front().intent_to_add &&
         !git::file_mode::is_tree(at.front().mode);
}

const std::optional<std::string>& EngineState::filter_attribute_value(const git::Repository& repo,
                                                                      const std::string& path) {
  // The pass begins with the first question, once the reader is the one
  // this state keeps: what earlier passes asked is not this one's.
  if (filter_pass_ == 0) filter_pass_ = content.begin_pass();
  const auto asked = content.filter_driver_in_pass(repo, path, filter_pass_);
  ++(asked.first_in_pass ? session.filter_attr_misses : session.filter_attr_hits);
  return asked.driver;
}

bool EngineState::is_lfs_path_memo(const git::Repository& repo, const std::string& path) {
  // Asked several times per anchor: the handle's work tree is looked at once.
  if (repo.raw() != work_dir_of_) {
    work_dir_of_ = repo.raw();
    has_work_dir_ = repo.work_dir_path().has_value();
  }
  if (!has_work_dir_) return false;
  const auto& value = filter_attribute_value(repo, path);
  return value && *value == "lfs";
}

std::optional<std::string> EngineState::filter_short_circuit(const git::Repository& repo, const std::string& path) {
  const auto& driver = filter_attribute_value(repo, path);
  if (!driver || *driver == "lfs") return std::nullopt;
  auto [it, made] = process_configured_.try_emplace(*driver);
  if (made) it->second = layers::filter_process::is_custom_filter_configured(repo, *driver);
  if (it->second) return std::nullopt;
  return driver;
}

const std::vector<git::IndexEntrySnapshot>* EngineState::index_entries(const git::Repository& repo) {
  return index_.copies(repo);
}

std::optional<std::span<const git::IndexEntryView>> EngineState::index_views(const git::Repository& repo) {
  return index_.views(repo);
}

std::span<const git::IndexEntryView> EngineState::index_entries_at(const git::Repository& repo,
                                                                   const std::string& path) {
  return index_.at(repo, path);
}

void EngineState::prefetch_ahead() {
  // Each farther step needs what the nearer one brought in a few anchors ago.
  constexpr std::size_t kPaths = 12, kEntries = 8, kTables = 4, kSlots = 2;
  if (ahead_next_ + kPaths < ahead_paths_.size()) __builtin_prefetch(ahead_paths_[ahead_next_ + kPaths]);
  if (ahead_next_ + kEntries < ahead_paths_.size()) __builtin_prefetch(ahead_paths_[ahead_next_ + kEntries]->data());
  auto ahead = [&](std::size_t d) -> const git::IndexEntryView* {
    const auto at = index_.planned(ahead_next_ + d);
    return at.size() == 1 ? at.data() : nullptr;
  };
  if (const auto* e = ahead(kEntries)) __builtin_prefetch(e);
  if (ahead_next_ + kTables < ahead_paths_.size()) content.prefetch_driver(*ahead_paths_[ahead_next_ + kTables]);
  if (const auto* e = ahead(kTables)) blobs_.prefetch_lookup(e->oid);
  if (const auto* e = ahead(kSlots)) blobs_.prefetch_read(e->oid);
}

const std::optional<std::string>& EngineState::rename_target(const git::Repository& repo, const std::string& path) {
  auto it = rename_targets_.find(path);
  if (it == rename_targets_.end()) it = rename_targets_.emplace(path, rename_target_predicate(repo, path)).first;
  return it->second;
}

std::optional<anchor::UnavailableReason> EngineState::replace_lfs_pointer(const git::Repository& repo,
                                                                        const std::string& path, std::string& bytes) {
  layers::Content real = content.real_content(repo, path, std::move(bytes));
  bytes = std::move(real.bytes);
  return real.unavailable;
}

void EngineState::read_ahead(const git::Repository& repo, std::vector<const std::string*> paths) {
  // The staged blob is the HEAD blob where the index equals HEAD, and the
  // work-tree text where the probe vouches for the file; elsewhere it may
  // never be asked for.
  if (!picture.index_is_head && !picture.probe_vouches) return;
  index_.plan(repo, paths);
  std::vector<git::RawOid> ids;
  ids.reserve(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const auto at = index_.planned(k);
    if (at.size() == 1 && at.front().stage == 0 && git::file_mode::is_regular(at.front().mode))
      ids.push_back(at.front().oid);
  }
  ahead_paths_ = std::move(paths);
  ahead_next_ = 0;
  // The memos will hold about one entry per blob: grown once, not step by step.
  worktree_texts_.reserve(worktree_texts_.size() + ids.size());
  content.reserve_drivers(ids.size());
  blobs_.read_ahead(repo, std::move(ids), kLargeContent);
}

void EngineState::begin_anchor(const std::string& path) {
  if (ahead_next_ >= ahead_paths_.size()) return;
  // The pass nearly always names the very string it planned with.
  const std::string& planned = *ahead_paths_[ahead_next_];
  if (&planned != &path && planned != path) return;
  index_.come_to(ahead_next_, planned);
  ++ahead_next_;
  prefetch_ahead();
}

void EngineState::end_read_ahead() {
  blobs_.end_read_ahead();
  index_.end_plan();
  ahead_paths_ = {};
  ahead_next_ = 0;
}

void EngineState::warm_blob_memo(const git::Repository& repo, const std::string& commit) {
  // Where the index stands for HEAD, `head_blob_at` answers from it: listing
  // HEAD's whole tree would only copy the index.
  if (commit == picture.head && picture.index_is_head) return;
  if (warmed_commits_.insert(commit).second) session.warm_head_blob_memo(repo, commit);
}

TextRead EngineState::blob_text(const git::Repository& repo, const std::string& blob, const std::string& path) {
  return blobs_.text(repo, blob, blob_ask(repo, path));
}

TextRead EngineState::blob_text(const git::Repository& repo, const git::RawOid& id, const std::string& path) {
  return blobs_.text(repo, id, blob_ask(repo, path));
}

Result<std::string> EngineState::blob_bytes(const git::Repository& repo, const std::string& blob,
                                            const std::string& path,
                                            std::optional<anchor::UnavailableReason>& unavailable) {
  return blobs_.bytes(repo, blob, blob_ask(repo, path), unavailable);
}

const git::IndexEntryView* EngineState::probe_clean_entry(const git::Repository& repo, const std::string& path) {
  if (!picture.probe_found_unchanged(path)) return nullptr;
  if (!git::is_safe_relative_path(path)) return nullptr;
  // Git compares only a regular file it is asked to look at.
  const auto at = index_entries_at(repo, path);
  if (at.size() != 1) return nullptr;
  const git::IndexEntryView& e = at.front();
  if (e.stage != 0 || !git::file_mode::is_regular(e.mode) || e.skip_worktree || e.intent_to_add || e.assume_unchanged)
    return nullptr;
  // A filter driver's work-tree text is its smudged output (or, for LFS,
  // the object the file holds), not the stored blob.
  if (content.filter_driver(repo, path)) return nullptr;
  return &e;
}

bool EngineState::probe_found_clean(const git::Repository& repo, const std::string& path) {
  return probe_clean_entry(repo, path) != nullptr;
}

const git::IndexEntryView* EngineState::vouched_entry(const git::Repository& repo, const std::string& path,
                                                      session::CachedLineIndex*& text) {
  text = nullptr;
  const git::IndexEntryView* clean = probe_clean_entry(repo, path);
  if (!clean) return nullptr;
  text = blobs_.round_tripping_text(repo, clean->oid, blob_ask(repo, path));
  return text ? clean : nullptr;
}

std::optional<std::string> EngineState::vouched_index_blob(const git::Repository& repo, const std::string& path) {
  session::CachedLineIndex* text = nullptr;
  const git::IndexEntryView* e = vouched_entry(repo, path, text);
  if (!e) return std::nullopt;
  return git::to_hex(e->oid);
}

Result<TextRead> EngineState::worktree_text(const git::Repository& repo, const std::string& path) {
  // A vouched file's text is its index blob's, remembered with the blob.
  if (session::CachedLineIndex* vouched = nullptr; vouched_entry(repo, path, vouched))
    return TextRead{vouched, std::nullopt};
  auto [it, made] = worktree_texts_.try_emplace(path);
  WorktreeEntry& entry = it->second;
  if (made) {
    auto read = content.in_worktree(repo, path);
    if (!read.ok()) {
      entry.error = std::move(read).error();
    } else if (read->unavailable) {
      entry.unavailable = std::move(read->unavailable);
    } else {
      entry.text = std::make_unique<session::CachedLineIndex>(git::utf8_lossy(read->bytes));
    }
  }
  if (entry.error) return Err{*entry.error};
  return TextRead{entry.text.get(), entry.unavailable};
}

layers::WorktreeFiles* EngineState::worktree_files(const git::Repository& repo) {
  if (!files_) {
    auto root = repo.work_dir_path();
    if (!root) return nullptr;
    files_ = std::make_unique<layers::WorktreeFiles>(*root);
  }
  return files_.get();
}

EngineState::RawFile EngineState::worktree_raw(const git::Repository& repo, const std::string& path) {
  RawFile out;
  layers::WorktreeFiles* files = worktree_files(repo);
  if (!files || !git::is_safe_relative_path(path)) return out;
  layers::WorktreeFile f = files->read(path, out.bytes);
  out.present = f.kind != layers::WorktreeFile::Kind::Missing;
  out.symlink = f.kind == layers::WorktreeFile::Kind::Symlink;
  out.error = f.error;
  return out;
}

EngineState::RawFile EngineState::scan_worktree(const git::Repository& repo, const std::string& path,
                                                const std::function<void(std::uint64_t)>& size,
                                                const std::function<void(std::string_view)>& take) {
  RawFile out;
  layers::WorktreeFiles* files = worktree_files(repo);
  if (!files || !git::is_safe_relative_path(path)) return out;
  layers::WorktreeFile f = files->scan(path, size, take);
  out.present = f.kind != layers::WorktreeFile::Kind::Missing;
  out.symlink = f.kind == layers::WorktreeFile::Kind::Symlink;
  out.error = f.error;
  return out;
}

Result<std::uint64_t> EngineState::blob_size(const git::Repository& repo, const std::string& hex) {
  return blobs_.size(repo, hex);
}

std::uint64_t EngineState::worktree_size(const git::Repository& repo, const std::string& path) {
  layers::WorktreeFiles* files = worktree_files(repo);
  if (!files || !git::is_safe_relative_path(path)) return 0;
  return files->size(path);
}

std::vector<std::string> EngineState::closing_warnings(const git::Repository& repo) {
  // The session's own warnings follow those of the layers.
  for (auto& w : session.warnings) warnings.push_back(std::move(w));
  session.warnings.clear();
  std::vector<std::string> lines;
  // A rewritten index file is told first.
  if (const auto& before = picture.index_trailer) {
    auto now = layers::read_index_trailer(repo);
    if (now.ok() && *now != *before) lines.push_back("warning: index changed during stale; consider re-running");
  }
  // Then every collected warning, in order.
  for (auto& w : warnings) lines.push_back(std::move(w));
  warnings.clear();
  return lines;
}

void EngineState::finish(const git::Repository& repo) && {
  for (const auto& line : closing_warnings(repo)) std::fprintf(stderr, "%s\n", line.c_str());
}

SourceLayers EngineState::finish_retaining_layers(const git::Repository& repo) && {
  std::move(*this).finish(repo);
  return take_layers();
}

SourceLayers EngineState::take_layers() {
  SourceLayers out;
  out.head = std::move(picture.head);
  out.index_layer = std::move(picture.index_layer);
  out.worktree_layer = std::move(picture.worktree_layer);
  out.conflicted_paths = std::move(picture.conflicted_paths);
  out.content = std::move(content);
  out.examined = picture.examined;
  out.clean = picture.clean;
  return out;
}

Result<SourceLayers> build_source_layers(const git::Repository& repo, const ResolveOptions& options) {
  auto state = TRY(EngineState::new_with_fuzzy_threshold(repo, options.examined, options.fuzzy_threshold));
  for (const auto& w : state.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  state.warnings.clear();
  return state.take_layers();
}

}  // namespace resolver::engine
