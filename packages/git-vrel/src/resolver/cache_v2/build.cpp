#include "resolver/cache_v2/build.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "perf/perf.hpp"
#include "resolver/engine/named.hpp"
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
  o.include_worktree = false;
  o.include_index = false;
  o.include_staged_vrels = false;
  return o;
}

bool is_fresh(const AnchorResolved& a) { return std::holds_alternative<engine::anchor::status::Fresh>(a.status); }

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
    if (std::any_of(v.anchors.begin(), v.anchors.end(), [](const AnchorResolved& a) { return !is_fresh(a); }))
      out.push_back(std::move(v));
  return out;
}

Result<CommittedRecords> committed_vrel_records(const git::Repository& repo, std::string_view root) {
  const vrel_file_reader::VrelFileReader reader(repo, root);
  CommittedRecords out;
  for (const auto& [name, file] : TRY(reader.read_head_all())) out.emplace(name, types::vrel_from_file(name, file));
  return out;
}

Result<std::vector<VrelResolved>> build_committed_vrels(const git::Repository& repo, const CommittedRecords& records) {
  auto span = perf::span("resolver.cache_v2.build-baseline");
  if (records.empty()) return std::vector<VrelResolved>{};
  std::vector<std::pair<std::string, types::Vrel>> pairs(records.begin(), records.end());
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  engine::NamedResult named =
      TRY(engine::resolve_loaded_vrels_parallel(repo, std::move(pairs), baseline_options(),
                                                std::min<std::size_t>(threads, records.size())));
  std::vector<VrelResolved> out;
  out.reserve(named.size());
  for (auto& [name, result] : named) {
    if (!result) {
      if (result.error().is(ErrorKind::VrelNotFound)) continue;
      return Error::git(fmt::format("cache_v2 baseline `{}`: {}", name, result.error().chain()));
    }
    out.push_back(std::move(result).value());
  }
  return out;
}

Result<std::optional<CleanWhole>> build_clean_whole_result(const git::Repository& repo, std::string_view root,
                                                           const CommittedRecords& records,
                                                           const engine::ResolveOptions& options,
                                                           const std::set<std::string>* only) {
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
  if (!names.empty()) named = TRY(engine::resolve_named_vrels(repo, names, root, options));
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
    if (std::any_of(v.anchors.begin(), v.anchors.end(), [](const AnchorResolved& a) { return !is_fresh(a); }))
      out.whole.vrels.push_back(std::move(v));
  }
  return std::optional<CleanWhole>(std::move(out));
}

}  // namespace resolver::cache_v2::build
