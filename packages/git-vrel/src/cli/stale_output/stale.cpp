#include "cli/stale_output/stale.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/doctor/interior_anchor.hpp"
#include "cli/output/output.hpp"
#include "cli/stale_fix/apply_fix.hpp"
#include "cli/stale_fix/post_fix.hpp"
#include "cli/stale_output/anchored_text.hpp"
#include "cli/stale_output/annotations.hpp"
#include "cli/stale_output/batch.hpp"
#include "cli/stale_output/full_scan.hpp"
#include "cli/stale_output/human.hpp"
#include "cli/stale_output/json.hpp"
#include "cli/stale_output/junit.hpp"
#include "cli/stale_output/location_text.hpp"
#include "cli/stale_output/porcelain.hpp"
#include "cli/stale_output/targets.hpp"
#include "cli/stale_output/trace_csv.hpp"
#include "cli/output/terminal.hpp"
#include "git/revisions.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "resolver/engine/named.hpp"
#include "resolver/engine/ordering.hpp"
#include "resolver/engine/stale_scan.hpp"
#include "sys/left_to_exit.hpp"
#include "vrel/read.hpp"

namespace cli::stale_output {

namespace {

namespace engine = resolver::engine;
namespace status = engine::anchor::status;
using engine::ResolveOptions;
using engine::SourceLayers;
using engine::anchor::WholeResult;

CliError fix_format_error() {
  return CliError{"stale", "`--fix` is only supported with `--format human`.",
                  "Non-human formats stream drifted findings only and have no post-rewrite view.",
                  {NextStep::bash("git vrel stale --fix")}};
}

CliError since_error(const std::string& revision, const types::Error& cause) {
  return CliError{"stale", fmt::format("`--since {}` could not be resolved.", revision), cause.chain(),
                  {NextStep::bash("git rev-parse HEAD"), NextStep::bash("git log --oneline")}};
}

CliError trace_scope_error() {
  return CliError{"stale", "--perf-trace requires a full scan; remove positional paths",
                  "--perf-trace captures per-anchor timing across all vrels and cannot be combined with a subset "
                  "selection via positional paths.",
                  {NextStep::bash("git vrel stale --perf-trace <path>")}};
}

void print_fix_counters() {
  if (!perf::enabled()) return;
  perf::counter(perf::FIX_PRE_RESOLVE_NS);
  perf::counter(perf::FIX_APPLY_NS);
  perf::counter(perf::FIX_POST_RESOLVE_NS);
  perf::counter(perf::FIX_REWRITABLE_ANCHORS);
  perf::counter(perf::FIX_HASH_CALLS);
  perf::counter(perf::FIX_VRELS_REWRITTEN);
}

// `job()`, its duration added to `into` when the fix pass is on (and timing is).
template <class F>
auto fix_timed(bool fix, perf::Counter& into, F&& job) -> decltype(job()) {
  if (!fix) return job();
  return perf::timed_into(into, std::forward<F>(job));
}

Fallible<git::RawOid> resolve_since(const git::Repository& repo, const std::string& revision) {
  auto span = perf::span("stale.resolve-since");
  auto id = git::resolve_commit(repo, revision);
  if (!id) return Err{since_error(revision, id.error())};
  return TRY(engine::anchor::oid_from_hex(*id));
}

// The names of `results`: a scan reports a few of the ten thousand vrels it
// loads, and only theirs are looked at again.
std::unordered_set<std::string_view> names_of(const std::vector<VrelResolved>& results) {
  std::unordered_set<std::string_view> names;
  for (const auto& v : results) names.insert(v.name);
  return names;
}

// The vrels of `corpus` named in `results`, by name.
std::unordered_map<std::string_view, const types::Vrel*> by_name(const vrel::read::Loaded& corpus,
                                                                 const std::vector<VrelResolved>& results) {
  std::unordered_map<std::string_view, const types::Vrel*> out;
  if (results.empty()) return out;
  const auto wanted = names_of(results);
  for (const auto& [name, vrel] : corpus.vrels)
    if (wanted.count(name)) out.emplace(name, &vrel);
  return out;
}

// A vrel whose file is in a merge conflict: one MergeConflict anchor standing
// for the whole file, under the bare vrel name.
VrelResolved conflicted_vrel(const vrel_root::VrelRoot& root, const std::string& name) {
  types::Anchor file{"", root.path + "/" + name, "", "", types::WholeFile{}};
  VrelResolved v{name, "", {}, false};
  v.anchors.push_back(engine::anchor::resolved(name, file, {file.path, file.extent, std::nullopt},
                                               status::MergeConflict{}));
  return v;
}

// Every anchor of `vrel` as a fresh entry: what the fix pass is handed for a
// vrel the scan did not report.
VrelResolved all_fresh(const std::string& name, const types::Vrel& vrel) {
  VrelResolved v{name, vrel.why, {}, vrel.config.follow_moves};
  v.anchors.reserve(vrel.anchors.size());
  for (const auto& [id, anchor] : vrel.anchors) v.anchors.push_back(stale_fix::fresh_anchor_resolved(id, anchor));
  return v;
}

// The anchors of a drifting vrel in its file's order, fresh ones included;
// then anchors of the result that its file no longer lists. A file that lists
// one place twice (the same id, two hashes) has two results for it, in file
// order: each anchor of the file takes the next result of its id, so neither
// verdict stands in for the other.
void backfill_fresh_anchors(VrelResolved& result, const types::Vrel& loaded) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> of_id;
  for (std::size_t i = result.anchors.size(); i-- > 0;) of_id[result.anchors[i].anchor_id].push_back(i);
  std::vector<AnchorResolved> anchors;
  anchors.reserve(std::max(result.anchors.size(), loaded.anchors.size()));
  std::vector<bool> taken(result.anchors.size(), false);
  for (const auto& [id, anchor] : loaded.anchors) {
    auto it = of_id.find(id);
    if (it == of_id.end() || it->second.empty()) {
      anchors.push_back(stale_fix::fresh_anchor_resolved(id, anchor));
      continue;
    }
    taken[it->second.back()] = true;
    anchors.push_back(std::move(result.anchors[it->second.back()]));
    it->second.pop_back();
  }
  for (std::size_t i = 0; i < result.anchors.size(); ++i)
    if (!taken[i]) anchors.push_back(std::move(result.anchors[i]));
  result.anchors = std::move(anchors);
}

// The anchor totals of the reported vrels, from a whole result that lists
// every vrel file of the tree (ten thousand of them, where a few are reported).
std::map<std::string, std::uint64_t> reported_totals(const WholeResult& whole,
                                                     const std::vector<VrelResolved>& reported) {
  std::map<std::string, std::uint64_t> out;
  if (reported.empty()) return out;
  std::unordered_set<std::string_view> names;
  for (const auto& v : reported) names.insert(v.name);
  for (const auto& [name, total] : whole.vrel_anchor_totals)
    if (names.count(name)) out[name] = total;
  return out;
}

// One run of the command: the working values its steps hand on.
class StaleRun {
 public:
  StaleRun(const git::Repository& repo, const StaleArgs& args, const vrel_root::VrelRoot& root)
      : repo_(repo), args_(args), root_(root), options_(resolve_options(args)) {}

  CommandResult run() {
    // Checked before any vrel is read.
    perf::reset(perf::Run::fix);
    if (args_.fix && args_.format != StaleFormat::Human) return Err{fix_format_error()};
    if (args_.since) options_.since = TRY(resolve_since(repo_, *args_.since));
    if (args_.perf_trace && named()) return Err{trace_scope_error()};

    // The vrels in scope, resolved or answered by the result cache.
    TRY(fix_timed(args_.fix, perf::FIX_PRE_RESOLVE_NS, [&] { return resolve_scope(); }));
    // The totals, the vrel files in a merge conflict, and the order reports print.
    TRY(count_totals());
    add_conflicted_vrels();
    engine::sort_vrels_by_anchor_path(results_);
    // The fix rewrites what it can; what is left is counted, and a human report
    // of a full scan shows each drifting vrel with its fresh anchors too.
    if (args_.fix) TRY(apply_fix());
    if (!whole_) {
      if (args_.fix) post_region_corpus_ = TRY(vrel::read::load_all_vrels_in(repo_, root_.path));
      else post_region_corpus_ = std::move(pre_fix_corpus_);
      count_settled_vrels();
    }
    if (args_.format == StaleFormat::Human && !whole_ && !named()) backfill();
    if (args_.fix) updated_ = written_by_fix(results_);
    // The findings of the results as the fix left them, and how many count as drift.
    std::vector<Finding> findings;
    std::size_t drift = 0;
    {
      auto span = perf::span("stale.build-findings");
      findings = build_findings(results_);
      drift = drift_count(findings, options_.ignore_unavailable, updated_);
    }
    // Interior anchors on standard error, then the report on standard output.
    const bool interior = report_interior_anchors();
    render(std::move(findings), drift);
    {
      auto span = perf::span("stale.write-stdout");
      flush_stdout();  // a failure is reported when the run ends
    }
    // What the fix did, after the report.
    if (args_.fix) print_fix_counters();
    // The command ends here: the vrels it loaded go with the process.
    if (post_region_corpus_) sys::leave_to_exit(std::move(*post_region_corpus_));
    if (interior) return 1;
    return drift == 0 || args_.no_exit_code ? 0 : 1;
  }

 private:
  bool named() const { return !args_.paths.empty(); }

  // 8. The vrels the targets select, or every vrel.
  Fallible<void> resolve_scope() {
    if (named()) {
      TargetScope scope = TRY(resolve_targets(repo_, root_, args_.paths, options_, args_.fix));
      results_ = std::move(scope.results);
      pre_fix_corpus_ = std::move(scope.corpus);
      requested_ = std::move(scope.requested);
      vrels_ = scope.vrels;
      anchors_ = scope.anchors;
      layers_ = std::move(scope.layers);
      return {};
    }
    auto span = perf::span("stale.resolve-all-vrels");
    if (args_.perf_trace) {
      results_ = TRY(scan_with_trace(*args_.perf_trace));
      return {};
    }
    // A fix rewrites vrel files over the layers the scan read; the report
    // counts the vrels the scan loaded.
    engine::ScanRequest request{options_};
    request.retain_layers = args_.fix;
    request.keep_loaded_vrels = true;
    engine::RetainedScan scan = TRY(scan_all_vrels_retaining(repo_, root_.path, request));
    results_ = std::move(scan.vrels);
    whole_ = std::move(scan.whole);
    pre_fix_corpus_ = std::move(scan.corpus);
    layers_ = std::move(scan.layers);
    return {};
  }

  // The uncached scan with one timing row per anchor, written to `path`. The
  // file is opened before the scan, so an unwritable path fails at once.
  Fallible<std::vector<VrelResolved>> scan_with_trace(const std::filesystem::path& path) {
    TraceFile file = TRY(open_perf_trace(path));
    engine::TracedScan scan = TRY(engine::stale_vrels_with_trace(repo_, root_.path, options_));
    TRY(write_perf_trace_csv(file.get(), path, scan.trace));
    return std::move(scan.vrels);
  }

  // 10. The vrels and anchors in scope.
  Result<void> count_totals() {
    if (whole_) {
      // The per-vrel totals are taken from it when the report is rendered,
      // for the reported vrels only.
      for (const auto& [name, total] : whole_->vrel_anchor_totals) anchors_ += total;
      vrels_ = whole_->vrel_anchor_totals.size();
      perf::counter("cache_v2.whole-result-hit", 1);
      return {};
    }
    auto span = perf::span("stale.count-totals");
    if (!pre_fix_corpus_) pre_fix_corpus_ = TRY(vrel::read::load_all_vrels_in(repo_, root_.path));
    // The report reads the totals of the vrels it lists. Without a fix those
    // are the ones found now; after a fix it may list any vrel of the scope.
    const auto listed = args_.fix ? std::unordered_set<std::string_view>() : names_of(results_);
    for (const auto& [name, vrel] : pre_fix_corpus_->vrels)
      if (args_.fix || listed.count(name)) scoped_anchor_totals_[name] = vrel.anchors.size();
    if (!named()) {
      vrels_ = pre_fix_corpus_->vrels.size();
      anchors_ = 0;
      for (const auto& [name, vrel] : pre_fix_corpus_->vrels) anchors_ += vrel.anchors.size();
    }
    return {};
  }

  // 11. Vrel files in a merge conflict, in a full scan. A target naming one
  // has already failed, and paths and globs select loaded vrels only.
  void add_conflicted_vrels() {
    if (whole_) return;
    auto span = perf::span("stale.detect-conflicts");
    if (named()) return;
    for (const auto& name : pre_fix_corpus_->conflict_names) {
      bool reported = std::any_of(results_.begin(), results_.end(), [&](const VrelResolved& v) { return v.name == name; });
      if (!reported) results_.push_back(conflicted_vrel(root_, name));
    }
  }

  // 13. Rewrites the vrel files, then resolves again what was rewritten.
  Fallible<void> apply_fix() {
    auto span = perf::span("stale.apply-fix");
    if (!pre_fix_corpus_) pre_fix_corpus_ = TRY(vrel::read::load_all_vrels_in(repo_, root_.path));
    const bool has_interior = [&] {
      auto scan = perf::span("stale.scan-interior-anchors");
      return interior_anchor::scope_has_interior_anchor_in(root_.path, pre_fix_corpus_->vrels, requested_);
    }();

    // Every vrel of a full scan goes through the fix: those the scan did not
    // report have their neighbouring fresh anchors merged too.
    std::vector<VrelResolved> input = results_;
    conflicted_.insert(pre_fix_corpus_->conflict_names.begin(), pre_fix_corpus_->conflict_names.end());
    if (!named()) {
      std::set<std::string_view> reported;
      for (const auto& v : results_) reported.insert(v.name);
      for (const auto& [name, vrel] : pre_fix_corpus_->vrels)
        if (!reported.count(name)) input.push_back(all_fresh(name, vrel));
      pre_fix_corpus_.reset();
    }
    if (!layers_ && !has_interior) {
      auto build = perf::span("stale.fix-build-source-layers");
      layers_ = TRY(engine::build_source_layers(repo_, options_));
    }

    const stale_fix::FixOptions fix_options{options_.fuzzy_threshold, options_.examined.deepest()};
    fix_ = TRY(perf::timed_into(perf::FIX_APPLY_NS,
                                [&] { return stale_fix::apply_fix(repo_, input, root_, fix_options); }));

    results_ = TRY(perf::timed_into(perf::FIX_POST_RESOLVE_NS, [&] { return resolve_after_fix(has_interior); }));
    engine::sort_vrels_by_anchor_path(results_);
    perf::add_if_enabled(perf::FIX_VRELS_REWRITTEN, fix_.rewritten.size());
    return {};
  }

  Result<std::vector<VrelResolved>> resolve_after_fix(bool has_interior) {
    if (has_interior) {
      // Anchors inside the vrel root were dropped from the files: the kept
      // layers may not describe what the scan must now see.
      layers_.reset();
      if (!named()) return scan_all_vrels(repo_, root_.path, options_);
      std::vector<std::string> names;
      for (const auto& v : results_) names.push_back(v.name);
      auto outcomes = TRY(engine::resolve_named_vrels(repo_, names, root_.path, options_));
      std::vector<VrelResolved> out;
      for (auto& [name, outcome] : outcomes)
        if (outcome) out.push_back(std::move(*outcome));
      return out;
    }
    std::optional<SourceLayers> layers = std::move(layers_);
    layers_.reset();
    auto resolve = [&](const std::vector<std::string>& names) -> Result<stale_fix::NamedOutcomes> {
      if (!layers) return engine::resolve_named_vrels(repo_, names, root_.path, options_);
      SourceLayers once = std::move(*layers);
      layers.reset();
      return engine::resolve_named_vrels_with_source_layers(repo_, names, root_.path, std::move(once), options_);
    };
    return stale_fix::splice_post_fix(std::move(results_), fix_,
                                      named() ? stale_fix::SpliceScope::NamedScope : stale_fix::SpliceScope::BareScan,
                                      resolve);
  }

  // A conflicted vrel file is not loaded, so the counts before the fix leave
  // it out; one the fix settled is a vrel of the scope again, and the report
  // that follows counts it with its anchors.
  void count_settled_vrels() {
    for (const auto& name : conflicted_) {
      if (!fix_.rewritten.count(name)) continue;
      auto it = std::find_if(post_region_corpus_->vrels.begin(), post_region_corpus_->vrels.end(),
                             [&](const auto& loaded) { return loaded.first == name; });
      if (it == post_region_corpus_->vrels.end()) continue;
      vrels_ += 1;
      anchors_ += it->second.anchors.size();
      scoped_anchor_totals_[name] = it->second.anchors.size();
    }
  }

  // 15. A default human report of a full scan lists every anchor of each
  // drifting vrel, fresh ones included.
  void backfill() {
    auto span = perf::span("stale.backfill-fresh-anchors");
    std::erase_if(results_, [](const VrelResolved& v) { return !is_drifted(v); });
    const auto loaded = by_name(*post_region_corpus_, results_);
    for (auto& result : results_)
      if (auto it = loaded.find(result.name); it != loaded.end()) backfill_fresh_anchors(result, *it->second);
    engine::sort_vrels_by_anchor_path(results_);
  }

  // 17. Anchors that point inside the vrel root, on standard error; true when
  // there was one.
  bool report_interior_anchors() {
    if (whole_) return false;
    auto span = perf::span("stale.scan-interior-anchors");
    auto violations = interior_anchor::scan_interior_anchors_in(root_.path, post_region_corpus_->vrels);
    if (requested_)
      std::erase_if(violations, [&](const auto& v) { return !requested_->count(v.vrel); });
    if (violations.empty()) return false;
    const auto shown = terminal::for_stderr();
    std::string text = fmt::format("\n# vrel stale: {} interior-anchor violation(s)\n", violations.size());
    for (auto& v : violations) {
      v.vrel = shown.line(v.vrel);
      v.address = shown.line(v.address);
      v.reason = shown.line(v.reason);
      text += "\n" + v.report_block(shown.line(root_.path)) + "\n";
    }
    text += "\n";
    write_stderr(text);  // the fix pass's progress stays ahead on a shared terminal
    return true;
  }

  // One report record, rendered in the format asked for.
  void render(std::vector<Finding> findings, std::size_t drift) {
    StaleReport report;
    report.results = std::move(results_);
    report.findings = std::move(findings);
    report.auto_followed = std::move(updated_);
    report.layer_column = porcelain_layer_column(options_);
    switch (args_.format) {
      case StaleFormat::Human: {
        auto span = perf::span("stale.render-human");
        report.scoped_anchor_totals =
            whole_ ? reported_totals(*whole_, report.results) : std::move(scoped_anchor_totals_);
        report.form = HumanForm{args_.oneline, args_.stat, args_.patch};
        report.shown = terminal::for_stdout();
        if (!diffed_entries(report).empty())
          read_report_texts(repo_, root_.path, recorded_hashes_of(report.results), report);
        write_stdout(render_human(report));
        if (drift == 0) write_stdout(render_clean_summary(vrels_, anchors_, !report.results.empty()));
        return;
      }
      case StaleFormat::Porcelain: {
        auto span = perf::span("stale.render-porcelain");
        write_stdout(render_porcelain(report));
        return;
      }
      case StaleFormat::Json: {
        auto span = perf::span("stale.render-json");
        // Written as it is built: the document of a huge report is never held whole.
        render_json_to(report, write_stdout);
        return;
      }
      case StaleFormat::Junit: {
        auto span = perf::span("stale.render-junit");
        write_stdout(render_junit(report));
        return;
      }
      case StaleFormat::GithubActions: {
        auto span = perf::span("stale.render-github");
        write_stdout(render_github(report));
        return;
      }
    }
  }

  // The anchors of `results` whose records the fix wrote: an anchor's id and
  // recorded hash after the fix tell it apart from another at the same place.
  AutoFollowed written_by_fix(const std::vector<VrelResolved>& results) {
    AutoFollowed out;
    if (fix_.written.empty()) return out;
    const RecordedHashes hashes = recorded_hashes_of(results);
    for (const auto& v : results)
      for (std::size_t i = 0; i < v.anchors.size(); ++i) {
        AnchorKey key{v.name, i};
        auto hash = hashes.find(key);
        if (hash != hashes.end() && fix_.written.count({v.anchors[i].anchor_id, hash->second})) out.insert(key);
      }
    return out;
  }

  // The hashes the reported anchors record, for the stat and patch forms: from
  // the vrels loaded for the report, or (a whole result, which loads none) from
  // the files of the reported vrels.
  RecordedHashes recorded_hashes_of(const std::vector<VrelResolved>& results) {
    std::map<std::string, std::optional<types::Vrel>> read;
    const auto loaded = post_region_corpus_ ? by_name(*post_region_corpus_, results)
                                            : std::unordered_map<std::string_view, const types::Vrel*>{};
    return recorded_hashes(results, [&](const std::string& name) -> const types::Vrel* {
      if (post_region_corpus_) {
        auto it = loaded.find(name);
        return it == loaded.end() ? nullptr : it->second;
      }
      auto [it, made] = read.try_emplace(name);
      if (made) {
        auto vrel = vrel::read::read_vrel_in(repo_, name, root_.path);
        if (vrel) it->second = std::move(*vrel);
      }
      return it->second ? &*it->second : nullptr;
    });
  }

  const git::Repository& repo_;
  const StaleArgs& args_;
  const vrel_root::VrelRoot& root_;
  ResolveOptions options_;

  std::optional<vrel::read::Loaded> pre_fix_corpus_;
  std::optional<vrel::read::Loaded> post_region_corpus_;  // absent with a whole result
  std::optional<std::set<std::string>> requested_;        // only with targets
  std::vector<VrelResolved> results_;
  std::optional<WholeResult> whole_;  // the result cache's answer for a clean tree
  std::optional<SourceLayers> layers_;
  std::map<std::string, std::uint64_t> scoped_anchor_totals_;
  std::uint64_t vrels_ = 0, anchors_ = 0;  // the summary line's counts
  stale_fix::FixResult fix_;
  AutoFollowed updated_;              // the anchors the fix wrote, as the results list them
  std::set<std::string> conflicted_;  // vrels whose files were in a Git conflict before the fix
};

}  // namespace

ResolveOptions resolve_options(const StaleArgs& args) {
  ResolveOptions o;
  o.fuzzy_threshold = args.fuzzy_threshold;
  o.ignore_unavailable = args.ignore_unavailable;
  o.include_staged_vrels = !args.no_staged_vrel;
  if (args.head) {
    o.examined = {.worktree = false, .index = false};
  } else if (args.staged) {
    o.examined = {.worktree = false, .index = true};
  } else if (args.worktree) {
    o.examined = {.worktree = true, .index = true};
  } else {
    o.examined = {.worktree = !args.no_worktree, .index = !args.no_index};
  }
  return o;
}

bool porcelain_layer_column(const ResolveOptions& options) { return options.examined.any(); }

CommandResult run_stale(const git::Repository& repo, StaleArgs args, const vrel_root::VrelRoot& root) {
  if (args.batch) return run_stale_batch(repo, args, root);
  return StaleRun(repo, args, root).run();
}

}  // namespace cli::stale_output
