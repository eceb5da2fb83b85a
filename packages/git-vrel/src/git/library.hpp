#pragma once
// libgit2's process-wide start-up.

#include <cstddef>

namespace git {

// Starts libgit2 once per process (idempotent, thread-safe).
void ensure_library();

// How often libgit2 asked to load CA certificates in this process; the
// program loads none (see library.cpp).
std::size_t certificate_loads_skipped();

}  // namespace git
