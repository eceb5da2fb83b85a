#pragma once
// The result lists the cache cannot load the first time: the committed
// baseline (every vrel file committed at HEAD, resolved from its HEAD version
// against HEAD alone) and the whole result of a clean tree (every committed
// vrel with every anchor, resolved with the caller's options).

#include <optional>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/resolve_options.hpp"
#include "types/error.hpp"

namespace resolver::cache_v2::build {

using engine::anchor::AnchorResolved;
using engine::anchor::VrelResolved;
using engine::anchor::WholeResult;
using inputs::CommittedRecords;

// The HEAD version of every vrel file committed under the root. Errors: a
// HEAD file that cannot be read or parsed.
Result<CommittedRecords> committed_vrel_records(const git::Repository& repo, std::string_view root);

// Every committed vrel, all anchors (Fresh included), resolved from the
// records with HEAD alone and the fixed threshold, in parallel when the
// machine allows. Errors: a vrel that fails ("cache_v2 baseline `{}`: {}"),
// or the driver's own.
Result<std::vector<VrelResolved>> build_committed_vrels(const git::Repository& repo, const CommittedRecords& records);

struct CleanWhole {
  WholeResult whole;
  bool has_interior_anchor = false;
  // The resolved vrels as resolution gave them (before placeholders).
  std::vector<VrelResolved> resolved;
};
// None without committed vrels. Errors: "cache_v2 whole-result `{}`: {}" and
// the driver's own.
Result<std::optional<CleanWhole>> build_clean_whole_result(const git::Repository& repo, std::string_view root,
                                                           const CommittedRecords& records,
                                                           const engine::ResolveOptions& options);

// The result standing for an anchor that has none in the list at hand.
AnchorResolved fresh_placeholder(const std::string& anchor_id, const types::Anchor& anchor);

// The vrels with at least one anchor that is not Fresh, order kept.
std::vector<VrelResolved> drifted_only(std::vector<VrelResolved> vrels);

}  // namespace resolver::cache_v2::build
