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

// Content taken in pieces has the id of the whole, however it is cut; a
// length that does not hold is an error, never an id.
TEST(GitHash, BlobIdOfContentTakenInPieces) {
  git::ensure_library();
  std::string long_text(3 * (std::size_t{1} << 20) + 5, 'x');
  long_text += "tail\n";
  for (const std::string& text : {std::string(), std::string("a"), std::string("hello\nworld\n"), long_text}) {
    for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << text.size() << " bytes in pieces of " << cut);
      git::BlobHasher hasher(text.size());
      for (std::size_t at = 0; at < text.size(); at += cut) hasher.update(std::string_view(text).substr(at, cut));
      auto id = hasher.finish();
      ASSERT_TRUE(id.ok()) << id.error().chain();
      EXPECT_EQ(*id, git::hash_blob(text).value());
    }
  }
  git::BlobHasher short_of(5);
  short_of.update("abc");
  EXPECT_EQ(short_of.finish().error().chain(), "git: hash-object: 3 bytes taken of 5");
}

}  // namespace
