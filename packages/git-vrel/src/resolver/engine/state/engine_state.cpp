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

// A staged blob's text as the anchors' hashes take it, made on the worker
// that read it: the UTF-8 check and the copy that replaces invalid bytes then
// cost this thread nothing. Its line table is left to the first step that
// needs one: an anchor found in place hashes its range on the bytes, and
// tables made for every blob would mostly go unused.
struct PreparedText : git::BlobPrepared {
  std::unique_ptr<session::CachedLineIndex> text;
  bool text_is_bytes = false;  // valid UTF-8: the text is the bytes, taken from the read
};

std::unique_ptr<git::BlobPrepared> prepare_text(std::string& bytes) {
  auto out = std::make_unique<PreparedText>();
  out->text_is_bytes = !git::utf8_error(bytes);
  out->text = std::make_unique<session::CachedLineIndex>(out->text_is_bytes ? std::move(bytes) : git::utf8_lossy(bytes));
  return out;
}

}  // namespace

EngineState::EngineState(const git::Repository& repo) : session(repo) {}
EngineState::EngineState(EngineState&&) noexcept = default;
EngineState::~EngineState() = default;

void EngineState::leave_memos_to_exit() {
  sys::leave_to_exit(std::move(blob_chunks_));
  sys::leave_to_exit(std::move(worktree_texts_));
  sys::leave_to_exit(std::move(unspelt_blob_texts_));
  content.leave_memos_to_exit();
  blob_chunks_.clear();
  blob_entries_ = 0;
  blob_table_.clear();
  blob_ids_ = 0;
  worktree_texts_.clear();
  unspelt_blob_texts_.clear();
  last_blob_ = nullptr;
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
  EngineState state = TRY(new_with_fuzzy_threshold(repo, examined, fuzzy_threshold));
  state.trust_ = trust;
  return state;
}

Result<EngineState> EngineState::new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                          double fuzzy_threshold, EarlyProbe probe) {
  return make(repo, examined, fuzzy_threshold, std::move(probe), nullptr);
}

Result<EngineState> EngineState::new_with_fuzzy_threshold(const git::Repository& repo, ExaminedLayers examined,
                                                          double fuzzy_threshold,
                                                          const Result<layers::LayerStatus>& known) {
  return make(repo, examined, fuzzy_threshold, std::nullopt, &known);
}

Result<EngineState> EngineState::make(const git::Repository& repo, ExaminedLayers examined, double fuzzy_threshold,
                                      EarlyProbe probe, const Result<layers::LayerStatus>* known) {
  auto span = perf::span("resolver.init-layers");
  // 1. HEAD.
  std::string head = TRY(git::head_oid(repo));

  // 2. The status probe, with the index layer read meanwhile.
  std::optional<LayerStatus> status;
  EarlyReads early;
  layers::AnchoredContent content;
  if (probe || known) {
    auto probe_span = perf::span("resolver.init-layers.status");
    early = read_while_probing(repo, content, examined);
    if (known) {
      if (known->ok()) status = known->value();
    } else if (probe->ok()) {
      auto got = (*probe)->wait();
      if (got.ok()) status = std::move(got).value();
    }
  }

  // 3-5. Clean, the index checksum, the session.
  EngineState s(repo);
  s.head = std::move(head);
  s.content = std::move(content);
  s.fuzzy_threshold = fuzzy_threshold;
  s.examined = examined;
  s.clean = status && !status->unreliable && !status->index_dirty && !status->conflict && status->worktree_dirty.empty();
  if (auto trailer = layers::read_index_trailer(repo); trailer.ok()) s.index_trailer = *trailer;
  s.index_is_head_ = status && !status->unreliable && !status->index_dirty && !status->conflict;
  if (examined.worktree && (s.clean || trusted(status))) {
    s.probe_vouches_ = true;
    s.probe_dirty_.insert(status->worktree_dirty.begin(), status->worktree_dirty.end());
  }

  // 6. The layers.
  if (s.clean) {
    if (examined.index) s.index_layer = LayerDiffs::empty();
    if (examined.worktree) s.worktree_layer = LayerDiffs::empty();
  } else if (!examined.any()) {
    // Nothing is read: both layers stay absent.
  } else if (trusted(status)) {
    if (status->conflict) {
      auto read_span = perf::span("resolver.init-layers.read-conflicts");
      s.conflicted_paths = TRY(layers::read_conflicted_paths(repo));
    }
    if (examined.index) {
      auto read_span = perf::span("resolver.init-layers.read-index-layer");
      s.index_layer = status->index_dirty ? TRY(take_index_layer(early, s.warnings)) : LayerDiffs::empty();
    }
    if (examined.worktree) {
      auto read_span = perf::span("resolver.init-layers.read-worktree-layer");
      s.worktree_layer = TRY(layers::read_worktree_layer_for_paths(repo, s.content, status->worktree_dirty, s.warnings));
    }
  } else {
    auto read_span = perf::span("resolver.init-layers.full-scan");
    s.conflicted_paths = TRY(layers::read_conflicted_paths(repo));
    if (examined.index) s.index_layer = TRY(take_index_layer(early, s.warnings));
    if (examined.worktree) s.worktree_layer = TRY(layers::read_worktree_layer(repo, s.content, s.warnings));
  }
  return s;
}

EngineState EngineState::from_source_layers(const git::Repository& repo, SourceLayers layers,
                                            double fuzzy_threshold) {
  EngineState s(repo);
  s.head = std::move(layers.head);
  s.index_layer = std::move(layers.index_layer);
  s.worktree_layer = std::move(layers.worktree_layer);
  s.conflicted_paths = std::move(layers.conflicted_paths);
  s.content = std::move(layers.content);
  s.examined = layers.examined;
  s.clean = layers.clean;
  s.fuzzy_threshold = fuzzy_threshold;
  if (auto trailer = layers::read_index_trailer(repo); trailer.ok()) s.index_trailer = *trailer;
  return s;
}

Result<std::optional<std::string>> EngineState::head_blob_at(const git::Repository& repo, const std::string& path) {
  // Where the index equals HEAD, a path's one stage-0 entry is its HEAD
  // entry: no tree lookup. An intent-to-add entry is in the index only, and
  // a path without an entry (a directory, say) is looked up in the tree.
  // An anchor's steps ask about its path several times in a row.
  if (index_is_head_ && trust_.head_blobs) {
    if (!last_head_blob_path_.empty() && path == last_head_blob_path_) return std::optional<std::string>(last_head_blob_);
    const auto at = index_entries_at(repo, path);
    prefetch_ahead();
    if (index_entry_is_head_entry(at)) {
      last_head_blob_path_ = path;
      last_head_blob_ = git::to_hex(at.front().oid);
      return std::optional<std::string>(last_head_blob_);
    }
  }
  return session.head_blob_oid(repo, head, path);
}

bool EngineState::index_entry_is_head_entry(std::span<const git::IndexEntryView> at) const {
  if (!index_is_head_ || !trust_.head_blobs) return false;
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

bool EngineState::anchor_path_is_layer_clean(const std::string& path) const {
  if (clean) return true;
  if (!examined.any()) return true;
  if (conflicted_paths.count(path)) return false;
  if (examined.index && index_layer && index_layer->entries.count(path)) return false;
  if (examined.worktree && worktree_layer && worktree_layer->entries.count(path)) return false;
  return true;
}

const std::vector<git::IndexEntrySnapshot>* EngineState::index_entries(const git::Repository& repo) {
  if (!index_entries_) {
    auto read = git::index_entries(repo);
    index_entries_.emplace(read.ok() ? std::optional(std::move(read).value()) : std::nullopt);
  }
  return *index_entries_ ? &**index_entries_ : nullptr;
}

void EngineState::make_index_paths(const git::Repository& repo) {
  index_paths_made_ = true;
  if (auto snapshot = git::IndexSnapshot::current(repo); snapshot.ok()) {
    const auto& entries = (*snapshot)->entries();
    const bool as_copied = std::all_of(entries.begin(), entries.end(), [](const git::IndexEntryView& e) {
      // The copies keep 16 bits of the mode.
      return git::is_listed_mode(e.mode) && e.mode <= 0xffff && !git::utf8_error(e.path_view());
    });
    if (as_copied) {
      index_snapshot_ = std::move(snapshot).value();
      index_paths_ = IndexPaths(index_snapshot_->entries());
      index_readable_ = true;
    } else if (const auto* copies = index_entries(repo)) {
      index_copy_views_.reserve(copies->size());
      for (const auto& e : *copies)
        index_copy_views_.push_back({e.path.c_str(), e.path.size(), e.oid, e.mode, e.stage, e.intent_to_add,
                                     e.skip_worktree, e.assume_unchanged});
      index_paths_ = IndexPaths(index_copy_views_);
      index_readable_ = true;
    }
  }
}

std::optional<std::span<const git::IndexEntryView>> EngineState::index_views(const git::Repository& repo) {
  if (!index_paths_made_) make_index_paths(repo);
  if (!index_readable_) return std::nullopt;
  if (index_snapshot_) return std::span<const git::IndexEntryView>(index_snapshot_->entries());
  return std::span<const git::IndexEntryView>(index_copy_views_);
}

std::span<const git::IndexEntryView> EngineState::index_entries_at(const git::Repository& repo,
                                                                     const std::string& path) {
  if (!index_paths_made_) make_index_paths(repo);
  if (path != last_index_path_ || last_index_path_.empty()) {
    last_index_path_ = path;
    const auto* ahead = found_ahead(path);
    last_index_entries_ = ahead ? *ahead : index_paths_.at(path);
  }
  return last_index_entries_;
}

void EngineState::prefetch_ahead() {
  if (ahead_next_ == prefetched_at_) return;
  prefetched_at_ = ahead_next_;
  // Each farther step needs what the nearer one brought in a few anchors ago.
  constexpr std::size_t kPaths = 12, kEntries = 8, kTables = 4, kSlots = 2;
  if (ahead_next_ + kPaths < ahead_paths_.size()) __builtin_prefetch(ahead_paths_[ahead_next_ + kPaths]);
  if (ahead_next_ + kEntries < ahead_paths_.size()) __builtin_prefetch(ahead_paths_[ahead_next_ + kEntries]->data());
  auto ahead = [&](std::size_t d) -> const git::IndexEntryView* {
    const std::size_t k = ahead_next_ + d;
    return k < ahead_entries_.size() && ahead_entries_[k].size() == 1 ? ahead_entries_[k].data() : nullptr;
  };
  if (const auto* e = ahead(kEntries)) __builtin_prefetch(e);
  if (ahead_next_ + kTables < ahead_paths_.size()) content.prefetch_driver(*ahead_paths_[ahead_next_ + kTables]);
  if (const auto* e = ahead(kTables)) {
    vrel_core::open_table::prefetch(blob_table_, git::id_hash(e->oid));
    if (read_ahead_) read_ahead_->prefetch_table(e->oid);
  }
  if (const auto* e = ahead(kSlots); e && read_ahead_) read_ahead_->prefetch_slot(e->oid);
}

const std::span<const git::IndexEntryView>* EngineState::found_ahead(const std::string& path) {
  // An anchor that asks about no path, or one asked about again after
  // another, is stepped over; a string from elsewhere is not found.
  constexpr std::size_t kReach = 8;
  const std::size_t end = std::min(ahead_paths_.size(), ahead_next_ + kReach);
  for (std::size_t k = ahead_next_ > 0 ? ahead_next_ - 1 : 0; k < end; ++k) {
    if (ahead_paths_[k] == &path) {
      ahead_next_ = k + 1;
      return &ahead_entries_[k];
    }
  }
  return nullptr;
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

void EngineState::read_ahead(const git::Repository& repo, const std::vector<const std::string*>& paths) {
  // The staged blob is the HEAD blob where the index equals HEAD, and the
  // work-tree text where the probe vouches for the file; elsewhere it may
  // never be asked for.
  if (!index_is_head_ && !probe_vouches_) return;
  if (!index_paths_made_) make_index_paths(repo);
  // Made here one after another, the lookups overlap their waits on memory;
  // the pass asks about the same strings between its other steps, where
  // each would wait alone, and takes these.
  std::vector<git::RawOid> ids;
  ids.reserve(paths.size());
  ahead_entries_.clear();
  ahead_entries_.reserve(paths.size());
  for (const std::string* path : paths) {
    const auto at = index_paths_.at(*path);
    ahead_entries_.push_back(at);
    if (at.size() == 1 && at.front().stage == 0 && git::file_mode::is_regular(at.front().mode))
      ids.push_back(at.front().oid);
  }
  ahead_paths_ = paths;
  ahead_next_ = 0;
  // The memos will hold about one entry per blob: grown once, not step by step.
  reserve_blob_memo(ids.size());
  worktree_texts_.reserve(worktree_texts_.size() + ids.size());
  content.reserve_drivers(ids.size());
  // The library serialises its pack reads behind one lock: more workers
  // mostly wait for each other, and two stay well ahead of this thread.
  constexpr std::size_t kReadAheadWorkers = 2;
  const std::size_t workers = sys::worker_count(ids.size(), kReadAheadWorkers);
  if (workers == 0) return;
  read_ahead_ = std::make_unique<git::BlobReadAhead>(repo, std::move(ids), workers, prepare_text,
                                                    kLargeContent - 1);
}

void EngineState::end_read_ahead() {
  read_ahead_.reset();
  ahead_paths_ = {};
  ahead_entries_ = {};
  ahead_next_ = 0;
}

void EngineState::warm_blob_memo(const git::Repository& repo, const std::string& commit) {
  // Where the index stands for HEAD, `head_blob_at` answers from it: listing
  // HEAD's whole tree would only copy the index.
  if (commit == head && index_is_head_ && trust_.head_blobs) return;
  if (warmed_commits_.insert(commit).second) session.warm_head_blob_memo(repo, commit);
}

const std::optional<anchor::UnavailableReason>& EngineState::BlobEntry::unavailable() const {
  static const std::optional<anchor::UnavailableReason> none;
  return failure ? failure->unavailable : none;
}

const std::optional<types::Error>& EngineState::BlobEntry::error() const {
  static const std::optional<types::Error> none;
  return failure ? failure->error : none;
}

void EngineState::reserve_blob_memo(std::size_t more) {
  vrel_core::open_table::reserve(
      blob_table_, blob_ids_ + more, [](const BlobSlot& slot) { return slot.used; },
      [](const BlobSlot& slot) { return git::id_hash(slot.id); });
}

EngineState::BlobSlot& EngineState::blob_slot(const git::RawOid& id) {
  reserve_blob_memo(1);
  BlobSlot& slot = blob_table_[vrel_core::open_table::probe(
      blob_table_, git::id_hash(id), [](const BlobSlot& s) { return s.used; },
      [&](const BlobSlot& s) { return s.id == id; })];
  if (!slot.used) {
    slot.used = true;
    slot.id = id;
    ++blob_ids_;
  }
  return slot;
}

EngineState::BlobEntry& EngineState::new_blob_entry(std::uint32_t& number) {
  if (blob_entries_ == blob_chunks_.size() * kBlobChunk) blob_chunks_.push_back(std::make_unique<BlobEntry[]>(kBlobChunk));
  BlobEntry& entry = blob_chunks_[blob_entries_ / kBlobChunk][blob_entries_ % kBlobChunk];
  number = static_cast<std::uint32_t>(++blob_entries_);
  return entry;
}

EngineState::BlobEntry& EngineState::blob_entry(const git::Repository& repo, const std::string& blob,
                                               const std::string& path) {
  if (const auto id = git::raw_from_hex(blob)) return blob_entry(repo, *id, path, &blob);
  auto [it, made] = unspelt_blob_texts_.try_emplace(std::pair(blob, is_lfs_path_memo(repo, path)));
  if (made) fill_blob_entry(repo, it->second, nullptr, &blob, path, it->first.second);
  return it->second;
}

EngineState::BlobEntry& EngineState::blob_entry(const git::Repository& repo, const git::RawOid& id,
                                               const std::string& path, const std::string* hex) {
  const bool lfs = is_lfs_path_memo(repo, path);
  // Entries stay where they are: the last one is found again without a lookup.
  if (last_blob_ && last_blob_lfs_ == lfs && last_blob_id_ == id) return *last_blob_;
  std::uint32_t& number = blob_slot(id).entries[lfs ? 1 : 0];
  const bool made = number == 0;
  BlobEntry& entry = made ? new_blob_entry(number)
                          : blob_chunks_[(number - 1) / kBlobChunk][(number - 1) % kBlobChunk];
  last_blob_ = &entry;
  last_blob_id_ = id;
  last_blob_lfs_ = lfs;
  if (made) fill_blob_entry(repo, entry, &id, hex, path, lfs);
  return entry;
}

void EngineState::fill_blob_entry(const git::Repository& repo, BlobEntry& entry, const git::RawOid* id,
                                  const std::string* hex, const std::string& path, bool lfs) {
  // A blob too large for the memory left is content that cannot be had, for
  // every anchor that asks for it; the entry never stays half made.
  try {
    fill_blob_entry_unguarded(repo, entry, id, hex, path, lfs);
  } catch (const std::bad_alloc&) {
    entry.text.reset();
    entry.text_is_bytes = false;
    entry.failure = std::make_unique<BlobFailure>(
        BlobFailure{anchor::reason::IoError{anchor::out_of_memory_message(path)}, std::nullopt});
  }
}

void EngineState::fill_blob_entry_unguarded(const git::Repository& repo, BlobEntry& entry, const git::RawOid* id,
                                            const std::string* hex, const std::string& path, bool lfs) {
  std::optional<Result<std::string>> ahead;
  std::unique_ptr<git::BlobPrepared> prepared;
  if (read_ahead_ && id) ahead = read_ahead_->take(repo, *id, &prepared);
  if (prepared) {
    auto& made_ahead = static_cast<PreparedText&>(*prepared);
    if (!lfs) {
      entry.text_is_bytes = made_ahead.text_is_bytes;
      entry.text = std::move(made_ahead.text);
      return;
    }
    // An LFS path takes the object for a pointer: back to the bytes as read
    // (the worker took them where they were their own text).
    if (made_ahead.text_is_bytes) ahead.emplace(std::string(made_ahead.text->bytes()));
  }
  Result<std::string> bytes = ahead ? std::move(*ahead) : git::blob_data(repo, hex ? *hex : git::to_hex(*id));
  if (bytes.ok()) {
    std::string real = std::move(bytes).value();
    std::optional<anchor::UnavailableReason> unavailable;
    if (lfs) unavailable = replace_lfs_pointer(repo, path, real);
    if (unavailable) {
      entry.failure = std::make_unique<BlobFailure>(BlobFailure{std::move(unavailable), std::nullopt});
    } else {
      // Valid UTF-8, as nearly every blob is, is its own text: no copy.
      entry.text_is_bytes = !git::utf8_error(real);
      entry.text = std::make_unique<session::CachedLineIndex>(entry.text_is_bytes ? std::move(real)
                                                                                  : git::utf8_lossy(real));
    }
  } else if (bytes.error().os_code() == ENOMEM) {
    entry.failure = std::make_unique<BlobFailure>(
        BlobFailure{anchor::reason::IoError{anchor::out_of_memory_message(path)}, std::nullopt});
  } else {
    entry.failure = std::make_unique<BlobFailure>(BlobFailure{std::nullopt, std::move(bytes).error()});
  }
}

TextRead EngineState::blob_text(const git::Repository& repo, const std::string& blob, const std::string& path) {
  const BlobEntry& entry = blob_entry(repo, blob, path);
  return TextRead{entry.text.get(), entry.unavailable(), entry.error()};
}

TextRead EngineState::blob_text(const git::Repository& repo, const git::RawOid& id, const std::string& path) {
  const BlobEntry& entry = blob_entry(repo, id, path);
  return TextRead{entry.text.get(), entry.unavailable(), entry.error()};
}

Result<std::string> EngineState::blob_bytes(const git::Repository& repo, const std::string& blob,
                                            const std::string& path,
                                            std::optional<anchor::UnavailableReason>& unavailable) {
  const BlobEntry& entry = blob_entry(repo, blob, path);
  if (entry.error()) return Err{*entry.error()};
  if (entry.unavailable()) {
    unavailable = entry.unavailable();
    return std::string();
  }
  if (entry.text_is_bytes) return entry.text->bytes();
  std::string real = TRY(git::blob_data(repo, blob));
  if (is_lfs_path_memo(repo, path)) unavailable = replace_lfs_pointer(repo, path, real);
  return real;
}

const git::IndexEntryView* EngineState::probe_clean_entry(const git::Repository& repo, const std::string& path) {
  if (!trust_.worktree_text || !probe_vouches_) return nullptr;
  if (probe_dirty_.count(path) || conflicted_paths.count(path)) return nullptr;
  if (worktree_layer && worktree_layer->entries.count(path)) return nullptr;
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
                                                         const BlobEntry*& blob) {
  blob = nullptr;
  const git::IndexEntryView* clean = probe_clean_entry(repo, path);
  if (!clean) return nullptr;
  const git::IndexEntryView& e = *clean;
  // Line endings a blob already has are kept by Git on the way back where
  // the work-tree read would convert them, and an expanded `$Id: ...$` comes
  // back collapsed: such a blob is no stand-in for the file.
  BlobEntry& stored = blob_entry(repo, e.oid, path);
  if (!stored.text) return nullptr;
  if (!stored.round_trips) {
    const std::string_view bytes = stored.text->bytes();
    stored.round_trips = bytes.find('\r') == std::string_view::npos && bytes.find("$Id:") == std::string_view::npos;
  }
  if (!*stored.round_trips) return nullptr;
  blob = &stored;
  return &e;
}

std::optional<std::string> EngineState::vouched_index_blob(const git::Repository& repo, const std::string& path) {
  const BlobEntry* blob = nullptr;
  const git::IndexEntryView* e = vouched_entry(repo, path, blob);
  if (!e) return std::nullopt;
  return git::to_hex(e->oid);
}

Result<TextRead> EngineState::worktree_text(const git::Repository& repo, const std::string& path) {
  // A vouched file's text is its index blob's, remembered with the blob.
  if (const BlobEntry* vouched = nullptr; vouched_entry(repo, path, vouched))
    return TextRead{vouched->text.get(), std::nullopt};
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
  if (read_ahead_) {
    if (auto id = git::raw_from_hex(hex))
      if (auto size = read_ahead_->known_size(*id)) return *size;
  }
  return git::object_size(repo, hex);
}

std::uint64_t EngineState::worktree_size(const git::Repository& repo, const std::string& path) {
  layers::WorktreeFiles* files = worktree_files(repo);
  if (!files || !git::is_safe_relative_path(path)) return 0;
  return files->size(path);
}

std::vector<std::string> EngineState::closing_warnings(const git::Repository& repo) {
  // 1. The session's own warnings come last.
  for (auto& w : session.warnings) warnings.push_back(std::move(w));
  session.warnings.clear();
  std::vector<std::string> lines;
  // 2. A rewritten index file.
  if (index_trailer) {
    auto now = layers::read_index_trailer(repo);
    if (now.ok() && *now != *index_trailer) lines.push_back("warning: index changed during stale; consider re-running");
  }
  // 3. The collected warnings.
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
  out.head = std::move(head);
  out.index_layer = std::move(index_layer);
  out.worktree_layer = std::move(worktree_layer);
  out.conflicted_paths = std::move(conflicted_paths);
  out.content = std::move(content);
  out.examined = examined;
  out.clean = clean;
  return out;
}

Result<SourceLayers> build_source_layers(const git::Repository& repo, const ResolveOptions& options) {
  auto state = TRY(EngineState::new_with_fuzzy_threshold(repo, options.examined, options.fuzzy_threshold));
  for (const auto& w : state.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  state.warnings.clear();
  return state.take_layers();
}

}  // namespace resolver::engine
