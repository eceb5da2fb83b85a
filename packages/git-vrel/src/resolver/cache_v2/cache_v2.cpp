#include "resolver/cache_v2/cache_v2.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "git/file_mode.hpp"
#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "resolver/cache_v2/ahead.hpp"
#include "resolver/cache_v2/anchor_index.hpp"
#include "resolver/cache_v2/baseline.hpp"
#include "resolver/cache_v2/build.hpp"
#include "resolver/cache_v2/carry.hpp"
#include "resolver/cache_v2/corpus_ahead.hpp"
#include "resolver/cache_v2/index_facts.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/overlay.hpp"
#include "resolver/cache_v2/schema.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/named.hpp"
#include "resolver/engine/ordering.hpp"
#include "resolver/engine/stale_scan.hpp"
#include "resolver/layers/index_layer.hpp"
#include "resolver/layers/rename_budget.hpp"
#include "resolver/layers/status.hpp"
#include "sys/file.hpp"
#include "sys/heap.hpp"
#include "sys/left_to_exit.hpp"
#include "sys/parallel.hpp"

namespace resolver::cache_v2 {

namespace {

using engine::anchor::AnchorResolved;
using engine::anchor::VrelResolved;
using engine::anchor::WholeResult;
using types::Error;

// The cache's answer to a full scan: the drifted vrels (in no particular
// order) and, on a clean tree, the anchor totals of every vrel file; or a
// refusal with its reason, after which the engine computes the answer.
struct CacheHit {
  std::vector<VrelResolved> vrels;
  std::optional<WholeResult> whole;
};
struct CacheFallback {
  std::string reason;
};
using CacheAnswer = std::variant<CacheHit, CacheFallback>;

// What one run has learned that the engine takes over when the cache does
// not answer: the status probe's outcome (so that `git status` is never
// asked twice: a probe that timed out is not waited for again), the vrel
// files loaded ahead, and the uncached pass once it has run, whose answer
// is then the run's whatever else fails.
struct Carried {
  // The attribute answers of the run: the forms of the anchored paths are
  // looked up beside the pass, which asks about the same paths.
  std::shared_ptr<git::AttributeMemo> attributes = std::make_shared<git::AttributeMemo>();
  std::optional<Result<layers::LayerStatus>> status;
  std::optional<vrel::read::Loaded> loaded;
  std::optional<Result<engine::StaleScan>> pass;
};

CacheAnswer decline(std::string reason) { return CacheFallback{std::move(reason)}; }
CacheAnswer decline(std::string_view what, const Error& e) { return CacheFallback{fmt::format("{}: {}", what, e.chain())}; }

bool disabled_by_env() {
  const char* v = std::getenv("GIT_VREL_CACHE_V2");
  return v && std::string_view(v) == "0";
}

// What the committed tables are keyed by, and what went into it.
struct Committed {
  std::string head;
  keys::CommittedKey key;
};

// The key's HEAD part: the HEAD tree, the vrel root's tree and the root.
Result<Committed> committed_head(const git::Repository& repo, std::string_view root) {
  Committed c;
  auto head = git::head_oid(repo);
  if (!head) return Error::git("cache_v2 head commit: " + head.error().message());
  c.head = std::move(head).value();
  auto tree = git::commit_tree_id(repo, c.head);
  if (!tree) return Error::git("cache_v2 head tree: " + tree.error().message());
  c.key.source_tree_key = std::move(tree).value();
  if (auto known = git::head_subtree_from_index(repo, root)) {
    c.key.vrel_tree_key = git::to_hex(*known);
  } else {
    auto entry = TRY(git::tree_entry_at(repo, "HEAD", std::string(root)));
    c.key.vrel_tree_key = entry && git::file_mode::is_tree(entry->mode) ? entry->oid : std::string(keys::EMPTY_TREE_ID);
  }
  c.key.vrel_root = std::string(root);
  return c;
}

// The whole key. Beside the filter configuration, the program's version, the
// threshold and the attribute sources outside HEAD all change answers.
Result<Committed> committed_key(const git::Repository& repo, std::string_view root, const engine::ResolveOptions& options,
                                const inputs::CommittedFacts& facts) {
  Committed c = TRY(committed_head(repo, root));
  c.key.filter_config_hash = inputs::answer_digest(repo, options, facts.anchored_dirs);
  return c;
}

// The HEAD versions of the vrel files, read the first time a step needs them.
class LazyRecords {
 public:
  LazyRecords(const git::Repository& repo, std::string_view root) : repo_(repo), root_(root) {}
  // The records are worked out beside the load of the vrel files that
  // `corpus` makes, when it makes them (it must outlive every read here).
  void derive_beside(corpus_ahead::CorpusAhead& corpus) { corpus_ = &corpus; }
  Result<const inputs::CommittedRecords*> get() {
    if (!records_ && corpus_) {
      auto span = perf::span("resolver.cache_v2.committed-records-wait");
      records_ = corpus_->take_records();
    }
    if (!records_) {
      auto span = perf::span("resolver.cache_v2.committed-records");
      records_ = build::committed_vrel_records(repo_, root_);
    }
    if (!*records_) return records_->error();
    return &records_->value();
  }
  // Their anchored paths, each once: several steps look them up.
  Result<const std::set<std::string>*> anchored() {
    const auto* read = TRY(get());
    if (!anchored_) anchored_ = inputs::anchored_paths(*read);
    return &*anchored_;
  }
  // For a command that exits once it has its answer: the records go with
  // the process rather than being freed one by one.
  void leave_to_exit() {
    if (records_) sys::leave_to_exit(std::move(*records_));
    if (anchored_) sys::leave_to_exit(std::move(*anchored_));
    records_.reset();
    anchored_.reset();
  }

 private:
  const git::Repository& repo_;
  std::string_view root_;
  corpus_ahead::CorpusAhead* corpus_ = nullptr;
  std::optional<Result<inputs::CommittedRecords>> records_;
  std::optional<std::set<std::string>> anchored_;
};

// The committed facts of HEAD: stored, or worked out from the records and
// stored. Finding the anchored pointer files reads every anchored HEAD
// blob, which only matters where a rule could make an anchored path an LFS
// path: a committed one on the way names the filter (then they are found
// here and now), or one HEAD does not vouch for does (then that runs on a
// thread and handle of its own while the run goes on as if there are none,
// which nearly always holds). Where no rule names it they are not looked
// for, until a run finds one that does. `settle` waits for the search and
// says whether the run's guess held. Facts not stored yet mark a first run
// for this HEAD, which makes an uncached scan: the load of the vrel files
// for it starts (`corpus`, unless that is the caller's business).
class FactsRun {
 public:
  using Pointers = std::optional<std::vector<inputs::CommittedFacts::Pointer>>;
  static FactsRun start(const git::Repository& repo, const schema::CacheDb& db, const Committed& head,
                        LazyRecords& records, corpus_ahead::CorpusAhead* corpus, std::string_view root,
                        inputs::RuleFileIdentities& rule_files) {
    FactsRun run;
    const auto load = [&] {
      if (auto stored = baseline::load_committed_facts(db, head.key); stored && *stored)
        if (auto facts = inputs::decode_facts(**stored)) {
          run.facts_ = std::move(*facts);
          return true;
        }
      return false;
    };
    // A new HEAD whose commit left every committed answer as it was takes
    // over what the HEAD before it stored.
    const auto loaded = [&] {
      if (load()) return true;
      const bool carried = carry::from_earlier_head(repo, db, head.key, root);
      perf::counter("cache_v2.carried-over", carried ? 1 : 0);
      return carried && load();
    };
    if (loaded()) {
      if (!run.facts_.pointers_searched && inputs::lfs_named_outside_head(repo, run.facts_.anchored_dirs, &rule_files))
        run.search_now(repo, head, records);
      return run;
    }
    if (corpus && !corpus->started()) corpus->start(repo, root);
    auto read = records.get();
    auto span = perf::span("resolver.cache_v2.committed-facts");
    if (!read) {
      run.facts_ = inputs::committed_facts(repo, head.key.source_tree_key, nullptr);
      return run;
    }
    const std::set<std::string>& paths = **records.anchored();
    run.facts_ = inputs::committed_facts_from_attributes(repo, head.key.source_tree_key, *read, paths);
    run.store_ = true;
    if (run.facts_.lfs_relevant) {
      inputs::add_pointers(run.facts_, inputs::committed_pointers(repo, head.key.source_tree_key, paths));
      return run;
    }
    if (!inputs::lfs_named_outside_head(repo, run.facts_.anchored_dirs, &rule_files)) return run;
    // One reader is enough beside the scan it nearly always runs under,
    // which wants the processors and the object store's locks itself.
    run.pointers_ = ahead::start(repo, [tree = head.key.source_tree_key, &paths](const git::Repository& handle) {
      return inputs::committed_pointers(handle, tree, paths, 1);
    });
    // No thread to spare: found here and now.
    if (!run.pointers_.valid())
      inputs::add_pointers(run.facts_, inputs::committed_pointers(repo, head.key.source_tree_key, paths));
    return run;
  }

  const inputs::CommittedFacts& facts() const { return facts_; }

  // Waits for the pointer files and stores the facts once they are whole.
  // False when pointer files turned up: what the run did with the facts
  // it had does not hold for HEAD. With `search`, pointer files not looked
  // for are looked for now: a run whose dirty state may hold a rule the
  // key does not read (an index HEAD does not vouch for) builds nothing
  // for HEAD on a guess.
  bool settle(const git::Repository& repo, const schema::CacheDb& db, const Committed& head, LazyRecords& records,
              bool search = false) {
    bool held = true;
    if (pointers_.valid()) {
      auto span = perf::span("resolver.cache_v2.committed-pointers-wait");
      Pointers found = pointers_.get();
      held = found && found->empty();
      inputs::add_pointers(facts_, std::move(found));
    } else if (search && !facts_.pointers_searched) {
      held = search_now(repo, head, records);
    }
    if (std::exchange(store_, false))
      if (auto stored = baseline::store_committed_facts(db, head.key, inputs::encode_facts(facts_)); !stored)
        perf::note("cache_v2.store-inputs-failed: " + stored.error().chain());
    return held;
  }

 private:
  // The pointer files among the anchored paths, found on the run's thread;
  // the facts are stored again with them. False when there are any.
  bool search_now(const git::Repository& repo, const Committed& head, LazyRecords& records) {
    auto span = perf::span("resolver.cache_v2.committed-pointers");
    auto anchored = records.anchored();
    Pointers found = anchored ? inputs::committed_pointers(repo, head.key.source_tree_key, **anchored) : std::nullopt;
    const bool none = found && found->empty();
    inputs::add_pointers(facts_, std::move(found));
    store_ = true;
    return none;
  }

  inputs::CommittedFacts facts_;
  std::future<Pointers> pointers_;
  bool store_ = false;
};

bool is_unavailable(const AnchorResolved& a) {
  return std::holds_alternative<engine::anchor::status::ContentUnavailable>(a.status);
}

// Whether one of `paths` is skip-worktree in the index (or the index cannot be read).
bool any_skip_worktree(const git::Repository& repo, const std::set<std::string>& paths) {
  auto found = git::any_skip_worktree_among(repo, paths);
  return !found || *found;
}

// Whether results may be stored: none of them depends on something outside
// the key. Unavailable content can become available without any key
// changing; two anchors with one id cannot be told apart in stored rows; an
// anchor on a path not in HEAD is judged by the index and work tree; a
// skip-worktree path is judged by what the sparse checkout left out.
bool storable(const git::Repository& repo, const std::vector<VrelResolved>& vrels) {
  std::set<std::string> paths;
  for (const auto& v : vrels) {
    std::set<std::string> ids;
    for (const auto& a : v.anchors) {
      if (is_unavailable(a) || !a.anchored.blob || !ids.insert(a.anchor_id).second) return false;
      paths.insert(a.anchored.path);
    }
  }
  return !any_skip_worktree(repo, paths);
}

bool has_duplicate_anchor_ids(const inputs::CommittedRecords& records) {
  for (const auto& [name, vrel] : records) {
    std::set<std::string> ids;
    for (const auto& [id, anchor] : vrel.anchors)
      if (!ids.insert(id).second) return true;
  }
  return false;
}

std::optional<keys::IndexTrailer> read_trailer(const git::Repository& repo) {
  auto t = layers::read_index_trailer(repo);
  if (!t) return std::nullopt;
  return *t;
}

std::vector<VrelResolved> drifted_copies(const std::vector<VrelResolved>& vrels) {
  std::vector<VrelResolved> out;
  for (const auto& v : vrels)
    if (engine::anchor::is_drifted(v)) out.push_back(v);
  return out;
}

// The dirty state's content: every dirty path and every affected vrel file
// with its identity in the work tree.
struct DirtyDigests {
  keys::Digest source{};
  keys::Digest vrel{};
  bool operator==(const DirtyDigests&) const = default;
};
// Each identity is a read and a hash of one file, a few hundred of them on a
// dirty run: spread over a few threads. Only the work-tree path is read off
// the handle, which any thread may do.
constexpr std::size_t kIdentityWorkers = 4;
std::vector<std::pair<std::string, std::string>> identities(const git::Repository& repo,
                                                            std::vector<std::string> paths) {
  std::vector<std::pair<std::string, std::string>> out(paths.size());
  sys::parallel_for(paths.size(), sys::worker_count(paths.size(), kIdentityWorkers), [&](std::size_t, std::size_t i) {
    out[i].second = inputs::file_content_identity(repo, paths[i]);
    out[i].first = std::move(paths[i]);
    return true;
  });
  return out;
}

DirtyDigests dirty_digests(const git::Repository& repo, std::string_view root, const std::set<std::string>& dirty,
                           const std::set<std::string>& affected) {
  std::vector<std::string> paths(dirty.begin(), dirty.end());
  for (const auto& name : affected) paths.push_back(std::string(root) + "/" + name);
  auto all = identities(repo, std::move(paths));
  const auto split = all.begin() + static_cast<std::ptrdiff_t>(dirty.size());
  const std::vector<std::pair<std::string, std::string>> sources(std::make_move_iterator(all.begin()),
                                                                 std::make_move_iterator(split));
  const std::vector<std::pair<std::string, std::string>> vrels(std::make_move_iterator(split),
                                                               std::make_move_iterator(all.end()));
  return {keys::content_identity_fingerprint(keys::TAG_DIRTY_SOURCE, sources),
          keys::content_identity_fingerprint(keys::TAG_DIRTY_VREL, vrels)};
}

// The baseline for the committed key: loaded, or built from the HEAD
// versions of the vrel files and stored (only when HEAD and the key are the
// same after the build), then read back. A baseline that cannot be stored or
// read back serves from memory.
struct Baseline {
  std::vector<VrelResolved> vrels;  // the vrels with a non-Fresh anchor
  inputs::Converted converted;      // the vrels a clean tree does not vouch for
  std::optional<engine::anchor::WholeResult> whole;
  std::string whole_conditions;
  // The conditions as they read while the status probe ran, when taken then.
  std::optional<std::string> conditions_now;
};
// The stored baseline of the committed key, or none; a failed load declines.
Result<std::variant<std::optional<Baseline>, CacheAnswer>> stored_baseline(const schema::CacheDb& db,
                                                                          const Committed& committed,
                                                                          const std::string& availability) {
  using Out = std::variant<std::optional<Baseline>, CacheAnswer>;
  auto loaded = baseline::load_baseline(db, committed.key, availability);
  if (!loaded) return Out(decline("load-baseline", loaded.error()));
  if (!*loaded) {
    perf::counter("cache_v2.baseline-miss", 1);
    return Out(std::optional<Baseline>());
  }
  perf::counter("cache_v2.baseline-hit", 1);
  auto& got = **loaded;
  return Out(std::optional(Baseline{std::move(got.vrels), std::move(got.converted), std::move(got.whole),
                                    std::move(got.whole_conditions)}));
}

// The uncached scan a first run makes anyway, with every vrel's result
// and the layers it read: the baseline, the whole result and the overlay
// are taken from it where they can be. It takes the run's status probe as
// its own, and prints its warnings itself, as an uncached run does. Once it
// has run, its answer (or its error) is the run's.
const engine::StaleScan* first_pass(const git::Repository& repo, std::string_view root,
                                    const engine::ResolveOptions& options, Carried& carried) {
  if (!carried.pass) {
    engine::ScanRequest request{options};
    request.retain_layers = true;
    request.keep_loaded_vrels = true;
    request.keep_every_vrel = true;
    if (carried.status) request.known_status = &*carried.status;
    request.loaded = std::exchange(carried.loaded, std::nullopt);
    request.attributes = carried.attributes;
    carried.pass = engine::stale_scan(repo, root, std::move(request));
  }
  return *carried.pass ? &carried.pass->value() : nullptr;
}

// The committed vrels that anchor a dirty path, resolved against HEAD alone
// on a thread and handle of their own while the run's uncached scan goes on:
// the scan cannot vouch for them, so the baseline resolves them in any case.
class HeadAhead {
 public:
  // Without a thread to spare the baseline resolves them with the rest.
  void start(const git::Repository& repo, const inputs::CommittedRecords& records, std::set<std::string> names) {
    if (names.empty()) return;
    pending_ = ahead::start(repo, [&records, names = std::move(names)](const git::Repository& handle) {
      return build::resolve_against_head(handle, records, names);
    });
  }
  // The results, once; none when it did not run or its driver failed (the
  // baseline then resolves those vrels itself).
  std::optional<build::HeadResults> take() {
    if (!pending_.valid()) return std::nullopt;
    auto span = perf::span("resolver.cache_v2.head-ahead-wait");
    auto got = pending_.get();
    if (!got) return std::nullopt;
    return std::move(got).value();
  }

 private:
  std::future<Result<build::HeadResults>> pending_;
};

// The baseline built from the HEAD versions of the vrel files and stored
// (only when HEAD and the key are the same after the build), then read
// back; one that cannot be stored or read back serves from memory. With the
// run's uncached scan, the vrels it shows all Fresh at HEAD are not
// resolved again; which anchored paths are plain enough to tell may have
// been worked out beside the scan (`plain`).
Result<std::variant<Baseline, CacheAnswer>> built_baseline(const git::Repository& repo, const schema::CacheDb& db,
                                                           std::string_view root, const engine::ResolveOptions& options,
                                                           const Committed& committed, const std::string& availability,
                                                           const inputs::CommittedFacts& facts, LazyRecords& records,
                                                           const engine::StaleScan* pass, HeadAhead* ahead = nullptr,
                                                           std::future<std::vector<build::PathForm>>* forms_ahead = nullptr) {
  using Out = std::variant<Baseline, CacheAnswer>;
  auto span = perf::span("resolver.cache_v2.baseline");
  auto read = records.get();
  if (!read) return Out(decline("build-baseline", read.error()));
  std::set<std::string> fresh;
  const std::set<std::string>& anchored = *TRY(records.anchored());
  const std::vector<build::PathForm> forms = forms_ahead && forms_ahead->valid()
                                                 ? forms_ahead->get()
                                                 : build::anchored_path_forms(repo, anchored);
  inputs::Converted converted = build::converted_vrels(**read, anchored, forms);
  if (pass) fresh = build::fresh_at_head(repo, **read, anchored, forms, build::worktree_pass_of(*pass));
  std::optional<build::HeadResults> early = ahead ? ahead->take() : std::nullopt;
  // The vrels found Fresh are kept as a count: the baseline stores nothing else of them.
  std::uint64_t unlisted_fresh = 0;
  auto built = build::build_committed_vrels(repo, **read, fresh, early ? &*early : nullptr, &unlisted_fresh);
  if (!built) return Out(decline("build-baseline", built.error()));
  // The baseline's verdicts only choose which vrels a dirty run resolves
  // again (every vrel with a non-Fresh anchor is), so it is kept even when
  // some of them read content outside the key.
  auto again = committed_key(repo, root, options, facts);
  if (again && again->head == committed.head && again->key == committed.key) {
    // The anchor index waits for the first dirty run: a clean one never reads it.
    auto store_span = perf::span("resolver.cache_v2.store-baseline");
    if (auto stored = baseline::store_baseline(db, committed.key, availability, *built, unlisted_fresh, converted);
        !stored)
      perf::note("cache_v2.store-baseline-failed: " + stored.error().chain());
    if (auto reread = baseline::load_baseline(db, committed.key, availability); reread && *reread) {
      sys::leave_to_exit(std::move(built).value());
      auto& got = **reread;
      return Out(Baseline{std::move(got.vrels), std::move(got.converted), std::move(got.whole),
                          std::move(got.whole_conditions)});
    }
  } else {
    perf::note("cache_v2.store-baseline-skipped: inputs changed");
  }
  return Out(Baseline{build::drifted_only(std::move(built).value()), std::move(converted), std::nullopt, {}});
}

// Named resolution with the caller's options, answered from the run's
// uncached scan when it made one, and otherwise over the status the run's
// probe gave: `git status` is asked once per run.
// With `layer_warnings`, a resolution over a state of its own tells there
// what its layers warned (it prints them as it ends); one from the pass
// leaves it alone.
build::NamedResolver resolver_for(const git::Repository& repo, std::string_view root,
                                  const engine::ResolveOptions& options, const engine::StaleScan* pass,
                                  const layers::LayerStatus& status,
                                  std::optional<std::vector<std::string>>* layer_warnings = nullptr) {
  return [&repo, root, &options, pass, &status,
          layer_warnings](const std::vector<std::string>& names) -> Result<engine::NamedResult> {
    if (pass)
      if (auto named = build::named_from_pass(*pass, names)) {
        perf::counter("cache_v2.resolved-from-pass", names.size());
        return std::move(*named);
      }
    auto state = TRY(engine::EngineState::new_with_fuzzy_threshold(repo, options.examined, options.fuzzy_threshold,
                                                                   Result<layers::LayerStatus>(status)));
    if (layer_warnings) *layer_warnings = state.warnings;
    auto named = TRY(engine::resolve_named_vrels_with_state(repo, names, root, std::move(state), options, false));
    return std::move(named.results);
  };
}

// When the run's status probe began, by the coarse clock the kernel stamps
// file times with, less a margin for its granularity.
struct ProbeTime {
  std::int64_t ns = 0;
  static ProbeTime now() {
    struct timespec at {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &at);
    constexpr std::int64_t kMargin = 20'000'000;
    return ProbeTime{sys::nanoseconds(at) - kMargin};
  }
};

// The paths the results read in the work tree: their anchored and current places.
std::set<std::string> resolved_paths(const std::vector<VrelResolved>& vrels) {
  std::set<std::string> out;
  for (const auto& v : vrels)
    for (const auto& a : v.anchors) {
      out.insert(a.anchored.path);
      if (a.current) out.insert(a.current->path);
    }
  return out;
}

// Whether none of `paths` changed in the work tree since the probe began
// (what the probe said of them still holds): each is there and its inode
// changed before then. A path that cannot name a work-tree file is read by
// nobody.
bool untouched_since(const git::Repository& repo, const ProbeTime& probed, const std::set<std::string>& paths) {
  auto work = repo.work_dir_path();
  if (!work) return false;
  git::LeadingDirsMemo dirs(*work);
  for (const auto& path : paths) {
    if (!git::is_safe_relative_path(path)) continue;
    struct stat st;
    if (!dirs.lstat(path, st)) return false;
    if (sys::nanoseconds(st.st_ctim) >= probed.ns || sys::nanoseconds(st.st_mtim) >= probed.ns) return false;
  }
  return true;
}

// Whether the whole result of a clean tree may be derived from the
// baseline, resolving again only the vrels it found drifting. Everything
// else is Fresh at HEAD, and on a clean tree the index and the work tree
// hold HEAD's content, except where content is not read as HEAD holds it:
// LFS, promisor objects, sparse checkouts and skip-worktree paths.
bool derivable(const git::Repository& repo, const inputs::CommittedFacts& facts,
               const inputs::Availability& availability, const inputs::CommittedRecords& records,
               const std::set<std::string>& anchored) {
  return !facts.lfs_relevant && !availability.sparse && !availability.promisor &&
         !has_duplicate_anchor_ids(records) && !any_skip_worktree(repo, anchored);
}

// What a whole result of a clean tree holds under: the availability of
// content and the identities of the converted files (as the index check
// found them, where given).
std::string whole_conditions(const git::Repository& repo, const inputs::Availability& availability,
                             const inputs::Converted& converted,
                             const git::StatCleanCheck::LookedAt* looked = nullptr) {
  return availability.key_text() + "\n" + inputs::converted_identity(repo, converted, looked);
}

Result<CacheAnswer> clean_path(const git::Repository& repo, const schema::CacheDb& db, std::string_view root,
                               const engine::ResolveOptions& options, const Committed& committed,
                               const inputs::CommittedFacts& facts, const inputs::Availability& availability,
                               LazyRecords& lazy, Baseline baseline, const std::optional<keys::IndexTrailer>& trailer,
                               const layers::LayerStatus& status, const ProbeTime& probed,
                               const engine::StaleScan* pass, const git::StatCleanCheck::LookedAt* looked) {
  perf::counter("cache_v2.warm-clean", 1);
  perf::counter("cache_v2.fallback", 0);
  // A whole result holds while the content it read can still be read as it
  // was: the same availability, the same bytes in every converted file.
  // They are taken as the index check found them, before any file was
  // read; asked again (below), the kernel tells of a change since.
  const auto conditions = [&] { return whole_conditions(repo, availability, baseline.converted); };
  const std::string held = baseline.conditions_now
                               ? *baseline.conditions_now
                               : whole_conditions(repo, availability, baseline.converted, looked);
  if (baseline.whole && baseline.whole_conditions == held) {
    perf::counter("cache_v2.whole-result-loaded", 1);
    auto vrels = drifted_copies(baseline.whole->vrels);
    schema::fold_log_if_large(db);
    return CacheAnswer(CacheHit{std::move(vrels), std::move(baseline.whole)});
  }
  auto read = lazy.get();
  if (!read) return decline("build-whole-result", read.error());
  const inputs::CommittedRecords& records = **read;
  // Beside the vrels the baseline found drifting, those a clean tree does
  // not vouch for are resolved.
  std::set<std::string> drifting = baseline.converted.names;
  for (const auto& v : baseline.vrels) drifting.insert(v.name);
  auto anchored = lazy.anchored();
  if (!anchored) return decline("build-whole-result", anchored.error());
  const bool derive = derivable(repo, facts, availability, records, **anchored);
  perf::counter("cache_v2.whole-result-derived", derive ? 1 : 0);
  auto built = build::build_clean_whole_result(repo, root, records, options, derive ? &drifting : nullptr,
                                               resolver_for(repo, root, options, pass, status));
  if (!built) return decline("build-whole-result", built.error());
  if (!*built) return CacheAnswer(CacheHit{build::drifted_only(std::move(baseline.vrels)), std::nullopt});
  build::CleanWhole& clean = **built;
  if (clean.has_interior_anchor)
    return CacheAnswer(CacheHit{build::drifted_only(std::move(clean.whole.vrels)), std::nullopt});

  // Stored only when it depends on nothing outside its key and the tree is
  // still the clean one it was computed for.
  // A whole result that resolved nothing is the baseline's, which holds
  // for every clean tree of its key: only the key is checked again.
  // What a filter driver gives cannot be keyed: its health is asked anew.
  const bool keep =
      baseline.converted.filtered.empty() && !has_duplicate_anchor_ids(records) && storable(repo, clean.resolved);
  const bool resolved_any = !derive || !drifting.empty();
  auto again = committed_key(repo, root, options, facts);
  // The tree is still the clean one the probe saw when no file the
  // resolution read has changed since the probe began (a second `git
  // status` would double the wait on a probe that hangs).
  const bool still_clean = !resolved_any || untouched_since(repo, probed, resolved_paths(clean.resolved));
  const bool unchanged = still_clean && again && again->head == committed.head && again->key == committed.key &&
                         read_trailer(repo) == trailer && conditions() == held;
  if (keep && unchanged) {
    if (auto stored = baseline::store_whole_result(db, committed.key, clean.whole, held); !stored)
      perf::note("cache_v2.store-whole-result-failed: " + stored.error().chain());
  } else {
    perf::note(keep ? "cache_v2.store-whole-result-skipped: inputs changed"
                    : "cache_v2.store-whole-result-skipped: depends on state outside its key");
  }
  // A whole result that could not be stored is handed on as plain drifted
  // vrels: the report then treats them as it treats an uncached scan.
  auto vrels = drifted_copies(clean.whole.vrels);
  if (!keep) return CacheAnswer(CacheHit{std::move(vrels), std::nullopt});
  return CacheAnswer(CacheHit{std::move(vrels), std::move(clean.whole)});
}

struct DirtyState {
  layers::LayerStatus status;
  std::vector<std::string> warnings;  // of the HEAD-to-index layer
  std::set<std::string> dirty;
  std::optional<keys::IndexTrailer> trailer;
  index_facts::IndexFacts index;
  // Every tracked file as the index check found it, where it answered.
  std::shared_ptr<const git::StatCleanCheck::LookedAt> looked;
};

// A file at a path the sparse checkout left out is one Git does not look
// at, like every unwatched one: what the work tree holds there is read on
// every run, never stored.
index_facts::IndexFacts watched_now(const git::Repository& repo, index_facts::IndexFacts facts) {
  if (auto work = repo.work_dir_path()) index_facts::watch_present_left_out(*work, facts);
  return facts;
}

// What the index says beyond `git status`: stored under the index checksum,
// or read from the index and stored while it stays the same file.
Result<index_facts::IndexFacts> index_facts_for(const git::Repository& repo, const schema::CacheDb& db,
                                                std::string_view root, const Committed& committed,
                                                const inputs::CommittedFacts& facts,
                                                const inputs::Availability& available,
                                                const std::optional<keys::IndexTrailer>& trailer) {
  auto span = perf::span("resolver.cache_v2.index-facts");
  std::optional<keys::Digest> key;
  if (trailer) {
    key = keys::index_facts_key(*trailer, keys::committed_key_digest(committed.key), available.sparse);
    // A row that cannot be read is one to make again.
    if (auto loaded = index_facts::load(db, *key); loaded && *loaded) {
      perf::counter("cache_v2.index-facts-hit", 1);
      return watched_now(repo, std::move(**loaded));
    }
  }
  perf::counter("cache_v2.index-facts-hit", 0);
  auto index = TRY(git::IndexSnapshot::current(repo));
  index_facts::IndexFacts scanned = index_facts::scan(*index, {available.sparse, root, &facts.anchored_dirs});
  if (key && read_trailer(repo) == trailer) {
    if (auto stored = index_facts::store(db, *key, scanned); !stored)
      perf::note("cache_v2.store-index-facts-failed: " + stored.error().chain());
  }
  return watched_now(repo, std::move(scanned));
}

// A store of the committed anchor index (tens of thousands of rows) made
// on a connection and thread of its own while the run's uncached scan goes
// on; `finish` waits for it, before the run's connection writes again.
class IndexStore {
 public:
  void start(std::string common_dir, keys::CommittedKey key, const inputs::CommittedRecords& records) {
    auto store = [common_dir = std::move(common_dir), key = std::move(key), &records]() -> std::string {
      auto db = schema::open_cache_in(common_dir);
      if (!db) return db.error().chain();
      auto stored = anchor_index::store_anchor_index(*db, key, records);
      return stored ? std::string() : stored.error().chain();
    };
    try {
      pending_ = sys::start_background(std::move(store));
    } catch (const std::system_error&) {
      failure_ = store();  // no thread to spare
    }
  }
  // Waits for the store; a failure becomes a timing note.
  void finish() {
    if (pending_.valid()) {
      auto span = perf::span("resolver.cache_v2.store-anchor-index-wait");
      failure_ = pending_.get();
    }
    if (!failure_.empty()) perf::note("cache_v2.store-anchor-index-failed: " + std::exchange(failure_, {}));
  }

 private:
  std::future<std::string> pending_;  // the failure's text, empty for none
  std::string failure_;
};

// The vrels a dirty state touches, found through the committed vrels'
// anchor index (stored now from the HEAD versions of the vrel files when it
// is missing), reading only the vrel files that are dirty themselves; or,
// when the index can be neither read nor made, by reading every vrel file.
// With `later`, a missing index is stored there while the run goes on, and
// the records answer for it meanwhile.
Result<inputs::Affected> affected_vrels(const git::Repository& repo, const schema::CacheDb& db, std::string_view root,
                                        const Committed& committed, LazyRecords& records,
                                        const std::set<std::string>& dirty, IndexStore* later = nullptr) {
  auto span = perf::span("resolver.cache_v2.affected");
  const std::set<std::string> dirty_names = inputs::dirty_vrel_names(dirty, root);
  auto touched = anchor_index::touched_by(db, committed.key, dirty, dirty_names);
  if (touched && !*touched) {
    // Stored only for the vrel tree the records were read from.
    auto read = records.get();
    auto again = committed_head(repo, root);
    if (read && again && again->key.vrel_tree_key == committed.key.vrel_tree_key) {
      if (later) {
        later->start(repo.common_dir(), committed.key, **read);
        touched = std::optional(anchor_index::touched_in(**read, dirty, dirty_names));
      } else {
        if (auto stored = anchor_index::store_anchor_index(db, committed.key, **read); !stored)
          perf::note("cache_v2.store-anchor-index-failed: " + stored.error().chain());
        touched = anchor_index::touched_by(db, committed.key, dirty, dirty_names);
      }
    }
  }
  if (touched && *touched) {
    perf::counter("cache_v2.anchor-index-hit", 1);
    return inputs::vrels_affected_given(repo, dirty, root, std::move(**touched));
  }
  perf::counter("cache_v2.anchor-index-hit", 0);
  return inputs::vrels_affected_by(repo, dirty, root);
}

bool has_duplicate_anchor_ids(const VrelResolved& v) {
  std::set<std::string_view> ids;
  for (const auto& a : v.anchors)
    if (!ids.insert(a.anchor_id).second) return true;
  return false;
}

// What a report of a dirty state shows beside the drifted vrels: the anchors
// of every vrel file the work tree holds, from the committed anchor index
// and the dirty vrel files the affected step read, so that the command need
// not read every vrel file again. A vrel file git does not report dirty
// holds what HEAD holds. None wherever a full load could find something
// else: leftovers of an interrupted write, a conflict, an anchor inside the
// root (the report lists those from the files), or drifted vrels whose
// anchors share an id (the report orders those by the file).
std::optional<WholeResult> dirty_whole(const schema::CacheDb& db, const Committed& committed, std::string_view root,
                                       const inputs::VrelListing& listing, const inputs::Affected& affected,
                                       const DirtyState& state, const std::vector<VrelResolved>& drifted,
                                       std::optional<anchor_index::CommittedTotals> ahead) {
  if (!affected.dirty_files_read || affected.dirty_conflict || affected.dirty_interior || listing.leftovers ||
      state.status.conflict)
    return std::nullopt;
  if (std::any_of(drifted.begin(), drifted.end(), [](const VrelResolved& v) { return has_duplicate_anchor_ids(v); }))
    return std::nullopt;
  auto totals = ahead ? Result<std::optional<anchor_index::CommittedTotals>>(std::move(ahead))
                      : anchor_index::committed_totals(db, committed.key);
  if (!totals || !*totals || (*totals)->interior || (*totals)->vrel_files != listing.committed.size())
    return std::nullopt;
  const std::set<std::string> dirty_names = inputs::dirty_vrel_names(state.dirty, root);
  const auto& head = listing.committed;
  const auto& work = listing.worktree;
  auto& counted = (*totals)->anchors;
  WholeResult whole;
  whole.vrels = drifted;
  // Most often no vrel file is dirty and each one has anchors: the totals
  // are then the committed ones as they stand.
  if (dirty_names.empty() && head == work && counted.size() == head.size() &&
      std::equal(head.begin(), head.end(), counted.begin(), [](const auto& a, const auto& b) { return a == b.first; })) {
    whole.vrel_anchor_totals = std::move(counted);
    return whole;
  }
  // Otherwise one walk over three sorted lists: the vrel files of HEAD,
  // those of the work tree, and the committed totals.
  whole.vrel_anchor_totals.reserve(std::max(head.size(), work.size()));
  auto h = head.begin(), w = work.begin();
  auto c = counted.begin();
  while (h != head.end() || w != work.end()) {
    const bool in_head = h != head.end() && (w == work.end() || *h <= *w);
    const bool in_worktree = w != work.end() && (h == head.end() || *w <= *h);
    const std::string& name = in_head ? *h : *w;
    if (in_head) ++h;
    if (in_worktree) ++w;
    if (dirty_names.count(name)) {
      if (auto it = affected.dirty_totals.find(name); it != affected.dirty_totals.end())
        whole.vrel_anchor_totals.emplace_back(name, it->second);
      continue;
    }
    if (!in_head || !in_worktree) return std::nullopt;
    while (c != counted.end() && c->first < name) ++c;
    whole.vrel_anchor_totals.emplace_back(name, c != counted.end() && c->first == name ? c->second : 0);
  }
  return whole;
}

// A first run's uncached scan, and what the dirty state's key reads as it
// was before the scan ran: an overlay taken from the scan is stored only
// when the key still reads the same afterwards.
struct ColdPass {
  const engine::StaleScan* scan = nullptr;
  std::optional<inputs::Affected> affected;
  DirtyDigests before;
};

Result<CacheAnswer> dirty_path(const git::Repository& repo, const schema::CacheDb& db, std::string_view root,
                               const engine::ResolveOptions& options, const Committed& committed, LazyRecords& records,
                               Baseline baseline, const DirtyState& state, const inputs::VrelListing& listing,
                               std::optional<anchor_index::CommittedTotals> totals, const ColdPass* cold,
                               inputs::RuleFileIdentities& rule_files) {
  perf::counter("cache_v2.warm-dirty", 1);
  auto affected = cold && cold->affected ? Result<inputs::Affected>(*cold->affected)
                                         : affected_vrels(repo, db, root, committed, records, state.dirty);
  if (!affected) return decline("affected", affected.error());
  // A vrel the baseline found drifting is resolved again as well: its
  // verdict may read the dirty layers through a relocation or a similarity
  // search, whatever paths it anchors.
  for (const auto& v : baseline.vrels) affected->names.insert(v.name);
  // So is every vrel whose files Git may read otherwise than HEAD holds
  // them: the status probe does not vouch for those.
  affected->names.insert(baseline.converted.names.begin(), baseline.converted.names.end());
  affected->anchor_paths.insert(baseline.converted.paths.begin(), baseline.converted.paths.end());
  perf::counter("cache_v2.affected-vrels", affected->names.size());
  TRY(git::work_dir(repo));

  std::optional<perf::Span> keying(std::in_place, "resolver.cache_v2.overlay-key");
  const DirtyDigests digests = dirty_digests(repo, root, state.dirty, affected->names);
  keys::OverlayKeyInputs key = keys::OverlayKeyInputs::make(committed.key);
  key.index_digest = keys::index_checksum_bytes(state.trailer, state.status.index_dirty);
  key.dirty_vrel_digest = digests.vrel;
  key.dirty_source_digest = digests.source;
  // The rename budget shapes the layers; the attribute files on the way to
  // the dirty paths and to what the affected vrels anchor shape how they read.
  // A search for moved content may read any file the index holds, so the
  // attribute files of every directory holding one count as well; a path
  // Git does not look at is judged by what its flag says; and a path the
  // sparse checkout leaves out is read once it is put back.
  std::set<std::string> attribute_paths = affected->anchor_paths;
  attribute_paths.insert(state.dirty.begin(), state.dirty.end());
  std::set<std::string> attribute_dirs = inputs::ancestor_dirs_of(attribute_paths);
  attribute_dirs.insert(state.index.dirs.begin(), state.index.dirs.end());
  auto mode = inputs::mode_entries();
  const auto attributes = inputs::answer_digest(repo, options, attribute_dirs, &rule_files);
  mode.emplace_back("attributes", schema::hex32(attributes));
  for (const auto& [path, flags] : state.index.unwatched) mode.emplace_back("unwatched:" + path, std::to_string(flags));
  if (!state.index.left_out.empty())
    mode.emplace_back("left-out", schema::hex32(index_facts::left_out_digest(state.index)));
  const std::string lfs_store = inputs::lfs_store_identity(repo);
  mode.emplace_back("lfs-store", lfs_store);
  const std::string converted = inputs::converted_identity(repo, baseline.converted, state.looked.get());
  mode.emplace_back("converted", converted);
  key.mode_digest = keys::content_identity_fingerprint(keys::TAG_MODE_EFFECTIVE, mode);
  keying.reset();

  // A run that resolves prints the warnings of the layers it reads; one
  // answered from a stored overlay prints those the layers gave the run
  // that stored it. The work-tree layer is read over the paths the status
  // probe names, and warns only when they are more than the rename budget:
  // short of it, the layers warn what this run's own read of the
  // HEAD-to-index layer did. The uncached pass prints its own.
  const bool scanned = cold && cold->scan;
  const bool worktree_may_warn = state.status.worktree_dirty.size() > layers::rename_budget();
  const auto print = [&](const std::vector<std::string>& lines) {
    if (!scanned)
      for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  };
  overlay::DirtyOverlay found;
  bool overlay_hit = false;
  {
    auto span = perf::span("resolver.cache_v2.overlay");
    auto loaded = overlay::load_overlay(db, key);
    if (!loaded) return decline("load-overlay", loaded.error());
    if (*loaded) {
      perf::counter("cache_v2.overlay-hit", 1);
      overlay_hit = true;
      found = std::move(**loaded);
      print(found.warnings);
    } else {
      perf::counter("cache_v2.overlay-miss", 1);
      found.affected_vrels.assign(affected->names.begin(), affected->names.end());
      // From the scan when the key read the same before it ran.
      const bool from_scan = cold && cold->scan && cold->affected && cold->affected->names == affected->names &&
                             cold->before == digests;
      // The layers' warnings, where known.
      std::optional<std::vector<std::string>> warned;
      if (found.affected_vrels.empty() && !worktree_may_warn) {
        print(state.warnings);
        warned = state.warnings;
      } else {
        auto named = resolver_for(repo, root, options, from_scan ? cold->scan : nullptr, state.status,
                                  &warned)(found.affected_vrels);
        if (!warned && !worktree_may_warn) warned = state.warnings;
        if (!named) return decline("resolve-overlay", named.error());
        for (auto& [name, result] : *named) {
          if (!result) {
            if (result.error().is(types::ErrorKind::VrelNotFound)) continue;
            return decline("resolve-overlay", result.error());
          }
          found.vrels.push_back(std::move(result).value());
        }
      }
      // An overlay whose warnings are not known is not stored.
      const bool warnings_known = warned.has_value();
      if (warned) found.warnings = std::move(*warned);
      const bool keep = warnings_known && storable(repo, found.vrels) &&
                        std::none_of(found.vrels.begin(), found.vrels.end(), [&](const VrelResolved& v) {
                          return baseline.converted.filtered.count(v.name) > 0;
                        });
      // The inputs are read again only for a result that may be stored.
      const auto same_head = [&] {
        auto head = git::head_oid(repo);
        return head.ok() && *head == committed.head;
      };
      const bool unchanged = keep && read_trailer(repo) == state.trailer &&
                             dirty_digests(repo, root, state.dirty, affected->names) == digests &&
                             inputs::lfs_store_identity(repo) == lfs_store &&
                             inputs::converted_identity(repo, baseline.converted) == converted && same_head();
      if (keep && unchanged) {
        if (auto stored = overlay::store_overlay(db, key, found); !stored)
          perf::note("cache_v2.store-overlay-failed: " + stored.error().chain());
      } else {
        perf::note(keep ? "cache_v2.store-overlay-skipped: inputs changed"
                        : "cache_v2.store-overlay-skipped: depends on state outside its key");
      }
    }
  }

  if (state.trailer) {
    if (auto now = read_trailer(repo); now && *now != *state.trailer) return decline("index-changed-mid-run");
  }
  // Laid over the committed render base, the overlay replaces every vrel
  // that can drift (each one the baseline found drifting is affected): the
  // rest stand Fresh and leave the answer, so the answer is the overlay's.
  perf::counter("cache_v2.fallback", 0);
  std::vector<VrelResolved> drifted = build::drifted_only(std::move(found.vrels));
  std::optional<WholeResult> whole = [&] {
    auto span = perf::span("resolver.cache_v2.dirty-totals");
    return dirty_whole(db, committed, root, listing, *affected, state, drifted, std::move(totals));
  }();
  perf::counter("cache_v2.dirty-totals", whole ? 1 : 0);
  if (overlay_hit) schema::fold_log_if_large(db);
  return CacheAnswer(CacheHit{std::move(drifted), std::move(whole)});
}

// The database. One that is not there yet is made (which waits on the
// disk) while the committed vrel files are read, as a run without one reads
// them anyway.
Result<schema::CacheDb> open_database(const git::Repository& repo, LazyRecords& records) {
  std::string common = repo.common_dir();
  if (schema::cache_exists_in(common)) return schema::open_cache_in(common);
  std::future<Result<schema::CacheDb>> making;
  try {
    making = sys::start_background([common] { return schema::open_cache_in(common); });
  } catch (const std::system_error&) {
    return schema::open_cache_in(common);  // no thread to spare
  }
  (void)records.anchored();  // a failure is the first reader's to report
  return making.get();
}

// A first run for its HEAD: the engine's uncached pass gives the answer,
// and the committed baseline is built from it. Its plan, in the order the
// work starts:
//   1. from the start, without a database: the vrel files load for the
//      pass (`corpus`), beside the opening of the database, the reading of
//      the committed records and `git status`;
//   2. (beside, for every first run: `FactsRun` searches the anchored HEAD
//      blobs for LFS pointer files; it is settled after the pass);
//   3. once the dirty set is known, beside the pass: the committed vrels
//      that anchor a dirty path resolve against HEAD alone (`head`), the
//      anchor index of a dirty state is stored (`index_store`), and how Git
//      reads each anchored path is looked up (`forms`);
//   4. the pass itself, on the run's thread;
//   5. then each is waited for where the baseline needs it: the anchor
//      index store before the run's connection writes again, the pointer
//      search, the forms and the HEAD results while the baseline is built.
class FirstRun {
 public:
  corpus_ahead::CorpusAhead corpus;
  HeadAhead head;
  IndexStore index_store;
  std::future<std::vector<build::PathForm>> forms;
  std::shared_ptr<git::AttributeMemo> attributes;  // the run's
  // What the dirty state's key reads before the pass reads the files.
  ColdPass cold;

  // Step 3: the work beside the pass, once the dirty set is known.
  Result<void> start_beside_pass(const git::Repository& repo, const schema::CacheDb& db, std::string_view root,
                                 const Committed& committed, LazyRecords& records, const std::set<std::string>& dirty,
                                 bool clean) {
    if (!clean) {
      auto affected = affected_vrels(repo, db, root, committed, records, dirty, &index_store);
      if (!affected) return affected.error();
      cold.before = dirty_digests(repo, root, dirty, affected->names);
      cold.affected = std::move(affected).value();
      if (auto read = records.get()) head.start(repo, **read, cold.affected->names);
    }
    start_forms(repo, records);
    return {};
  }

  // How Git reads each anchored path, looked up beside the pass (once).
  void start_forms(const git::Repository& repo, LazyRecords& records) {
    if (forms.valid()) return;
    if (auto anchored = records.anchored())
      forms = ahead::start(repo, [paths = *anchored, memo = attributes](const git::Repository& handle) {
        return build::anchored_path_forms(handle, *paths, memo);
      });
  }

  // The load made ahead, where it agrees with the state now known (on a
  // dirty tree, with the affected vrel files as read after what the key
  // reads of them).
  std::optional<vrel::read::Loaded> agreeing_load(const git::Repository& repo, std::string_view root,
                                                  LazyRecords& records, bool clean) {
    std::optional<vrel::read::Loaded> loaded = corpus.take();
    if (!loaded) return loaded;
    auto read = records.get();
    const bool agrees = clean ? read && corpus_ahead::agrees_with_clean(*loaded, **read)
                              : cold.affected &&
                                    corpus_ahead::agrees_with_files(repo, root, *loaded, cold.affected->names);
    perf::counter("cache_v2.corpus-ahead-used", agrees ? 1 : 0);
    if (!agrees) loaded.reset();
    return loaded;
  }
};

Result<CacheAnswer> answer(const git::Repository& repo, std::string_view root, const engine::ScanRequest& request,
                           Carried& carried) {
  const engine::ResolveOptions& options = request.options;
  // 1-2.
  if (disabled_by_env()) return decline("disabled-by-env");
  // A caller that rewrites vrel files works on the layers a pass reads: the
  // pass is made for it, with one status probe.
  if (request.retain_layers) return decline("layers-asked-for");
  if (options.since) return decline("since-option");
  if (!options.examined.worktree || !options.examined.index || !options.include_staged_vrels)
    return decline("non-full-layer-set");

  // A database already there is opened on a thread of its own while the
  // probe starts and the vrel files are listed: SQLite's first reads of it
  // are a few milliseconds of a warm run's dozen.
  std::future<Result<schema::CacheDb>> opening;
  if (schema::cache_exists_in(repo.common_dir())) {
    try {
      opening = sys::start_background([common = repo.common_dir()] { return schema::open_cache_in(common); });
    } catch (const std::system_error&) {
    }
  }
  // The status probe scans the work tree in its own process while the
  // database is read.
  const ProbeTime probed = ProbeTime::now();
  auto probe = layers::StatusProbe::start(repo);
  // Its answer, once waited for, goes to the engine too if the cache declines.
  const auto probe_outcome = [&]() -> const Result<layers::LayerStatus>& {
    if (!carried.status) {
      auto span = perf::span("resolver.cache_v2.status-wait");
      carried.status = probe ? probe->wait() : Result<layers::LayerStatus>(probe.error());
    }
    return *carried.status;
  };

  // 3-5. The HEAD versions of the vrel files are read only by the steps
  // that build something. Without a database this is a first run, whose
  // answer is an uncached pass in any case: the pass starts on the vrel
  // files as soon as `git status` shows a clean tree, and what the cache
  // reads for its first store is read meanwhile on a thread and handle of
  // its own.
  const bool cold = !schema::cache_exists_in(repo.common_dir());
  // Such a run fills a hundred megabytes or so, most of it on its workers'
  // heaps: fresh pages a huge page at a time take 512 times fewer faults.
  // The command ends soon after, so the memory is never handed back.
  if (cold) sys::back_worker_heaps_with_huge_pages();
  std::optional<git::Repository> beside;
  if (cold)
    if (auto own = repo.reopen()) beside.emplace(std::move(own).value());
  const git::Repository& reader = beside ? *beside : repo;
  LazyRecords records(reader, root);
  // Declared after the records: the work it starts in the background reads
  // them, and is waited for when it goes.
  FirstRun first;
  first.attributes = carried.attributes;
  if (cold) {
    first.corpus.start(repo, root, true);
    records.derive_beside(first.corpus);
  }
  // A decline hands the vrel files loaded ahead to the engine.
  const auto declined = [&](CacheAnswer answer) {
    if (!carried.pass && !carried.loaded) carried.loaded = first.corpus.take();
    return answer;
  };
  std::optional<schema::CacheDb> db;
  Committed committed;
  std::optional<FactsRun> facts_run;
  inputs::RuleFileIdentities rule_files;
  inputs::Availability available;
  std::string availability;
  std::optional<Baseline> baseline;
  std::optional<Result<inputs::VrelListing>> listing;
  // Everything the cache knows before the dirty state, read through
  // `reader`; a refusal, or none. Touches nothing the pass uses.
  const auto prepare = [&]() -> Result<std::optional<CacheAnswer>> {
    {
      // The vrel files HEAD does not hold are listed while the status
      // probe still runs; a failure is reported where the dirty set is made.
      auto span = perf::span("resolver.cache_v2.list-vrel-files");
      listing = inputs::list_vrel_files(reader, root);
    }
    auto opened = opening.valid() ? opening.get() : open_database(reader, records);
    if (!opened) return std::optional(decline("open-cache", opened.error()));
    db.emplace(std::move(opened).value());
    if (cold) first.start_forms(reader, records);
    std::optional<perf::Span> keyed(std::in_place, "resolver.cache_v2.committed-key");
    committed = TRY(committed_head(reader, root));
    facts_run = FactsRun::start(reader, *db, committed, records, cold ? nullptr : &first.corpus, root, rule_files);
    committed.key.filter_config_hash =
        inputs::answer_digest(reader, options, facts_run->facts().anchored_dirs, &rule_files);
    available = inputs::probe_availability(reader, facts_run->facts());
    availability = available.key_text();
    keyed.reset();
    {
      auto span = perf::span("resolver.cache_v2.baseline");
      auto stored = TRY(stored_baseline(*db, committed, availability));
      if (auto* refused = std::get_if<CacheAnswer>(&stored)) return std::optional(std::move(*refused));
      baseline = std::move(std::get<std::optional<Baseline>>(stored));
    }
    return std::optional<CacheAnswer>();
  };
  std::future<Result<std::optional<CacheAnswer>>> preparing;
  if (beside) {
    try {
      preparing = sys::start_background(prepare);
    } catch (const std::system_error&) {
    }
  }
  Result<std::optional<CacheAnswer>> prepared = std::optional<CacheAnswer>();
  if (preparing.valid()) {
    const Result<layers::LayerStatus>& status = probe_outcome();
    const bool clean_status = status && !status->unreliable && status->worktree_dirty.empty() && !status->conflict &&
                              !status->index_dirty;
    if (clean_status) {
      carried.loaded = first.corpus.take();
      (void)first_pass(repo, root, options, carried);
    }
    prepared = preparing.get();
  } else {
    prepared = prepare();
  }
  if (!prepared) return prepared.error();
  if (*prepared) return declined(std::move(**prepared));
  const inputs::CommittedFacts& facts = facts_run->facts();

  // 6. Where content is read as HEAD holds it, a missing baseline is built
  // once the dirty state is known, from the uncached pass the run then
  // makes; elsewhere it is resolved against HEAD alone now.
  const bool from_scan = !facts.lfs_relevant && !available.sparse && !available.promisor;
  if ((baseline || !from_scan) && !facts_run->settle(repo, *db, committed, records))
    return declined(decline("committed-lfs-pointers"));
  if (!baseline && !from_scan) {
    auto built = TRY(built_baseline(repo, *db, root, options, committed, availability, facts, records, nullptr));
    if (auto* refused = std::get_if<CacheAnswer>(&built)) return declined(std::move(*refused));
    baseline = std::move(std::get<Baseline>(built));
  }

  // What a dirty state needs of the committed anchor index is read while
  // the probe still runs: a clean state leaves it unused, a dirty one finds
  // it ready and its lookups in memory. On a busy machine the steps above
  // can outlast the probe; its answer is then taken at once, and a dirty
  // state reads what it needs when it needs it.
  // A stored whole result's conditions are read while `git status` still
  // runs; the index check is waited for, as what it found gives them.
  if (baseline && baseline->whole && probe && !probe->answering() && !probe->checking())
    baseline->conditions_now = whole_conditions(repo, available, baseline->converted);
  std::optional<anchor_index::CommittedTotals> totals;
  if (probe && !probe->answering()) {
    auto span = perf::span("resolver.cache_v2.anchor-index-ahead");
    if (auto read = anchor_index::committed_totals(*db, committed.key); read && *read) {
      totals = std::move(**read);
      anchor_index::read_ahead(*db);
    }
  }

  // A first run that cannot answer from a baseline and overlay still
  // leaves the baseline for the next run: the uncached pass it hands the
  // answer to is made here, and the baseline built from it.
  const auto first_run_declines = [&](CacheAnswer refusal) -> Result<CacheAnswer> {
    if (baseline || !from_scan || !carried.status || !*carried.status) return declined(std::move(refusal));
    first.cold = {};
    // Loaded at the start of the run, as an uncached run loads them.
    carried.loaded = first.corpus.take();
    first.start_forms(repo, records);
    const engine::StaleScan* pass = first_pass(repo, root, options, carried);
    if (pass && facts_run->settle(repo, *db, committed, records, true))
      (void)built_baseline(repo, *db, root, options, committed, availability, facts, records, pass, nullptr,
                           &first.forms);
    return refusal;
  };

  // 7-8.
  const Result<layers::LayerStatus>& status = probe_outcome();
  if (!status) return declined(decline("layer-status", status.error()));
  if (status->unreliable) return first_run_declines(decline("dirty-set-requires-full-scan"));
  DirtyState state;
  state.status = *status;
  if (probe) state.looked = probe->looked_at();
  state.trailer = read_trailer(repo);
  auto index = index_facts_for(repo, *db, root, committed, facts, available, state.trailer);
  if (!index) return first_run_declines(decline("index-facts", index.error()));
  state.index = std::move(index).value();

  // 9.
  std::set<std::string> conflicted;
  if (state.status.conflict) {
    auto read = layers::read_conflicted_paths(repo);
    if (!read) return first_run_declines(decline("conflicts", read.error()));
    conflicted = std::move(read).value();
  }
  state.dirty = state.status.worktree_dirty;
  state.dirty.insert(conflicted.begin(), conflicted.end());
  // Git does not look at these files, so they may differ from the index
  // without the status probe saying so: they count as dirty.
  for (const auto& [path, flags] : state.index.unwatched) state.dirty.insert(path);
  if (state.status.index_dirty) {
    auto layer = layers::read_index_layer(repo, state.warnings);
    if (!layer) return first_run_declines(decline("index-layer", layer.error()));
    for (const auto& [path, entry] : layer->entries) state.dirty.insert(path);
  }
  if (!*listing) return first_run_declines(decline("uncommitted-vrel-scan", listing->error()));
  for (auto& path : inputs::uncommitted_vrel_paths(**listing, root)) state.dirty.insert(std::move(path));
  if (inputs::has_gitattributes_component(state.dirty))
    return first_run_declines(decline("dirty-gitattributes-changes-filtering"));

  // 10-12.
  const bool clean = state.status.worktree_dirty.empty() && !state.status.conflict && !state.status.index_dirty &&
                     state.dirty.empty();
  // A pass made before the dirty state was known read its files before
  // the state's key could: it answers, and leaves the baseline.
  if (carried.pass && !clean) return first_run_declines(decline("dirty-after-first-pass"));
  const engine::StaleScan* pass = nullptr;
  if (!baseline) {
    if (auto started = first.start_beside_pass(repo, *db, root, committed, records, state.dirty, clean); !started)
      return first_run_declines(decline("affected", started.error()));
    carried.loaded = first.agreeing_load(repo, root, records, clean);
    pass = first_pass(repo, root, options, carried);
    first.index_store.finish();
    if (!pass) return decline("full-pass");  // its error is the run's
    if (!facts_run->settle(repo, *db, committed, records)) return decline("committed-lfs-pointers");
    first.cold.scan = pass;
    auto built = TRY(built_baseline(repo, *db, root, options, committed, availability, facts, records, pass,
                                    &first.head, &first.forms));
    if (auto* refused = std::get_if<CacheAnswer>(&built)) return std::move(*refused);
    baseline = std::move(std::get<Baseline>(built));
  }
  auto answered = clean ? clean_path(repo, *db, root, options, committed, facts, available, records,
                                     std::move(*baseline), state.trailer, state.status, probed, pass,
                                     state.looked.get())
                         : dirty_path(repo, *db, root, options, committed, records, std::move(*baseline), state,
                                      **listing, std::move(totals), pass ? &first.cold : nullptr, rule_files);
  // A command that exits once it has the answer leaves the run's large
  // tables (plain memory) to the process.
  records.leave_to_exit();
  return answered;
}

}  // namespace

Result<engine::RetainedScan> stale_scan_cached(const git::Repository& repo, std::string_view root,
                                               const engine::ScanRequest& request) {
  Carried carried;
  Result<CacheAnswer> got = [&] {
    auto span = perf::span("resolver.cache_v2");
    return answer(repo, root, request, carried);
  }();
  // The answer of a pass that ran is the run's, whatever the cache made of it.
  if (got && std::holds_alternative<CacheHit>(*got) && !(carried.pass && !*carried.pass)) {
    CacheHit& hit = std::get<CacheHit>(*got);
    // Vrels whose sort keys tie keep load order in an uncached scan, which
    // is name order.
    std::stable_sort(hit.vrels.begin(), hit.vrels.end(),
                     [](const VrelResolved& a, const VrelResolved& b) { return a.name < b.name; });
    if (hit.vrels.size() >= 2) engine::sort_vrels_by_anchor_path(hit.vrels);
    engine::RetainedScan out{std::move(hit.vrels), std::nullopt, std::move(hit.whole), std::nullopt};
    if (carried.pass) {
      // The pass's own leftovers: its loaded vrels serve the report's
      // counts, its layers (which own filter processes) close here.
      engine::StaleScan& pass = carried.pass->value();
      if (!out.whole) out.corpus = std::move(pass.corpus);
      {
        sys::leave_to_exit(std::move(pass.every_vrel));
        sys::leave_to_exit(std::move(pass.vrels));
        if (pass.layers) pass.layers->content.leave_memos_to_exit();
      }
    }
    return out;
  }
  // A cache that fails never fails the run: the engine then gives the
  // answer, and its own errors if it has any.
  perf::counter("cache_v2.fallback", 1);
  perf::note("cache_v2.fallback-reason: " +
             (got ? std::get<CacheFallback>(*got).reason : "error: " + got.error().chain()));
  if (carried.pass) return engine::retained(TRY(std::move(*carried.pass)));
  engine::ScanRequest computed = request;
  if (carried.status) computed.known_status = &*carried.status;
  if (carried.loaded) computed.loaded = std::move(carried.loaded);
  computed.attributes = carried.attributes;
  return engine::retained(TRY(engine::stale_scan(repo, root, std::move(computed))));
}

}  // namespace resolver::cache_v2
