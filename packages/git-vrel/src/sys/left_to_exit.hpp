#pragma once
// Values a one-shot command hands to the process's exit instead of freeing:
// tens of thousands of small allocations freed one by one cost such a command
// time for nothing once its answer is known. Only plain memory belongs here;
// anything that owns a handle, a descriptor or a child process is closed by
// its owner as always.
//
// Whether memory is left at all is the entry point's decision, made once for
// the run: the owners of large tables hand them over unconditionally, and in
// a process that did not ask (a test, a library caller) the call leaves the
// value with its owner, which frees it as always.

#include <type_traits>
#include <utility>

namespace sys {

namespace left_to_exit_detail {
// Each value left is kept reachable from the one left before it, so that a
// leak checker counts them as held, not lost.
struct Node {
  virtual ~Node() = default;
  Node* next = nullptr;
};
void keep(Node* node);
bool leaving();
}  // namespace left_to_exit_detail

// Set by the entry point before any work starts: the process ends soon after
// its answer, so memory handed to leave_to_exit is never freed.
void leave_memory_to_exit(bool on);

// Moves `value` out of the caller and into memory the process never frees,
// when the entry point asked for that; else leaves it untouched.
template <class T>
void leave_to_exit(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "the value is moved in, never copied");
  if (!left_to_exit_detail::leaving()) return;
  struct Held : left_to_exit_detail::Node {
    explicit Held(T&& v) : value(std::move(v)) {}
    T value;
  };
  left_to_exit_detail::keep(new Held(std::move(value)));
}

}  // namespace sys
