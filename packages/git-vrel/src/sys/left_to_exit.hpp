#pragma once
// Values a one-shot command hands to the process's exit instead of freeing:
// tens of thousands of small allocations freed one by one cost such a command
// time for nothing once its answer is known. Only plain memory belongs here;
// anything that owns a handle, a descriptor or a child process is closed by
// its owner as always.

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
}  // namespace left_to_exit_detail

// Moves `value` out of the caller and into memory the process never frees.
template <class T>
void leave_to_exit(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "the value is moved in, never copied");
  struct Held : left_to_exit_detail::Node {
    explicit Held(T&& v) : value(std::move(v)) {}
    T value;
  };
  left_to_exit_detail::keep(new Held(std::move(value)));
}

}  // namespace sys
