#pragma once
// The program's repository handle on a scratch repository, for unit tests of
// the program's library. A handle that cannot be opened ends the test run
// with the reason: every test after it would only fail less clearly.

#include <cstdio>
#include <cstdlib>

#include "git/repository.hpp"
#include "scratch.hpp"

namespace testsupport {

inline git::Repository open_handle(const ScratchRepo& repo) {
  auto handle = git::Repository::open_at(repo.root().string());
  if (!handle.ok()) {
    std::fprintf(stderr, "open %s: %s\n", repo.root().c_str(), handle.error().chain().c_str());
    std::abort();
  }
  return std::move(handle).value();
}

}  // namespace testsupport
