#include "sys/left_to_exit.hpp"

#include <atomic>

namespace sys::left_to_exit_detail {

namespace {
std::atomic<Node*> newest{nullptr};  // never freed
// Written by the entry point before any thread starts.
std::atomic<bool> on{false};
}  // namespace

bool leaving() { return on.load(std::memory_order_relaxed); }

void keep(Node* node) {
  Node* previous = newest.load();
  do node->next = previous;
  while (!newest.compare_exchange_weak(previous, node));
}

}  // namespace sys::left_to_exit_detail

namespace sys {
void leave_memory_to_exit(bool leave) { left_to_exit_detail::on.store(leave, std::memory_order_relaxed); }
}  // namespace sys
