#pragma once
// Resolving one vrel against a pass's engine state: every anchor through the
// decision procedure, timed, counted by verdict, traced when the pass keeps a
// trace, and sent to drift attribution when its drift may have a commit to
// blame.

#include <string_view>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "types/vrel.hpp"
#include "vrel_file_reader.hpp"

namespace resolver::engine {

using anchor::AnchorStatus;
using anchor::VrelResolved;

// The vrel's result, anchors in its anchor order. Builds the session's
// reverse walk over this vrel alone when the pass has none yet. Errors: the
// walk failed, or an anchor's resolution did (the whole vrel fails).
Result<VrelResolved> resolve_loaded_vrel_with_state(const git::Repository& repo, EngineState& state,
                                                    const types::Vrel& vrel, const ResolveOptions& options);

// Reads the effective vrel file `name` under `root`, then resolves it.
// Errors: VrelNotFound when there is none, VrelConflict for a file in a merge
// conflict, read and parse errors, and those of the resolution.
Result<VrelResolved> resolve_vrel_with_state(const git::Repository& repo, std::string_view root, EngineState& state,
                                             std::string_view name, const ResolveOptions& options);
// The same through a reader the caller made, so that a batch of reads shares
// one index snapshot.
Result<VrelResolved> resolve_vrel_with_reader(const git::Repository& repo,
                                              const vrel_file_reader::VrelFileReader& reader, EngineState& state,
                                              std::string_view name, const ResolveOptions& options);

// The verdict's name as the timing trace shows it: "Fresh", ...,
// "ContentUnavailable" (whatever the reason).
const char* status_name(const AnchorStatus& status);

// Timing lines (only while timing is on) of the session's walk, relocation
// and line-index counters, the path-timeline counters and the session's
// timeline cache, in the order named resolution reports them.
void emit_session_walk_counters(const EngineState& state);
// The two groups of those lines that a stale scan prints with others between.
void emit_walk_counters(const session::ResolveSession& session);
void emit_timeline_cache_counters(const session::ResolveSession& session);

}  // namespace resolver::engine
