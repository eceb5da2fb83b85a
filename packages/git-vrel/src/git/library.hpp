#pragma once
// libgit2's process-wide start-up.

#include <cstddef>

namespace git {

// Starts libgit2 once per process (idempotent, thread-safe).
void ensure_library();

// Sets how libgit2 reads objects for the rest of the process: an object cache
// of at most `cache_bytes`, trees of any size kept in it, and no re-hashing of
// objects as they are read.
void configure_object_reads(std::size_t cache_bytes);

// How often libgit2 asked to set up TLS in this process; the program sets up
// none (see library.cpp).
std::size_t tls_setups_skipped();

}  // namespace git
