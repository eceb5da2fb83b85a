#include "cli/dispatch.hpp"

#include <cstdlib>

#include "cli/commit/commit.hpp"
#include "cli/doctor/doctor.hpp"
#include "cli/history/history.hpp"
#include "cli/merge_driver/merge_driver.hpp"
#include "cli/show/list.hpp"
#include "cli/show/show.hpp"
#include "cli/stale_output/stale.hpp"
#include "cli/tree/tree.hpp"
#include "perf/perf.hpp"
#include "git/text.hpp"
#include "vrel_root.hpp"

namespace cli {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// GIT_VREL_DIR: unset or not valid UTF-8 counts as absent; empty is a value.
std::optional<std::string> vrel_dir_from_env() {
  const char* raw = std::getenv("GIT_VREL_DIR");
  if (!raw || git::utf8_error(raw)) return std::nullopt;
  return std::string(raw);
}

// The runner's result, timed under the subcommand's span. The span line is
// printed when the runner returns, also on failure, before main prints the error.
template <class Run>
CommandResult timed(const char* span_name, Run&& run) {
  auto span = perf::span(span_name);
  return run();
}

}  // namespace

CommandResult dispatch(git::Repository& repo, Commands command, const std::optional<std::string>& vrel_dir) {
  auto root = vrel_root::resolve_vrel_root(repo, vrel_dir, vrel_dir_from_env());
  // Only the root error's own text is reported, not the causes below it.
  if (!root) return Err{types::Error::io_message(root.error().causes().front())};
  const vrel_root::VrelRoot& r = *root;

  // One line per subcommand: its span and its runner.
  return std::visit(
      Overloaded{
          [&](ShowArgs& a) { return timed("command.show", [&] { return show::run_show(repo, std::move(a), r); }); },
          [&](ListArgs& a) { return timed("command.list", [&] { return show::run_list(repo, std::move(a), r); }); },
          [&](StaleArgs& a) {
            return timed("command.stale", [&] { return stale_output::run_stale(repo, std::move(a), r); });
          },
          [&](AddArgs& a) { return timed("command.add", [&] { return commit::run_add(repo, std::move(a), r); }); },
          [&](RemoveArgs& a) {
            return timed("command.remove", [&] { return commit::run_remove(repo, std::move(a), r); });
          },
          [&](WhyArgs& a) { return timed("command.why", [&] { return commit::run_why(repo, std::move(a), r); }); },
          [&](DeleteArgs& a) {
            return timed("command.delete", [&] { return commit::run_delete(repo, std::move(a), r); });
          },
          [&](MoveArgs& a) { return timed("command.move", [&] { return commit::run_move(repo, std::move(a), r); }); },
          [&](DoctorArgs& a) {
            return timed("command.doctor", [&] { return doctor::run_doctor(repo, a.strict, r); });
          },
          [&](TreeArgs& a) { return timed("command.tree", [&] { return tree::run_tree(repo, std::move(a), r); }); },
          [&](MergeDriverArgs& a) {
            return timed("command.merge-driver", [&]() -> CommandResult {
              auto code = merge_driver::run_merge_driver(a);
              if (!code) return Err{std::move(code).error()};
              return *code;
            });
          },
          [&](HistoryArgs& a) {
            return timed("command.history", [&] { return history::run_history(repo, std::move(a), r); });
          },
      },
      command);
}

}  // namespace cli
