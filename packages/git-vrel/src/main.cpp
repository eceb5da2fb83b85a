// Entry point of git-vrel: the only place that ends the process.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/start.hpp"

int main(int argc, char** argv) {
  // Writing into a closed pipe (`git vrel list | head`) ends the run quietly.
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> args(argv, argv + argc);
  std::exit(cli::run_program(args));
}
