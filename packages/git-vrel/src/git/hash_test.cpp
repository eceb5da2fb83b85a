#include "git/hash.hpp"

#include <string>

#include <gtest/gtest.h>

#include "git/library.hpp"

namespace {

// Ids are read and spelled as the library reads and spells them: any text
// it takes for an id gives the same bytes, any it refuses gives none, and
// the spelling is its lowercase one.
TEST(GitHash, HexIdsReadAndSpeltAsTheLibraryDoes) {
  git::ensure_library();
  const char* cases[] = {
      "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391",   // lowercase
      "E69DE29BB2D1D6434B8B29AE775AD8C2E48C5391",   // uppercase
      "0123456789abcdef0123456789ABCDEF01234567",   // mixed
      "ffffffffffffffffffffffffffffffffffffffff",
      "e69de29bb2d1d6434b8b29ae775ad8c2e48c539",    // 39 digits
      "e69de29bb2d1d6434b8b29ae775ad8c2e48c53911",  // 41 digits
      "g69de29bb2d1d6434b8b29ae775ad8c2e48c5391",   // not a digit
      "e69de29bb2d1d6434b8b29ae775ad8c2e48c539 ",
      "",
  };
  for (const std::string text : cases) {
    SCOPED_TRACE(text);
    git_oid oid;
    const bool library_reads = text.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&oid, text.data(), text.size()) == 0;
    const auto raw = git::raw_from_hex(text);
    ASSERT_EQ(raw.has_value(), library_reads);
    if (!raw) continue;
    EXPECT_EQ(*raw, git::to_raw(oid));
    char spelt[GIT_OID_HEXSZ + 1];
    git_oid_tostr(spelt, sizeof spelt, &oid);
    EXPECT_EQ(git::to_hex(*raw), spelt);
    EXPECT_EQ(git::to_hex(oid), spelt);
  }
  // A NUL inside the text is no digit.
  std::string with_nul = cases[0];
  with_nul[7] = '\0';
  EXPECT_FALSE(git::raw_from_hex(with_nul));
}

}  // namespace
