/*
 * Pins the exact wording of error messages, the order in which contexts are joined, and the way
 * TRY hands an error to the caller. The expected texts are spelt out in full, so a change of
 * wording in message() has to be repeated here.
 */
#include "types/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using types::Error;

TEST(Error, MessagesOfTheKinds) {
  struct Case {
    Error error;
    std::string message;
  };
  const Case cases[] = {
      {Error::anchor_not_found("x"), "anchor not found: x"},
      {Error::invalid_anchor(3, 1), "invalid anchor: start=3 end=1"},
      {Error::concurrent_update("a", "b"), "concurrent update: expected a, found b"},
      {Error::reserved_why_prefix("vrel:"),
       "why may not begin with reserved prefix `vrel:`: choose a different message"},
      {Error::path_not_in_tree("a.rs", "HEAD"), "path not in tree: a.rs at HEAD"},
      {Error::filter_failed("lfs"), "filter not implemented: lfs"},
      {Error::format_version_mismatch(1, 2),
       "format version mismatch: expected 1, got 2. Run `git vrel delete <name>` for each vrel, then `git "
       "add .vrel && git commit`, to regenerate all vrels from current anchors. Or downgrade git-vrel to a version that "
       "supports format version 2."},
      {Error::vrel_name_collides("a/b", "a"),
       "vrel name `a/b` collides with existing vrel `a`: a vrel file path cannot be both a file and a "
       "directory. Rename one of them — e.g. `git vrel move a a/index` — and retry."},
      {Error::sidecar_tampered("v", 4), "sidecar tampered for vrel `v` slot 4"},
      {Error::vrel_conflict("billing"), "vrel `billing` is in a Git conflict state (unresolved merge)"},
      {Error::git("load index: boom"), "git: load index: boom"},
      {Error::io(ENOENT), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(Error, ContextsChainOutermostFirst) {
  // The context added last is the outermost and is printed first.
  Error e = Error::io(ENOENT).context("read x").context("load vrels");
  EXPECT_EQ(e.chain(), "load vrels: read x: No such file or directory (os error 2)");
  // Adding contexts leaves the kind and its errno as they were.
  EXPECT_EQ(e.os_code(), ENOENT);
  // Two contexts plus the message itself.
  EXPECT_EQ(e.causes().size(), 3u);
}

Result<int> half(int x) {
  // An Error converts to a failed Result, just as the plain int below converts to a successful
  // one.
  if (x % 2) return Error::parse("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  // On failure TRY returns from quarter with that error, so h is only set when the first halving
  // worked.
  int h = TRY(half(x));
  return TRY(half(h));
}

TEST(Result, TryPropagatesTheFirstError) {
  // 8 halves to 4 and then to 2.
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, so the error arises in the second call.
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "parse error: odd");
}

}  // namespace
