#include "cli/history/history.hpp"

#include <fmt/format.h>

#include "cli/history/render.hpp"
#include "cli/history/report.hpp"
#include "cli/output/output.hpp"
#include "git/hash.hpp"
#include "git/object_reader.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "resolver/walker/path_log.hpp"
#include "sys/heap.hpp"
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

// The commit `--since` names, for the walk to keep it and its descendants:
// none when it names no commit (a tree), as no commit descends from one.
Fallible<std::optional<git::RawOid>> since_commit(const git::Repository& repo, const std::string& since) {
  auto resolved = git::resolve_commit(repo, since);
  if (!resolved)
    return Err{CliError{"history", fmt::format("`--since {}` could not be resolved.", since), resolved.error().chain(),
                        {NextStep::prose(std::string(kSinceStep))}}};
  // An annotated tag stands for its commit.
  auto commit = git::peel_to_commit(repo, *resolved);
  if (!commit) return std::optional<git::RawOid>();
  return git::raw_from_hex(*commit);
}

// Whether the vrel exists at HEAD or in the work tree; another failure to
// read it is not an answer and lets the report's own reads report it.
bool exists_nowhere(const git::Repository& repo, const std::string& name, const std::string& root) {
  auto not_found = [](const Result<types::Vrel>& r) { return !r && r.error().is(types::ErrorKind::VrelNotFound); };
  return not_found(vrel::read::read_vrel_at_in(repo, name, "HEAD", root)) &&
         not_found(vrel::read::read_vrel_at_in(repo, name, std::nullopt, root));
}

void walk_counters(const resolver::walker::PathLogStats& stats) {
  perf::counter("history.walk-commits", stats.commits);
  perf::counter("history.walk-commits-from-graph", stats.from_graph);
  perf::counter("history.walk-filter-skips", stats.filter_skips);
  perf::counter("history.walk-trees-read", stats.trees_read);
}

CommandResult out_of_time() {
  write_stderr("error: history walk incomplete \xE2\x80\x94 not all commits were inspected (hit time budget)\n");
  return 1;
}

}  // namespace

CommandResult run_history(git::Repository& repo, HistoryArgs args, const vrel_root::VrelRoot& root,
                          std::chrono::nanoseconds budget_length) {
  const std::string file = root.path + "/" + args.vrel;
  // The name becomes a path below the vrel root: only a valid vrel name may,
  // so that `../x` reads nothing outside it. No vrel can have another name.
  if (!vrel_core::validation::validate_vrel_name_shape(args.vrel).ok()) return Err{no_such_vrel(args.vrel, file)};

  // One budget bounds the walk and the timeline built from it: a vrel of a
  // million anchors must not make the command run for minutes either.
  const auto budget = resolver::walker::Budget::starting_now(budget_length);
  resolver::walker::PathLogRequest request{.path = file, .budget = budget};
  if (args.limit) request.limit = static_cast<std::size_t>(*args.limit);
  bool since_names_no_commit = false;
  if (args.since) {
    request.since = TRY(since_commit(repo, *args.since));
    since_names_no_commit = !request.since;
  }
  // `git status` for the work tree's account runs in its own process while
  // the walk reads the history.
  auto probe = resolver::engine::EngineState::start_probe(repo, resolver::engine::ResolveOptions{}.examined);
  // Without a commit graph the walk reads every commit and, along the vrel
  // file's path, every tree into fresh memory; the timeline keeps some too.
  sys::back_heap_with_huge_pages();
  // The walk and the timeline read trees through one reader: the trees the
  // walk found the listed commits in serve the timeline's lookups.
  resolver::walker::TreePaths trees(TRY(git::ObjectReader::open(repo)));
  resolver::walker::PathLogStats stats;
  auto log = ({
    auto span = perf::span("history.walk");
    TRY(resolver::walker::path_log(repo, request, trees, &stats));
  });
  // What the walk did, also when it ran out of time; a walk that failed
  // shows no counts.
  walk_counters(stats);
  if (!log.complete) return out_of_time();
  std::vector<resolver::walker::LoggedCommit> commits;
  if (!since_names_no_commit)
    commits.assign(std::make_move_iterator(log.commits.rbegin()), std::make_move_iterator(log.commits.rend()));
  if (commits.empty() && exists_nowhere(repo, args.vrel, root.path)) return Err{no_such_vrel(args.vrel, file)};

  auto built = ({
    auto span = perf::span("history.build-report");
    TRY(build_report(repo, args.vrel, root.path, commits, trees, log.filters, budget, std::move(probe)));
  });
  perf::counter("history.timeline-trees-read", trees.trees_read() - stats.trees_read);
  if (!built) return out_of_time();
  HistoryReport& report = *built;
  if (commits.empty() && (request.limit == 0 || args.since)) report.scoped = true;
  if (report.scoped)
    write_stderr(
        "warning: history is scoped \xE2\x80\x94 `--limit`/`--since` dropped older commits; this is a partial "
        "timeline, not the complete record\n");
  if (log.cut_short) {
    report.scoped = true;
    write_stderr(
        "warning: history is scoped \xE2\x80\x94 the shallow clone holds no older commits of this vrel; this is a "
        "partial timeline, not the complete record\n");
  }

  auto span = perf::span("history.render");
  write_stdout(args.format == HistoryFormat::Json ? json_text(report) : render_xml(report));
  return 0;
}

}  // namespace cli::history
