/*
 * Checks how parsed vrel files and core errors become the program's own records and errors. The
 * first test sends text through the core parser before converting it, so its expected values
 * depend on both steps.
 */
#include "types/vrel_from_file.hpp"

#include <gtest/gtest.h>

namespace {

using vrel_core::vrel_file::VrelFile;

TEST(VrelFromFile, BuildsAnchorsWithIdsInFileOrder) {
  auto file = VrelFile::parse("docs/x.md rk64:0123456789abcdef\nsrc/a.rs#L3-L9 rk64:ffff\n"
                              "src/a.rs#L3-L9 rk64:ffff\n\nWhy.\n");
  ASSERT_TRUE(file.ok());
  types::Vrel v = types::vrel_from_file("a/b", *file);
  EXPECT_EQ(v.name, "a/b");
  EXPECT_EQ(v.why, "Why.");
  EXPECT_EQ(v.config, (types::VrelConfig{types::CopyDetection::SameCommit, false, false}));
  ASSERT_EQ(v.anchors.size(), 3u);
  // A whole-file anchor still gets a range in its id, written L0-L0, while its extent stays
  // WholeFile.
  EXPECT_EQ(v.anchors[0].first, "a/b:docs/x.md:L0-L0");
  EXPECT_EQ(v.anchors[0].second,
            (types::Anchor{"", "docs/x.md", "", "rk64:0123456789abcdef", vrel_core::WholeFile{}}));
  EXPECT_EQ(v.anchors[1].first, "a/b:src/a.rs:L3-L9");
  EXPECT_EQ(v.anchors[1].second.extent, (vrel_core::AnchorExtent{vrel_core::LineRange{3, 9}}));
  // The repeated line yields an equal id and an equal anchor, so an id does not identify one
  // entry.
  EXPECT_EQ(v.anchors[1], v.anchors[2]);  // duplicates stay
}

TEST(VrelFromFile, CoreErrorsKeepTheirKindAndText) {
  using CoreError = vrel_core::error::Error;
  EXPECT_EQ(types::from_core_error(CoreError::vrel_conflict(), "billing").message(),
            "vrel `billing` is in a Git conflict state (unresolved merge)");
  auto e = types::from_core_error(CoreError::invalid_vrel_file("line 2: x"), "billing");
  EXPECT_TRUE(e.is(types::ErrorKind::InvalidVrelFile));
  EXPECT_EQ(e.message(), "invalid vrel file: line 2: x");
  // The vrel name can be empty here because the message takes "add" from the core error itself.
  EXPECT_EQ(types::from_core_error(CoreError::reserved_name("add"), "").message(), "reserved vrel name: add");
  EXPECT_TRUE(types::from_core_error(CoreError::invalid_name("x"), "").is(types::ErrorKind::InvalidName));
}

}  // namespace
