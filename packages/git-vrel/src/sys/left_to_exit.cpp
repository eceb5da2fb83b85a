#include "sys/left_to_exit.hpp"

#include <atomic>

namespace sys::left_to_exit_detail {

namespace {
std::atomic<Node*> newest{nullptr};  // never freed
}  // namespace

void keep(Node* node) {
  Node* previous = newest.load();
  do node->next = previous;
  while (!newest.compare_exchange_weak(previous, node));
}

}  // namespace sys::left_to_exit_detail
