#pragma once
// Memory for libgit2's zlib streams: each thread keeps the blocks its last
// streams freed for the next one (see zlib_memory.cpp).

#include <cstdint>

namespace git {

// How many times a stream was given a kept block instead of new memory, in
// this process: for tests that the program is linked with the allocator.
std::uint64_t zlib_blocks_reused();

}  // namespace git
