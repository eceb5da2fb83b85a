#pragma once
// A HEAD the database has not seen yet, reached by a commit that leaves every
// committed answer as it was: the stored state of the HEAD tree before it is
// taken over instead of being worked out again from every vrel file.

#include <string_view>

#include "git/repository.hpp"
#include "git/tree_diff.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/schema.hpp"

namespace resolver::cache_v2::carry {

// Whether the changes between two HEAD trees leave what the committed vrels
// read of HEAD as it was, given the facts of the earlier tree: no vrel file
// and nothing under the vrel root, no attributes file anywhere, no anchored
// path and no directory on the way to one changed (a directory become a file
// or a submodule included). Renames count as a deletion and an addition.
bool leaves_answers(const std::vector<git::TreeChange>& changes, const inputs::CommittedFacts& before,
                    std::string_view root);

// Takes over the committed state stored for the HEAD tree of the newest
// earlier run with the same vrel tree and root, when the changes from that
// tree to `key`'s leave its answers (above). True when it did; a failure is
// a timing note and leaves the run to work the state out itself.
bool from_earlier_head(const git::Repository& repo, const schema::CacheDb& db, const keys::CommittedKey& key,
                       std::string_view root);

}  // namespace resolver::cache_v2::carry
