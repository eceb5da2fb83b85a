#include "git/convert.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// A pass converts many paths through one reader, which lets a path without
// attributes answer for the next; each answer must be the one a lone
// conversion gives, whatever came before it.
TEST(StoredForm, OneReaderConvertsAsLoneConversions) {
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> setup;
    std::vector<std::pair<std::string, std::string>> want;  // path, stored form of its bytes, in order
  };
  const std::string crlf = "one\r\n$Id: 1234 $\r\n";
  const std::vector<Case> cases = {
      {"nothing converts", [](ScratchRepo&) {}, {{"a.txt", crlf}, {"d/b.txt", crlf}}},
      {"line endings from the configuration alone", [](ScratchRepo& r) { r.git({"config", "core.autocrlf", "true"}); },
       {{"a.txt", "one\n$Id: 1234 $\n"}, {"d/b.txt", "one\n$Id: 1234 $\n"}}},
      {"rules in a directory", [](ScratchRepo& r) {
         r.write("sub/.gitattributes", "*.txt ident text\n");
         r.commit_all("rules");
       }, {{"a.txt", crlf}, {"sub/x.txt", "one\n$Id$\n"}, {"d/b.txt", crlf}, {"sub/deeper/y.txt", "one\n$Id$\n"}}},
      {"rules only in the index", [](ScratchRepo& r) {
         r.write("staged/.gitattributes", "* text\n");
         r.git({"add", "staged/.gitattributes"});
         std::filesystem::remove(r.root() / "staged/.gitattributes");
       }, {{"a.txt", crlf}, {"staged/x.txt", "one\n$Id: 1234 $\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo r;
    r.write("a.txt", "a\n");
    r.commit_all("base");
    c.setup(r);
    auto repo = git::Repository::open_at(r.root());
    ASSERT_TRUE(repo.ok());
    git::AttributeReader shared;
    for (const auto& [path, want] : c.want) {
      SCOPED_TRACE(path);
      auto alone = git::convert_to_stored_form(*repo, path, crlf);
      auto through_shared = git::convert_to_stored_form(*repo, path, crlf, shared);
      ASSERT_TRUE(alone.ok() && through_shared.ok());
      EXPECT_EQ(*alone, want);
      EXPECT_EQ(*through_shared, want);
    }
  }
}

}  // namespace
