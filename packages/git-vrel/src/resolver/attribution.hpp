#pragma once
// Drift attribution: the commit behind an anchor's drift (the one that
// changed its lines, or the one that removed its file), asked through the
// session's drift-locus cache so that a question is answered once.
//
// The walk starts from the commit an anchor was anchored at. Vrel files have
// no place for that commit, so for every anchor read from one the answer is
// "no locus"; the lookups, cache entries and counters still happen.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "git/repository.hpp"
#include "resolver/cache/cache.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/session/session.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"

namespace resolver::attribution {

using engine::anchor::AnchorResolved;
using engine::anchor::DriftLocus;

// A HEAD commit id to the commit ids already proven to be its ancestors.
using AncestorMemo = std::unordered_map<std::string, std::unordered_set<std::string>>;

// The locus of `resolved`, looked up for line anchors whose drift is blamed on
// HEAD and for deleted line anchors; "no locus" at once for anything else,
// without touching the cache or a counter. Counts the session's drift-locus
// hits and misses; a failing cache is reported on standard error and the
// answer computed directly. Errors: those of the walk (HEAD unreadable).
Result<std::optional<DriftLocus>> drift_locus(const git::Repository& repo, const AnchorResolved& resolved,
                                              session::ResolveSession& session, types::CopyDetection copy_detection);

// The history walk behind an answer: "no locus" when HEAD or the anchoring
// commit does not resolve. Errors: HEAD cannot be read.
Result<std::optional<DriftLocus>> drift_locus_walk(const git::Repository& repo, const AnchorResolved& resolved,
                                                   std::uint32_t start, std::uint32_t end, const std::string& blob,
                                                   AncestorMemo& memo);

// The stored form: kind 1 changed at, 2 orphaned at, 3 none (forty "0").
cache::EncodedDriftLocus encode_drift_locus(const std::optional<DriftLocus>& locus);

}  // namespace resolver::attribution
