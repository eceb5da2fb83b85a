#pragma once
// Dirty overlays: the results of the vrels touched by one uncommitted state,
// stored under that state's overlay key and laid over a list of committed
// results.

#include <optional>
#include <string>
#include <vector>

#include "resolver/cache_v2/dto.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/schema.hpp"
#include "types/error.hpp"

namespace resolver::cache_v2::overlay {

using engine::anchor::VrelResolved;

// Overlays kept in the database; a store drops older ones. Each dirty state
// has its own, so without a bound they would pile up with every edit.
inline constexpr int KEEP_OVERLAYS = 16;

struct DirtyOverlay {
  std::vector<std::string> affected_vrels;  // the vrels it covers, in the caller's order
  // Results for those that could be resolved, every anchor of each; loaded,
  // only the vrels with an anchor that is not Fresh.
  std::vector<VrelResolved> vrels;
  // What the layers warned the run that computed it, in order.
  std::vector<std::string> warnings;
  bool operator==(const DirtyOverlay&) const = default;
};

// Replaces whatever the overlay key held, in one transaction.
Result<void> store_overlay(const schema::CacheDb& db, const keys::OverlayKeyInputs& inputs,
                           const DirtyOverlay& overlay);
// None when no complete overlay is stored under the key or a row cannot be
// read back; read in one transaction.
Result<std::optional<DirtyOverlay>> load_overlay(const schema::CacheDb& db, const keys::OverlayKeyInputs& inputs);

// The base vrels in order, each affected one replaced by the overlay's
// result of that name (or dropped when it has none), then the overlay's
// vrels the base did not hold.
std::vector<VrelResolved> apply_overlay(const std::vector<VrelResolved>& base, const DirtyOverlay& overlay);

}  // namespace resolver::cache_v2::overlay
