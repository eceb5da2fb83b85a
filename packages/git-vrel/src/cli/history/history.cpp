#include "cli/history/history.hpp"

#include <fmt/format.h>

#include "cli/history/render.hpp"
#include "cli/history/report.hpp"
#include "cli/output.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "perf/perf.hpp"
#include "vrel/read.hpp"
#include "vrel_core/validation.hpp"

namespace cli::history {

namespace {

constexpr std::string_view kSinceStep = "Pass a valid commit-ish or date (e.g. a SHA, tag, or `HEAD~5`).";

CliError no_such_vrel(const std::string& name, const std::string& file) {
  return CliError{"history", fmt::format("no vrel named `{}`.", name),
                  fmt::format("No commit in the current history touched `{}`, and the vrel does not exist in the "
                              "working tree or at HEAD.",
                              file),
                  {NextStep::bash("git vrel list")}};
}

// The commits (oldest first) that have the `--since` commit as an ancestor or
// are it. One walk answers for every commit: asking for a merge base commit
// by commit walks the whole history each time. An annotated tag stands for
// its commit; an object that is no commit has no descendants.
Fallible<std::vector<git::CommitChanges>> since_filter(const git::Repository& repo,
                                                       std::vector<git::CommitChanges> commits,
                                                       const std::string& since) {
  auto resolved = git::resolve_commit(repo, since);
  if (!resolved)
    return Err{CliError{"history", fmt::format("`--since {}` could not be resolved.", since), resolved.error().chain(),
                        {NextStep::prose(std::string(kSinceStep))}}};
  auto commit = git::peel_to_commit(repo, *resolved);
  if (!commit) return std::vector<git::CommitChanges>{};
  if (commits.empty()) return commits;
  auto descendants = git::descendants_in_head_history(repo, *commit);
  if (!descendants)
    return Err{CliError{"history",
                        fmt::format("could not test `--since {}` ancestry for commit {}.", since, commits.front().commit),
                        descendants.error().chain(), {NextStep::prose(std::string(kSinceStep))}}};
  std::erase_if(commits, [&](const git::CommitChanges& k) { return !descendants->count(k.commit); });
  return commits;
}

// Whether the vrel exists at HEAD or in the work tree; another failure to
// read it is not an answer and lets the report's own reads report it.
bool exists_nowhere(const git::Repository& repo, const std::string& name, const std::string& root) {
  auto not_found = [](const Result<types::Vrel>& r) { return !r && r.error().is(types::ErrorKind::VrelNotFound); };
  return not_found(vrel::read::read_vrel_at_in(repo, name, "HEAD", root)) &&
         not_found(vrel::read::read_vrel_at_in(repo, name, std::nullopt, root));
}

}  // namespace

CommandResult run_history(git::Repository& repo, HistoryArgs args, const vrel_root::VrelRoot& root,
                          std::chrono::nanoseconds walk_budget) {
  const std::string file = root.path + "/" + args.vrel;
  // The name becomes a path below the vrel root: only a valid vrel name may,
  // so that `../x` reads nothing outside it. No vrel can have another name.
  if (!vrel_core::validation::validate_vrel_name_shape(args.vrel).ok()) return Err{no_such_vrel(args.vrel, file)};

  const std::size_t limit = args.limit ? static_cast<std::size_t>(*args.limit) : git::kNoLimit;
  auto log = ({
    auto span = perf::span("history.walk");
    TRY(git::git_log_name_only_for_paths(repo, limit, {file}, walk_budget));
  });
  if (!log.complete) {
    write_stderr("error: history walk incomplete \xE2\x80\x94 not all commits were inspected (hit time budget)\n");
    return 1;
  }
  std::vector<git::CommitChanges> commits(std::make_move_iterator(log.commits.rbegin()),
                                          std::make_move_iterator(log.commits.rend()));
  if (args.since) commits = TRY(since_filter(repo, std::move(commits), *args.since));
  if (commits.empty() && exists_nowhere(repo, args.vrel, root.path)) return Err{no_such_vrel(args.vrel, file)};

  auto report = ({
    auto span = perf::span("history.build-report");
    TRY(build_report(repo, args.vrel, root.path, commits));
  });
  if (commits.empty() && (limit == 0 || args.since)) report.scoped = true;
  if (report.scoped)
    write_stderr(
        "warning: history is scoped \xE2\x80\x94 `--limit`/`--since` dropped older commits; this is a partial "
        "timeline, not the complete record\n");

  auto span = perf::span("history.render");
  write_stdout(args.format == HistoryFormat::Json ? json_text(report) : render_xml(report));
  return 0;
}

}  // namespace cli::history
