#pragma once
// Work a run starts early on a thread and repository handle of its own, so
// that it overlaps what the run does meanwhile (its uncached scan, `git
// status`), and takes once it needs the answer.

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

#include "git/repository.hpp"
#include "sys/parallel.hpp"

namespace resolver::cache_v2::ahead {

// `work(handle)` on a thread and handle of its own; an empty future when
// there is neither to spare, and the caller then does without.
template <class Work>
auto start(const git::Repository& repo, Work work) -> std::future<std::invoke_result_t<Work&, const git::Repository&>> {
  auto own = repo.reopen();
  if (!own) return {};
  try {
    return sys::start_background(
                      [handle = std::move(own).value(), work = std::move(work)]() mutable { return work(handle); });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace resolver::cache_v2::ahead
