#include "resolver/cache_v2/build.hpp"

#include <algorithm>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/convert.hpp"
#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "resolver/engine/named.hpp"
#include "resolver/layers/filter_process.hpp"
#include "sys/parallel.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_file_reader.hpp"
#include "vrel_root.hpp"

namespace resolver::cache_v2::build {

namespace {

using types::Error;
using types::ErrorKind;

// HEAD alone: both uncommitted layers off, the fixed threshold.
engine::ResolveOptions baseline_options() {
  engine::ResolveOptions o;
  o.fuzzy_threshold = 0.95;
  o.examined.worktree = false;
  o.examined.index = false;
  o.include_staged_vrels = false;
  return o;
}

// A worker sets up as much as resolving about this many vrels costs (its
// own index, rule index and attribute lookups), so a few vrels are not
// spread over every thread the machine has.
constexpr std::size_t kVrelsPerWorker = 128;

std::size_t baseline_threads(std::size_t vrels) {
  const std::size_t threads = std::max<std::size_t>(1, sys::thread_budget());
  return std::min(threads, std::max<std::size_t>(1, (vrels + kVrelsPerWorker - 1) / kVrelsPerWorker));
}

// Attribute lookups of a few hundred paths are worth a worker of their own.
constexpr std::size_t kPathsPerFormWorker = 256;
constexpr std::size_t kFormWorkers = 4;

// The result of each anchor of `vrel` in `resolved`: by position when the
// resolved vrel lists the same anchor ids in the same order (so two anchors
// that share an id keep their own verdicts), else the first result with the
// anchor's id, else a Fresh placeholder.
std::vector<AnchorResolved> anchors_for(const types::Vrel& vrel, const VrelResolved* resolved) {
  std::vector<AnchorResolved> out;
  out.reserve(vrel.anchors.size());
  const bool positional = resolved && resolved->anchors.size() >= vrel.anchors.size() &&
                          std::equal(vrel.anchors.begin(), vrel.anchors.end(), resolved->anchors.begin(),
                                     [](const auto& a, const AnchorResolved& r) { return a.first == r.anchor_id; });
  for (std::size_t i = 0; i < vrel.anchors.size(); ++i) {
    const auto& [id, anchor] = vrel.anchors[i];
    const AnchorResolved* found = nullptr;
    if (positional) found = &resolved->anchors[i];
    else if (resolved)
      for (const auto& r : resolved->anchors)
        if (r.anchor_id == id) {
          found = &r;
          break;
        }
    if (!found) {
      out.push_back(fresh_placeholder(id, anchor));
      continue;
    }
    out.push_back(*found);
  }
  return out;
}

}  // namespace

AnchorResolved fresh_placeholder(const std::string& anchor_id, const types::Anchor& anchor) {
  AnchorResolved a;
  a.anchor_id = anchor_id;
  a.anchor_sha = anchor.anchor_sha;
  a.anchored = {anchor.path, anchor.extent, std::nullopt};
  a.status = engine::anchor::status::Fresh{};
  return a;
}

std::vector<VrelResolved> drifted_only(std::vector<VrelResolved> vrels) {
  std::vector<VrelResolved> out;
  for (auto& v : vrels)
    if (engine::anchor::is_drifted(v)) out.push_back(std::move(v));
  return out;
}

Result<CommittedRecords> committed_vrel_records(const git::Repository& repo, std::string_view root,
                                                const vrel::read::Loaded* worktree) {
  const vrel_file_reader::VrelFileReader reader(repo, root);
  CommittedRecords out;
  if (!worktree || worktree->blob_ids.size() != worktree->vrels.size()) {
    for (const auto& [name, file] : TRY(reader.read_head_all())) out.emplace(name, types::vrel_from_file(name, file));
    return out;
  }
  // Both lists are in name order: one walk over the two.
  vrel_file_reader::VrelFileReader::CommittedBlobs unread;
  std::size_t at = 0;
  const auto& loaded = worktree->vrels;
  for (auto& [name, oid] : reader.committed_vrel_blobs()) {
    while (at < loaded.size() && loaded[at].first < name) ++at;
    if (at < loaded.size() && loaded[at].first == name && git::to_hex(worktree->blob_ids[at]) == oid)
      out.emplace_hint(out.end(), name, loaded[at].second);
    else unread.emplace_back(std::move(name), std::move(oid));
  }
  perf::counter("cache_v2.records-read-from-head", unread.size());
  for (const auto& [name, file] : TRY(reader.read_head_blobs(unread)))
    out.emplace(name, types::vrel_from_file(name, file));
  return out;
}

Result<HeadResults> resolve_against_head(const git::Repository& repo, const CommittedRecords& records,
                                         const std::set<std::string>& names) {
  std::vector<std::pair<std::string, types::Vrel>> pairs;
  for (const auto& name : names)
    if (auto it = records.find(name); it != records.end()) pairs.emplace_back(name, it->second);
  HeadResults out;
  if (pairs.empty()) return out;
  const std::size_t threads = baseline_threads(pairs.size());
  for (auto& [name, result] :
       TRY(engine::resolve_loaded_vrels_parallel(repo, std::move(pairs), baseline_options(), threads)))
    out.insert_or_assign(std::move(name), std::move(result));
  return out;
}

Result<std::vector<VrelResolved>> build_committed_vrels(const git::Repository& repo, const CommittedRecords& records,
                                                        const std::set<std::string>& fresh, HeadResults* ahead,
                                                        std::uint64_t* unlisted_fresh) {
  auto span = perf::span("resolver.cache_v2.build-baseline");
  if (records.empty()) return std::vector<VrelResolved>{};
  const auto found_ahead = [&](const std::string& name) -> Result<VrelResolved>* {
    if (!ahead) return nullptr;
    auto it = ahead->find(name);
    return it == ahead->end() ? nullptr : &it->second;
  };
  std::vector<std::pair<std::string, types::Vrel>> pairs;
  for (const auto& [name, vrel] : records)
    if (!fresh.count(name) && !found_ahead(name)) pairs.emplace_back(name, vrel);
  perf::counter("cache_v2.baseline-resolved", pairs.size());
  engine::NamedResult named;
  if (!pairs.empty()) {
    const std::size_t threads = baseline_threads(pairs.size());
    named = TRY(engine::resolve_loaded_vrels_parallel(repo, std::move(pairs), baseline_options(), threads));
  }
  // In the order of the records, as the rows are stored.
  std::vector<VrelResolved> out;
  out.reserve(records.size());
  auto next = named.begin();
  for (const auto& [name, vrel] : records) {
    if (fresh.count(name)) {
      if (unlisted_fresh) {
        *unlisted_fresh += vrel.anchors.size();
        out.push_back(VrelResolved{name, {}, {}, vrel.config.follow_moves});
      } else {
        out.push_back(VrelResolved{name, vrel.why, anchors_for(vrel, nullptr), vrel.config.follow_moves});
      }
      continue;
    }
    Result<VrelResolved>* early = found_ahead(name);
    Result<VrelResolved>& result = early ? *early : (next++)->second;
    if (!result) {
      if (result.error().is(ErrorKind::VrelNotFound)) continue;
      return Error::git(fmt::format("cache_v2 baseline `{}`: {}", name, result.error().chain()));
    }
    out.push_back(std::move(result).value());
  }
  return out;
}

std::optional<engine::NamedResult> named_from_pass(const engine::StaleScan& scan,
                                                   const std::vector<std::string>& names) {
  if (!scan.corpus) return std::nullopt;
  const auto& conflicted = scan.corpus->conflict_names;
  std::map<std::string_view, const VrelResolved*> by_name;
  for (const auto& v : scan.every_vrel) by_name.emplace(v.name, &v);
  engine::NamedResult out;
  out.reserve(names.size());
  for (const auto& name : names) {
    if (std::find(conflicted.begin(), conflicted.end(), name) != conflicted.end()) return std::nullopt;
    if (auto it = by_name.find(name); it != by_name.end()) out.emplace_back(name, *it->second);
    else out.emplace_back(name, Error::vrel_not_found(name));
  }
  return out;
}

WorktreePass worktree_pass_of(const engine::StaleScan& scan) {
  WorktreePass seen;
  if (scan.corpus) seen.loaded = &scan.corpus->vrels;
  seen.results = &scan.every_vrel;
  for (const auto& v : scan.vrels) seen.drifted.insert(v.name);
  if (const auto& layers = scan.layers) {
    for (const auto* layer : {&layers->index_layer, &layers->worktree_layer})
      if (*layer)
        for (const auto& [path, entry] : (*layer)->entries) {
          seen.touched.insert(path);
          seen.touched.insert(entry.old_path);
        }
    seen.touched.insert(layers->conflicted_paths.begin(), layers->conflicted_paths.end());
  } else {
    seen.loaded = nullptr;  // without the layers nothing is known untouched
  }
  return seen;
}

std::vector<PathForm> anchored_path_forms(const git::Repository& repo, const std::set<std::string>& anchored,
                                          const std::shared_ptr<git::AttributeMemo>& memo) {
  auto span = perf::span("resolver.cache_v2.anchored-path-forms");
  std::vector<PathForm> out(anchored.size(), PathForm::Irregular);
  auto index = git::IndexSnapshot::current(repo);
  if (!index) return out;
  // One slot per anchored path, found by a binary search of the sorted
  // paths: tens of thousands of them meet an index many times larger.
  const std::vector<std::string_view> paths(anchored.begin(), anchored.end());
  const auto slot = [&](std::string_view path) -> std::optional<std::size_t> {
    auto it = std::lower_bound(paths.begin(), paths.end(), path);
    if (it == paths.end() || *it != path) return std::nullopt;
    return static_cast<std::size_t>(it - paths.begin());
  };
  // Per anchored path: 1 for one plain regular stage-0 entry, -1 for
  // anything Git may not compare as HEAD's bytes (more entries, flags).
  std::vector<std::int8_t> plain(paths.size(), 0);
  for (const auto& e : (*index)->entries()) {
    const auto known = slot(e.path_view());
    if (!known) continue;
    const bool ok = e.stage == 0 && git::file_mode::is_regular(e.mode) && !e.skip_worktree && !e.intent_to_add &&
                    !e.assume_unchanged;
    std::int8_t& p = plain[*known];
    p = p == 0 && ok ? 1 : -1;
  }
  // Only a path the index holds plainly is looked up: one it does not hold
  // may not be a path the work tree can have at all.
  const bool autocrlf_off = git::autocrlf_off(repo);
  // Most paths lie where no rule file reaches: they need no lookup at all.
  git::AttributeReader first;
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (plain[i] != 1) continue;
    if (git::keeps_bytes_unreached(repo, std::string(paths[i]), autocrlf_off, first)) out[i] = PathForm::AsHead;
    else asked.push_back(i);
  }
  // Each lookup looks at every rule file on the way to the path, a few
  // system calls a directory: the paths are spread over a few workers, each
  // with a handle and attribute reader of its own.
  struct Worker {
    std::optional<git::Repository> own;
    git::AttributeReader attributes;
    // A driver nobody set up is no filter: Git reads and stores such a file
    // as it reads one without the attribute, and so does every reader here.
    std::map<std::string, bool> is_filter;
  };
  std::size_t workers = sys::worker_count(asked.size() / kPathsPerFormWorker, kFormWorkers);
  std::vector<Worker> state(std::max<std::size_t>(workers, 1));
  for (std::size_t w = 1; w < state.size(); ++w) {
    auto own = repo.reopen();
    if (!own) {
      state.resize(w);
      break;
    }
    state[w].own.emplace(std::move(own).value());
  }
  workers = state.size() > 1 ? state.size() : 0;
  if (memo)
    for (auto& worker : state) worker.attributes.share(memo);
  // Every attribute that decides the form, in one lookup per path: `filter`
  // first, then those that convert beside it.
  static const std::vector<const char*> kNames(std::begin(git::kFormAttributes), std::end(git::kFormAttributes));
  sys::parallel_for(asked.size(), workers, [&](std::size_t w, std::size_t k) {
    Worker& me = state[w];
    const git::Repository& handle = me.own ? *me.own : repo;
    const std::size_t i = asked[k];
    const std::string path(paths[i]);
    auto values = me.attributes.get_many(handle, path, kNames);
    if (!values) {
      out[i] = PathForm::Filtered;  // a lookup that fails may name a driver
      return true;
    }
    const std::optional<std::string>& filter = values->front();
    const bool converts = std::any_of(values->begin() + 1, values->end(), [](const auto& v) { return v.has_value(); });
    const bool names_driver = filter && *filter != "set";
    const auto filters = [&](const std::string& driver) {
      auto [it, fresh] = me.is_filter.try_emplace(driver, false);
      if (fresh) it->second = layers::filter_process::driver_config(handle, driver).is_filter();
      return it->second;
    };
    if (names_driver && filters(*filter)) out[i] = PathForm::Filtered;
    else if (autocrlf_off && !converts) out[i] = PathForm::AsHead;
    // A driver nobody set up is no filter to Git, but a read of HEAD alone
    // takes it for one that fails.
    else if (!names_driver) out[i] = PathForm::Converted;
    return true;
  });
  return out;
}

Converted converted_vrels(const CommittedRecords& records, const std::set<std::string>& anchored,
                          const std::vector<PathForm>& forms) {
  Converted out;
  if (forms.size() != anchored.size()) return out;
  std::map<std::string_view, PathForm> unlike;
  std::size_t i = 0;
  for (const auto& path : anchored) {
    if (forms[i] != PathForm::AsHead) unlike.emplace(path, forms[i]);
    ++i;
  }
  if (unlike.empty()) return out;
  for (const auto& [name, vrel] : records)
    for (const auto& [id, a] : vrel.anchors)
      if (auto it = unlike.find(a.path); it != unlike.end()) {
        out.names.insert(name);
        if (it->second == PathForm::Filtered) out.filtered.insert(name);
        out.paths.insert(a.path);
      }
  return out;
}

namespace {

// Whether the pass's result for an anchor on a converted path is the one
// resolution against HEAD alone gives: Fresh at its own place, in a file
// HEAD holds; for a whole file, HEAD's blob holds the recorded content too.
bool fresh_in_place(const git::Repository& repo, const types::Anchor& anchor, const AnchorResolved& result) {
  if (engine::anchor::is_drifted(result) || !result.anchored.blob || !result.current ||
      result.current->path != anchor.path || result.current->extent != anchor.extent)
    return false;
  if (std::holds_alternative<types::LineRange>(anchor.extent)) return true;
  const auto id = git::raw_from_hex(*result.anchored.blob);
  if (!id) return false;
  bool matches = false;
  const auto read = git::with_blob(
      repo, *id, [&](std::string_view bytes) { matches = engine::anchor::matches_whole(bytes, anchor.content_hash); });
  return read.ok() && matches;
}

}  // namespace

std::set<std::string> fresh_at_head(const git::Repository& repo, const CommittedRecords& records,
                                    const std::set<std::string>& anchored, const std::vector<PathForm>& forms,
                                    const WorktreePass& pass) {
  auto span = perf::span("resolver.cache_v2.fresh-at-head");
  std::set<std::string> out;
  if (!pass.loaded || !pass.results || forms.size() != anchored.size()) return out;
  const std::vector<std::string_view> paths(anchored.begin(), anchored.end());
  const auto form_of = [&](const std::string& path) {
    auto it = std::lower_bound(paths.begin(), paths.end(), std::string_view(path));
    return it != paths.end() && *it == path ? forms[static_cast<std::size_t>(it - paths.begin())] : PathForm::Irregular;
  };
  const bool all_as_head = std::all_of(forms.begin(), forms.end(), [](PathForm f) { return f == PathForm::AsHead; });
  auto loaded = pass.loaded->begin();
  auto result = pass.results->begin();
  for (const auto& [name, vrel] : records) {
    while (loaded != pass.loaded->end() && loaded->first < name) ++loaded;
    while (result != pass.results->end() && result->name < name) ++result;
    if (loaded == pass.loaded->end() || loaded->first != name || !(loaded->second == vrel)) continue;
    if (pass.drifted.count(name)) continue;
    // The pass resolved the same anchors in the same order.
    const VrelResolved* resolved = result != pass.results->end() && result->name == name ? &*result : nullptr;
    std::optional<bool> lined_up;
    const auto same_anchors = [&] {
      if (!lined_up)
        lined_up = resolved && resolved->anchors.size() == vrel.anchors.size() &&
                   std::equal(vrel.anchors.begin(), vrel.anchors.end(), resolved->anchors.begin(),
                              [](const auto& a, const AnchorResolved& r) { return a.first == r.anchor_id; });
      return *lined_up;
    };
    // On a path the layers leave alone, the index and the work tree hold
    // what Git read the work-tree file as.
    bool fresh = true;
    for (std::size_t i = 0; fresh && i < vrel.anchors.size(); ++i) {
      const types::Anchor& anchor = vrel.anchors[i].second;
      if (!pass.touched.empty() && pass.touched.count(anchor.path)) fresh = false;
      else if (const PathForm form = all_as_head ? PathForm::AsHead : form_of(anchor.path); form != PathForm::AsHead)
        fresh = form == PathForm::Converted && same_anchors() && fresh_in_place(repo, anchor, resolved->anchors[i]);
    }
    if (fresh) out.emplace_hint(out.end(), name);
  }
  return out;
}

Result<std::optional<CleanWhole>> build_clean_whole_result(const git::Repository& repo, std::string_view root,
                                                           const CommittedRecords& records,
                                                           const engine::ResolveOptions& options,
                                                           const std::set<std::string>* only,
                                                           const NamedResolver& resolver) {
  if (records.empty()) return std::optional<CleanWhole>();
  CleanWhole out;
  std::vector<std::string> names;
  for (const auto& [name, vrel] : records) {
    if (!only || only->count(name)) names.push_back(name);
    out.whole.vrel_anchor_totals.emplace_back(name, vrel.anchors.size());
    for (const auto& [id, anchor] : vrel.anchors)
      if (vrel_root::classify_interior_anchor(root, anchor.path)) out.has_interior_anchor = true;
  }
  engine::NamedResult named;
  if (!names.empty())
    named = resolver ? TRY(resolver(names)) : TRY(engine::resolve_named_vrels(repo, names, root, options));
  std::map<std::string, VrelResolved> by_name;
  for (auto& [name, result] : named) {
    if (!result) {
      if (result.error().is(ErrorKind::VrelNotFound)) continue;
      return Error::git(fmt::format("cache_v2 whole-result `{}`: {}", name, result.error().chain()));
    }
    out.resolved.push_back(result.value());
    by_name.insert_or_assign(name, std::move(result).value());
  }
  // A vrel without a resolved result is all Fresh placeholders: never kept.
  for (const auto& [name, resolved] : by_name) {
    const types::Vrel& vrel = records.at(name);
    VrelResolved v;
    v.name = name;
    v.why = resolved.why;
    v.follow_moves = resolved.follow_moves;
    v.anchors = anchors_for(vrel, &resolved);
    for (const auto& a : resolved.anchors)
      if (a.anchor_id.empty()) v.anchors.push_back(a);
    if (engine::anchor::is_drifted(v)) out.whole.vrels.push_back(std::move(v));
  }
  return std::optional<CleanWhole>(std::move(out));
}

}  // namespace resolver::cache_v2::build
