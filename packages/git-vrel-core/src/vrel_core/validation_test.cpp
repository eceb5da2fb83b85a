/*
 * Pins down which names and paths are accepted and which error each refused one gives. Refusals
 * are compared as whole `Error` values, so the tables also fix which rule wins when an input could
 * break several.
 */
#include "vrel_core/validation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vrel_core::validation;
using vrel_core::error::Error;

// Has the same wording as `kNameHint` in validation.cpp, which is local to that file; change the
// two together.
const std::string kHint =
    "kebab-case segments separated by `/` (e.g. `<slug>`, `<category>/<slug>`, or "
    "`<category>/<subcategory>/<identifier-slug>`); lowercase a-z, 0-9, and `-`; each segment must "
    "start with a letter or digit";

TEST(VrelName, AcceptsKebabSegments) {
  // These sit at the edges of the rules: a digit may come first, a segment may end in `-`, and a
  // reserved word is fine as one segment of a longer name.
  for (std::string name : {"billing/retry-policy", "a", "0-x", "a/b/c", "a-", "pre-commit/x", "show"}) {
    EXPECT_TRUE(validate_vrel_name(name).ok()) << name;
  }
}

TEST(VrelName, RefusesReservedWordsAndBadShapes) {
  struct Case {
    std::string name;
    Error error;
  };
  // "-a" and "Add" fail on their first character, so they get the "must start with" message and
  // not the one about an invalid character. The last case checks that a two-byte character is
  // reported whole.
  const Case cases[] = {
      {"pre-commit", Error::reserved_name("pre-commit")},
      {"merge-driver", Error::reserved_name("merge-driver")},
      {"stale", Error::reserved_name("stale")},
      {"", Error::invalid_name("vrel name must not be empty")},
      {"/a", Error::invalid_name("`/a` has an empty segment (" + kHint + ")")},
      {"a/", Error::invalid_name("`a/` has an empty segment (" + kHint + ")")},
      {"a//b", Error::invalid_name("`a//b` has an empty segment (" + kHint + ")")},
      {"-a", Error::invalid_name("`-a` segment `-a` must start with a-z or 0-9 (" + kHint + ")")},
      {"Add", Error::invalid_name("`Add` segment `Add` must start with a-z or 0-9 (" + kHint + ")")},
      {"ok/a_b", Error::invalid_name("`ok/a_b` segment `a_b` contains invalid character `_` (" + kHint + ")")},
      {"a.lock", Error::invalid_name("`a.lock` segment `a.lock` contains invalid character `.` (" + kHint + ")")},
      {"a..b", Error::invalid_name("`a..b` segment `a..b` contains invalid character `.` (" + kHint + ")")},
      {"caf\xC3\xA9", Error::invalid_name("`caf\xC3\xA9` segment `caf\xC3\xA9` contains invalid character `\xC3\xA9` (" +
                                          kHint + ")")},
  };
  for (const auto& c : cases) {
    auto r = validate_vrel_name(c.name);
    // Stops the test on an unexpected success, because `error()` is read next.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The shape test alone does not know the reserved words.
  EXPECT_TRUE(validate_vrel_name_shape("stale").ok());
}

TEST(RepoRelativePath, RefusesEscapesAndGitDir) {
  // Near misses that must pass: dots and `.git` count only as whole components, and a backslash
  // does not separate components. "." and "a//b" are accepted too, since this check does not ask
  // for a canonical spelling.
  for (std::string path : {".", "a//b", "a/", ".github/x", "a.git", "src\\..\\x", "a/..b", "..a"})
    EXPECT_TRUE(validate_repo_relative_path("anchor path", path).ok()) << path;
  struct Case {
    std::string path;
    std::string message;
  };
  // ".." is tried alone, first, in the middle and last, and `.git` with and without trailing
  // slashes, because each position is matched by a different part of the search.
  const Case cases[] = {
      {"", "anchor path must not be empty"},
      {"/etc/passwd", "anchor path must be repo-relative, got absolute path: `/etc/passwd`"},
      {"../x.rs", "anchor path must not contain `..`: `../x.rs`"},
      {"x/../y", "anchor path must not contain `..`: `x/../y`"},
      {"..", "anchor path must not contain `..`: `..`"},
      {"a/..", "anchor path must not contain `..`: `a/..`"},
      {".git", "anchor path must not be inside `.git`: `.git`"},
      {".git/", "anchor path must not be inside `.git`: `.git/`"},
      {".git/config", "anchor path must not be inside `.git`: `.git/config`"},
      {"a/.git/b", "anchor path must not be inside `.git`: `a/.git/b`"},
      {"a/.git", "anchor path must not be inside `.git`: `a/.git`"},
      {"a/.git//", "anchor path must not be inside `.git`: `a/.git//`"},
  };
  for (const auto& c : cases) {
    auto r = validate_repo_relative_path("anchor path", c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), Error::invalid_vrel_file(c.message)) << c.path;
  }
  // Looks at the full message once, to show that the label is the caller's and that the error adds
  // its own prefix.
  EXPECT_EQ(validate_repo_relative_path("vrel root", "../x").error().message(),
            "invalid vrel file: vrel root must not contain `..`: `../x`");
}

}  // namespace
