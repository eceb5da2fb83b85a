#pragma once
// The result lists the cache cannot load the first time: the committed
// baseline (every vrel file committed at HEAD, resolved from its HEAD version
// against HEAD alone) and the whole result of a clean tree (every committed
// vrel with every anchor, resolved with the caller's options).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git/attributes.hpp"
#include "git/repository.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/named.hpp"
#include "resolver/engine/stale_scan.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "types/error.hpp"
#include "vrel/read.hpp"

namespace resolver::cache_v2::build {

using engine::anchor::AnchorResolved;
using engine::anchor::VrelResolved;
using engine::anchor::WholeResult;
using inputs::CommittedRecords;

// The HEAD version of every vrel file committed under the root. Errors: a
// HEAD file that cannot be read or parsed. With `worktree` (a load that
// named the bytes it read), a vrel whose work-tree bytes have its committed
// blob's id is taken as loaded: the same bytes parse to the same record.
Result<CommittedRecords> committed_vrel_records(const git::Repository& repo, std::string_view root,
                                                const vrel::read::Loaded* worktree = nullptr);

// Results of resolving some of the records with HEAD alone and the fixed
// threshold, one per name, worked out ahead of the rest.
using HeadResults = std::map<std::string, Result<VrelResolved>>;
// The `names` of the records (others are skipped) resolved so, in parallel
// when the machine allows. Errors: the driver's own.
Result<HeadResults> resolve_against_head(const git::Repository& repo, const CommittedRecords& records,
                                         const std::set<std::string>& names);

// Every committed vrel, all anchors (Fresh included), resolved from the
// records with HEAD alone and the fixed threshold, in parallel when the
// machine allows; a vrel named in `fresh` stands all Fresh without being
// resolved, and one in `ahead` takes the result found there (moved out of
// it). With `unlisted_fresh`, a vrel in `fresh` lists no anchors and their
// number is added there instead: only the count of Fresh anchors is kept of
// them. Errors: a vrel that fails ("cache_v2 baseline `{}`: {}"), or the
// driver's own.
Result<std::vector<VrelResolved>> build_committed_vrels(const git::Repository& repo, const CommittedRecords& records,
                                                        const std::set<std::string>& fresh = {},
                                                        HeadResults* ahead = nullptr,
                                                        std::uint64_t* unlisted_fresh = nullptr);

// What a pass with every layer over the work tree saw: the vrels as it
// loaded them (name order) and their results, the ones it found drifting,
// and the paths its layers touch (an index or work-tree change, a conflict).
struct WorktreePass {
  const std::vector<std::pair<std::string, types::Vrel>>* loaded = nullptr;
  const std::vector<VrelResolved>* results = nullptr;  // every vrel's, in load order
  std::set<std::string> drifted;
  std::set<std::string> touched;
};
// Read off an uncached scan that kept its layers and loaded vrels (the
// scan must outlive the answer).
WorktreePass worktree_pass_of(const engine::StaleScan& scan);
// How Git reads the work-tree file of an anchored path on a clean tree:
// as HEAD holds it (one plain regular index entry, no converting attribute,
// `core.autocrlf` off); converted on the way (one plain regular index
// entry, line endings, ident or an encoding, no `filter` attribute at all);
// irregular (not one plain regular index entry, or a `filter` naming a
// driver nobody set up beside a conversion), so that the file's own bytes
// decide what is read; or through a filter driver, whose health no key can
// hold. Per path of `anchored`, in its order. The lookups are kept in (and
// taken from) `memo` where there is one: the run's pass asks the same.
enum class PathForm : std::uint8_t { AsHead, Converted, Irregular, Filtered };
std::vector<PathForm> anchored_path_forms(const git::Repository& repo, const std::set<std::string>& anchored,
                                          const std::shared_ptr<git::AttributeMemo>& memo = nullptr);
// The committed vrels with an anchor on a path not read as HEAD holds it.
using inputs::Converted;
Converted converted_vrels(const CommittedRecords& records, const std::set<std::string>& anchored,
                          const std::vector<PathForm>& forms);
// The committed vrels that resolution against HEAD alone finds all Fresh,
// read off that pass without resolving them again: each one the pass found
// all Fresh, whose work-tree file holds what HEAD holds, and whose every
// anchored path is untouched by the layers and either read as HEAD holds it
// (the index and the work tree then hold HEAD's bytes, so the text either
// resolution compares is the same) or converted on the way, each anchor on
// it Fresh at its own place in a file HEAD holds: a line anchor so (the
// pass then found HEAD's text matching there, or it would have said the
// work tree's text awaits a commit, and HEAD alone compares just that
// text), a whole-file anchor so and HEAD's blob (read from `repo`, the
// pass's blob id) holding the recorded content, which is all HEAD alone
// compares: the pass compared the work tree's stored form, which may read
// otherwise than the blob. The caller rules out LFS, sparse checkouts and
// promisor objects. `forms` are `anchored_path_forms` of the records'
// anchored paths (`anchored`), which reads nothing the pass does and may
// run beside it.
std::set<std::string> fresh_at_head(const git::Repository& repo, const CommittedRecords& records,
                                    const std::set<std::string>& anchored, const std::vector<PathForm>& forms,
                                    const WorktreePass& pass);

// The whole result of a clean tree in the form it is kept: the anchor
// totals of every committed vrel, and the vrels with an anchor that is not
// Fresh, each with all its anchors. Every other vrel is all Fresh, and a
// report shows nothing of it but its count, so a hit decodes only what it
// prints.
struct CleanWhole {
  WholeResult whole;
  bool has_interior_anchor = false;
  // The resolved vrels as resolution gave them (before placeholders).
  std::vector<VrelResolved> resolved;
};
// None without committed vrels. With `only`, just those names are resolved
// and every other vrel stands all Fresh: on a clean tree, a vrel that the
// committed baseline found all Fresh is all Fresh with the caller's options
// too. Errors: "cache_v2 whole-result `{}`: {}" and the driver's own.
// `named` stands in for resolving the names with the caller's options.
using NamedResolver = std::function<Result<engine::NamedResult>(const std::vector<std::string>& names)>;
Result<std::optional<CleanWhole>> build_clean_whole_result(const git::Repository& repo, std::string_view root,
                                                           const CommittedRecords& records,
                                                           const engine::ResolveOptions& options,
                                                           const std::set<std::string>* only = nullptr,
                                                           const NamedResolver& named = {});

// The named vrels' results as an uncached scan that kept every vrel's result gave
// them, one per name as named resolution over the same state and options
// gives them (VrelNotFound for a name the scan did not load). None when a
// name's file is in a merge conflict: named resolution reports that itself.
std::optional<engine::NamedResult> named_from_pass(const engine::StaleScan& scan,
                                                   const std::vector<std::string>& names);

// The result standing for an anchor that has none in the list at hand.
AnchorResolved fresh_placeholder(const std::string& anchor_id, const types::Anchor& anchor);

// The vrels with at least one anchor that is not Fresh, order kept.
std::vector<VrelResolved> drifted_only(std::vector<VrelResolved> vrels);

}  // namespace resolver::cache_v2::build
