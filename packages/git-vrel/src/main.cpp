// Entry point of git-vrel: the only place that ends the process.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/start.hpp"
#include "sys/heap.hpp"
#include "sys/left_to_exit.hpp"

int main(int argc, char** argv) {
  // Writing into a closed pipe (`git vrel list | head`) ends the run quietly.
  std::signal(SIGPIPE, SIG_DFL);
  // Every command ends soon after its answer: the large tables of a run are
  // left to the exit rather than freed entry by entry.
  sys::leave_memory_to_exit(true);
  // A command fills its first megabytes of heap a few bytes at a time.
  sys::start_heap_in_huge_pages();
  std::vector<std::string> args(argv, argv + argc);
  std::exit(cli::run_program(args));
}
