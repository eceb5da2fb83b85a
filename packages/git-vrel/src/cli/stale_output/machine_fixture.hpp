#pragma once
// For tests of the machine-readable formats: one report whose findings cover
// every shape those formats print.

#include "cli/stale_output/report_fixture.hpp"

namespace cli::stale_output::fixture {

// Findings, in order: CHANGED [W] and CHANGED [H] of one anchor, MOVED with a
// near match, MOVED without, FILTER_FAILED (whole file), IO_ERROR, DELETED
// (whole file), CHANGED [H] with a near match and no current location.
inline StaleReport machine_report() {
  auto changed = anchor("billing", lines("src/a.rs", 3, 9, std::string(40, 'a')), status::Changed{},
                        {Layer::Worktree, Layer::Head});
  changed.current = lines("src/a.rs", 3, 9);
  auto fuzzy = anchor("billing", lines("src/b.rs", 1, 4), status::Moved{}, {Layer::Worktree});
  fuzzy.current = lines("src/c.rs", 10, 13);
  fuzzy.fuzzy_successors = {{"src/c.rs", 0.6, 10, 13}, {"src/d.rs", 0.55, 1, 4}};
  auto shifted = anchor("billing", lines("src/e.rs", 2, 2), status::Moved{});
  shifted.current = lines("src/e.rs", 5, 5);
  auto gone = anchor("ops", lines("ops/run.sh", 1, 2), status::Changed{}, {Layer::Head});
  gone.fuzzy_successors = {{"ops/other.sh", 0.125, 7, 8}};
  return make_report({
      vrel("billing", {changed, anchor("billing", whole("README.md"), status::Fresh{}), fuzzy, shifted}),
      vrel("ops", {anchor("ops", whole("ops/secret.bin"), status::ContentUnavailable{reason::FilterFailed{"crypt"}}),
                   anchor("ops", lines("ops/lfs.bin", 1, 1),
                          status::ContentUnavailable{reason::IoError{"refusing to read `../x`"}}),
                   anchor("ops", whole("docs/old.md"), status::Deleted{}), gone}),
  });
}

}  // namespace cli::stale_output::fixture
