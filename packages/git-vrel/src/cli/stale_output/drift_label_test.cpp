/*
 * Checks the drift label through one table of cases, each giving a status, a layer, the
 * current-location flag and the exact text expected. The table shows which inputs matter: layer
 * and flag alter the wording of Changed alone.
 */
#include "cli/stale_output/drift_label.hpp"

#include <gtest/gtest.h>

namespace {

namespace a = resolver::engine::anchor;
using cli::drift_label::format_drift_label;

TEST(DriftLabel, EveryStatusLayerAndCurrent) {
  struct Case {
    a::AnchorStatus status;
    std::uint8_t layer;
    bool has_current;
    const char* label;
  };
  // Several rows pass a layer or flag that must be ignored: Moved without a current location still
  // reads "moved", and Deleted reads "deleted" with the flag on or off. Layers 3 and 7 check that
  // both no layer and an unknown number fall back to plain "changed".
  const Case cases[] = {
      {a::status::Fresh{}, 2, true, ""},
      {a::status::ResolvedPendingCommit{}, 2, true, "resolved, pending commit"},
      {a::status::Moved{}, 1, false, "moved"},
      {a::status::Changed{}, 0, false, "changed"},
      {a::status::Changed{}, 1, true, "changed in the index"},
      {a::status::Changed{}, 1, false, "deleted in the index"},
      {a::status::Changed{}, 2, true, "changed in the working tree"},
      {a::status::Changed{}, 2, false, "deleted in the working tree"},
      {a::status::Changed{}, 3, false, "changed"},
      {a::status::Changed{}, 7, true, "changed"},
      {a::status::Deleted{}, 2, true, "deleted"},
      {a::status::Deleted{}, 1, false, "deleted"},
      {a::status::MergeConflict{}, 3, true, "merge conflict"},
      {a::status::Submodule{}, 0, false, "submodule"},
      {a::status::ContentUnavailable{a::reason::LfsNotFetched{}}, 3, false, "content unavailable (LFS not fetched)"},
      {a::status::ContentUnavailable{a::reason::LfsNotInstalled{}}, 3, false,
       "content unavailable (LFS not installed)"},
      {a::status::ContentUnavailable{a::reason::PromisorMissing{}}, 0, false, "content unavailable (promisor missing)"},
      {a::status::ContentUnavailable{a::reason::SparseExcluded{}}, 2, false, "content unavailable (sparse excluded)"},
      // Neither the driver's name nor the I/O message is shown.
      {a::status::ContentUnavailable{a::reason::FilterFailed{"crypt"}}, 2, true, "content unavailable (filter failed)"},
      {a::status::ContentUnavailable{a::reason::IoError{"read `x`: Permission denied"}}, 2, true,
       "content unavailable (I/O error)"},
  };
  // The layer is cast to int for the failure message, since a std::uint8_t would be streamed as a
  // character.
  for (const auto& c : cases)
    EXPECT_EQ(format_drift_label(c.status, c.layer, c.has_current), c.label)
        << "layer " << int(c.layer) << " current " << c.has_current;
}

}  // namespace
