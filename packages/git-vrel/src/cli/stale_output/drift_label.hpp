#pragma once
// The short phrase people read for an anchor's drift in one layer: "changed in
// the index", "deleted", "content unavailable (LFS not fetched)".

#include <cstdint>
#include <string>
#include <string_view>

#include "resolver/engine/anchor.hpp"

namespace cli::drift_label {

// The label for `status` seen in `layer` (0 HEAD, 1 index, 2 work tree, 3 or
// anything else none). `has_current` tells whether the anchor still has a
// current location; only a Changed anchor in the index or the work tree reads
// it. Fresh gives the empty text. Unavailable content names only its reason,
// never the filter name or the I/O message.
std::string format_drift_label(const resolver::engine::anchor::AnchorStatus& status, std::uint8_t layer,
                               bool has_current);

// "LFS not fetched", "LFS not installed", "promisor missing", "sparse
// excluded", "filter failed", "I/O error".
std::string_view reason_word(const resolver::engine::anchor::UnavailableReason& reason);

}  // namespace cli::drift_label
