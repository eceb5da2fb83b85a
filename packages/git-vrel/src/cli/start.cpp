#include "cli/start.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>

#include "cli/command_line/bare_form.hpp"
#include "cli/dispatch.hpp"
#include "cli/command_line/grammar.hpp"
#include "cli/command_line/help.hpp"
#include "cli/output/output.hpp"
#include "cli/command_line/parser.hpp"
#include "cli/output/terminal.hpp"
#include "git/library.hpp"
#include "perf/perf.hpp"

namespace cli {

namespace {

constexpr std::size_t kObjectCacheBytes = 16 * 1024 * 1024;

// The top-level short help and one extra line end.
Result<void> print_top_help() {
  write_stdout(help::render_help(nullptr, false) + "\n");
  return finish_stdout();
}

int fail(const CommandError& e) {
  // Reports quote names, paths and lines of the repository's files: on a
  // terminal their control characters are shown escaped.
  std::string text = terminal::for_stderr().lines(e.report()) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace

Result<git::Repository> discover_repo() {
  auto span = perf::span("git.discover");
  std::error_code ec;
  auto cwd = std::filesystem::canonical(".", ec);
  if (ec) return types::Error::io(ec.value()).context("canonicalize cwd");
  // As Git hands the repository to a command it runs: GIT_DIR, GIT_WORK_TREE,
  // `git -c` and the rest of its environment.
  git::Repository repo = TRY(git::Repository::open_from_environment(cwd.string()));
  // The `git` commands this run starts work elsewhere than here; they must
  // find the same repository.
  repo.export_for_children();
  // The library's cache limit is process-wide; one repository is open per run
  // on this thread, so the limit stands for this handle.
  git::configure_object_reads(kObjectCacheBytes);
  return repo;
}

int run_program(const std::vector<std::string>& args) {
  if (args.size() <= 1) {
    auto printed = print_top_help();
    return printed ? 0 : fail(printed.error());
  }
  auto outcome = parse_command_line(rewrite_bare_form(args));
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    if (!exit->err.empty()) std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
    // Help and version that never reached their reader (a full disk) are a failure too.
    write_stdout(exit->out);
    if (auto written = finish_stdout(); !written) return fail(written.error());
    return exit->code;
  }
  Cli& cli = std::get<Cli>(outcome);
  perf::init(cli.perf);
  auto repo = discover_repo();
  if (!repo) return fail(repo.error());
  if (!cli.command) {
    auto printed = print_top_help();
    return printed ? 0 : fail(printed.error());
  }
  // Content that finds no room in memory is reported where it is read;
  // whatever else finds none ends the command as a failure, not an abort.
  std::optional<decltype(dispatch(*repo, std::move(*cli.command), cli.vrel_dir))> result;
  try {
    result.emplace(dispatch(*repo, std::move(*cli.command), cli.vrel_dir));
  } catch (const std::bad_alloc&) {
    return fail(types::Error::io_message("out of memory", ENOMEM));
  }
  if (!*result) return fail(result->error());
  // A report that never reached its reader (a full disk, a closed file) is a
  // failed run, not a successful one.
  if (auto written = finish_stdout(); !written) return fail(written.error());
  return **result;
}

}  // namespace cli
