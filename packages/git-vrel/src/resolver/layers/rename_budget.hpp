#pragma once
// The rename budget that bounds rename and copy work everywhere.

#include <cstddef>

namespace resolver::layers {

// GIT_VREL_RENAME_BUDGET as an unsigned decimal number (an optional leading
// "+"), else 1000. Read afresh on every call.
std::size_t rename_budget();
// The same rule over a given value (nullptr when unset).
std::size_t parse_rename_budget(const char* value);

}  // namespace resolver::layers
