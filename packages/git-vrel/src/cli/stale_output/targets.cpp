/*
 * Turns the positional targets of a stale run into resolved vrels. The corpus is loaded first,
 * because path and glob lookups go through an index built from it and the anchor totals are read
 * from it. Selection then yields unique names, and an unmatched target ends the run before the
 * engine is called. The engine resolves the selected names, and the results are counted before
 * those without drift are dropped, so the totals cover more than the list that is returned.
 */
#include "cli/stale_output/targets.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/show/list.hpp"
#include "cli/stale_output/findings.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/named.hpp"
#include "vrel_core/validation.hpp"
#include "vrel_file_reader.hpp"

namespace cli::stale_output {

namespace {

using resolver::engine::anchor::VrelResolved;

std::uint64_t loaded_anchor_count(const vrel::LoadedVrels& corpus, const VrelResolved& v) {
  // The binary search relies on the corpus being sorted by name. A vrel that is not in the corpus
  // falls back to the number of anchors the engine resolved.
  auto it = std::lower_bound(corpus.begin(), corpus.end(), v.name,
                             [](const auto& entry, const std::string& n) { return entry.first < n; });
  return it != corpus.end() && it->first == v.name ? it->second.anchors.size() : v.anchors.size();
}

}  // namespace

Result<TargetSelection> select_targets(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                       const std::vector<std::string>& targets, const vrel::LoadedVrels& corpus) {
  const auto index = vrel::VrelPathIndex::from_loaded_vrels(corpus);
  const vrel_file_reader::VrelFileReader reader(repo, root.path);
  TargetSelection out;
  std::set<std::string> seen;
  auto select = [&](const std::string& name) {
    // The set rejects repeats while the vector keeps the order, so targets that select b, a, b
    // give b, a.
    if (seen.insert(name).second) out.names.push_back(name);
  };
  for (const auto& target : targets) {
    // The shape check comes first, so paths and globs are never passed to the reader. A read error
    // leaves the whole function through TRY, while a name without a vrel file falls through to the
    // path lookup.
    if (vrel_core::validation::validate_vrel_name_shape(target).ok() && TRY(reader.read_effective(target))) {
      select(target);
      continue;
    }
    std::vector<std::string> candidates;
    if (vrel::is_glob_pattern(target)) {
      auto matched = index.matching_names_glob(target);
      if (matched) candidates = std::move(*matched);
    } else {
      candidates = index.matching_names(target);
    }
    for (const auto& name : candidates) select(name);
    // An existing path that no vrel anchors adds nothing and is no error, so the selection can end
    // up with both lists empty.
    if (candidates.empty() && !show::file_exists_in_workdir(repo, target)) out.unmatched.push_back(target);
  }
  return out;
}

CliError untracked_targets_error(const std::vector<std::string>& unmatched) {
  // The separator closes one backtick pair and opens the next; the format strings below supply the
  // outermost two.
  const std::string joined = fmt::format("{}", fmt::join(unmatched, "`, `"));
  return CliError{"stale",
                  fmt::format("`{}` {} not tracked.", joined, unmatched.size() == 1 ? "is" : "are"),
                  fmt::format("The following files were requested but do not exist in the working tree: `{}`. "
                              "Git-vrel resolves positional arguments as vrel names, file paths, or globs.",
                              joined),
                  {NextStep::prose("Check the file paths for typos."), NextStep::bash("git vrel list")}};
}

Fallible<TargetScope> resolve_targets(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                      const std::vector<std::string>& targets,
                                      const resolver::engine::ResolveOptions& options, bool keep_layers) {
  auto span = perf::span("stale.resolve-args");
  TargetScope scope;
  // Every vrel file, and the vrels the targets name among them.
  scope.corpus = TRY(vrel::read::load_all_vrels_in(repo, root.path));
  TargetSelection selection = TRY(select_targets(repo, root, targets, scope.corpus.vrels));
  if (!selection.unmatched.empty()) return Err{untracked_targets_error(selection.unmatched)};

  // The selected vrels, resolved.
  resolver::engine::NamedResult named;
  {
    auto resolve = perf::span("stale.resolve-named-vrels");
    if (keep_layers) {
      // Both branches resolve the same names with the same options; this one also hands back the
      // source layers, which are moved into the scope so they outlive this block.
      auto with_layers = TRY(
          resolver::engine::resolve_named_vrels_retaining_source_layers(repo, selection.names, root.path, options));
      named = std::move(with_layers.results);
      scope.layers = std::move(with_layers.layers);
    } else {
      named = TRY(resolver::engine::resolve_named_vrels(repo, selection.names, root.path, options));
    }
  }

  // The results of the names found; a name whose vrel file is gone is passed over.
  for (auto& [name, outcome] : named) {
    if (!outcome) {
      if (outcome.error().is(types::ErrorKind::VrelNotFound)) continue;
      return Err{std::move(outcome).error()};
    }
    scope.results.push_back(std::move(*outcome));
  }
  // Both totals must be taken before the erase below, which removes the vrels without drift.
  scope.vrels = scope.results.size();
  for (const auto& v : scope.results) scope.anchors += loaded_anchor_count(scope.corpus.vrels, v);
  // This keeps every selected name, including those passed over above and those whose results are
  // erased next.
  scope.requested = std::set<std::string>(selection.names.begin(), selection.names.end());
  std::erase_if(scope.results, [](const VrelResolved& v) { return !is_drifted(v); });
  return scope;
}

}  // namespace cli::stale_output
