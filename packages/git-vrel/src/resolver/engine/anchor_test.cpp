/*
 * Pins down the text forms of anchor statuses and the record built for an anchor whose content is
 * unavailable: a plain status prints as its bare name, a reason goes in parentheses after it, and
 * a reason's string field is printed quoted.
 */
#include "resolver/engine/anchor.hpp"

#include <gtest/gtest.h>

namespace {

using namespace resolver::engine::anchor;

TEST(AnchorStatusText, Forms) {
  EXPECT_EQ(status_text(status::Fresh{}), "Fresh");
  EXPECT_EQ(status_text(status::ResolvedPendingCommit{}), "ResolvedPendingCommit");
  EXPECT_EQ(status_text(status::ContentUnavailable{reason::LfsNotFetched{}}), "ContentUnavailable(LfsNotFetched)");
  EXPECT_EQ(status_text(status::ContentUnavailable{reason::FilterFailed{"lfs"}}),
            "ContentUnavailable(FilterFailed { filter: \"lfs\" })");
  EXPECT_EQ(reason_text(reason::IoError{"a\"b\\c\td\n\x01"}), "IoError { message: \"a\\\"b\\\\c\\td\\n\\u{1}\" }");
}

TEST(Unavailable, CopiesTheAnchorAndLeavesTheRestEmpty) {
  types::Anchor a{.anchor_sha = "abc", .path = "x.bin", .blob = "", .content_hash = "rk64:0", .extent = types::WholeFile{}};
  auto r = unavailable("v:x.bin:L0-L0", a, AnchorLocation{"x.bin", types::WholeFile{}, std::nullopt},
                       reason::LfsNotInstalled{});
  EXPECT_EQ(r.anchor_id, "v:x.bin:L0-L0");
  EXPECT_EQ(r.anchor_sha, "abc");
  EXPECT_FALSE(r.current);
  EXPECT_FALSE(r.source);
  EXPECT_FALSE(r.locus);
  EXPECT_FALSE(r.content_equivalent);
  EXPECT_TRUE(r.layer_sources.empty());
  EXPECT_EQ(status_text(r.status), "ContentUnavailable(LfsNotInstalled)");
}

}  // namespace
