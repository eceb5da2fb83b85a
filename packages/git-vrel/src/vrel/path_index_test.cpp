/*
 * Covers the path index and the glob matcher beneath it. The index tests share one small set of
 * vrels with ranged, whole-file and repeated anchors, and query it by path and by glob. The glob
 * test runs a table of pattern and path pairs, then a list of patterns that must not compile.
 */
#include "vrel/path_index.hpp"

#include <gtest/gtest.h>

#include "vrel/glob.hpp"

namespace {

using Names = std::vector<std::string>;
using types::LineRange;
using types::WholeFile;
using vrel::LineQuery;

types::Vrel vrel_with(const std::string& name, std::vector<std::pair<std::string, types::AnchorExtent>> anchors) {
  types::Vrel v;
  v.name = name;
  // Ids and the other text fields stay blank because the index reads only an anchor's path and
  // extent.
  for (auto& [path, extent] : anchors) v.anchors.push_back({"", types::Anchor{"", path, "", "", extent}});
  return v;
}

vrel::VrelPathIndex fixture() {
  vrel::LoadedVrels loaded;
  // The same anchor twice, so a query that failed to merge names would return "ranged" two times.
  loaded.emplace_back("ranged", vrel_with("ranged", {{"src/lib.rs", LineRange{10, 20}}, {"src/lib.rs", LineRange{10, 20}}}));
  loaded.emplace_back("whole", vrel_with("whole", {{"src/lib.rs", WholeFile{}}}));
  loaded.emplace_back("deep", vrel_with("deep", {{"src/a/lib.rs", WholeFile{}}, {"docs/x.md", LineRange{1, 2}}}));
  return vrel::VrelPathIndex::from_loaded_vrels(loaded);
}

TEST(VrelPathIndex, ExactPathWithRanges) {
  auto index = fixture();
  // The query starts one line past the anchor's end at 20, so only the whole-file anchor is left.
  // The next two queries each touch a single end line, 20 and then 10.
  EXPECT_EQ(index.matching_names("src/lib.rs", LineQuery{21, 30}), Names{"whole"});
  EXPECT_EQ(index.matching_names("src/lib.rs", LineQuery{20, 25}), (Names{"ranged", "whole"}));
  EXPECT_EQ(index.matching_names("src/lib.rs", LineQuery{1, 10}), (Names{"ranged", "whole"}));
  EXPECT_EQ(index.matching_names("src/lib.rs"), (Names{"ranged", "whole"}));
  EXPECT_TRUE(index.matching_names("nope").empty());
  // Entries keep the repeated anchor: 2 + 1 + 2 = 5.
  EXPECT_EQ(index.entries().size(), 5u);
}

TEST(VrelPathIndex, GlobQueries) {
  auto index = fixture();
  EXPECT_EQ(index.matching_names_glob("src/*.rs").value(), (Names{"ranged", "whole"}));
  EXPECT_EQ(index.matching_names_glob("src/**/*.rs").value(), (Names{"deep", "ranged", "whole"}));
  EXPECT_EQ(index.matching_names_glob("**/*.md", LineQuery{3, 4}).value(), Names{});
  EXPECT_EQ(index.matching_names_glob("src/[ab").error().chain(),
            "parse error: invalid glob `src/[ab`: unclosed character class; missing ']'");
  EXPECT_FALSE(vrel::is_glob_pattern("src/lib.rs"));
  EXPECT_TRUE(vrel::is_glob_pattern("src/{a,b}.rs"));
}

TEST(Glob, Rules) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  // In "[.-0]" the range runs over the bytes 2e, 2f and 30, and 2f is "/", so the class is left
  // with "." and "0".
  const Case cases[] = {
      {"src/*.rs", "src/lib.rs", true},      {"src/*.rs", "src/a/lib.rs", false},
      {"src/?.rs", "src/a.rs", true},        {"src/?.rs", "src//.rs", false},
      {"src/**/*.rs", "src/lib.rs", true},   {"src/**/*.rs", "src/a/b/lib.rs", true},
      {"**", "a/b", true},                   {"src/**", "src/a/b", true},
      {"src/**", "srcx/a", false},           {"**/lib.rs", "lib.rs", true},
      {"[ab].rs", "a.rs", true},             {"[!ab].rs", "c.rs", true},
      {"[!ab].rs", "a.rs", false},           {"x[!a]y", "x/y", false},
      {"[a-c]", "b", true},                  {"[]]", "]", true},
      {"\\*.rs", "*.rs", true},              {"\\*.rs", "a.rs", false},
      {"{a,b}.rs", "b.rs", true},            {"{a,}.rs", ".rs", false},
      {"{a,}.rs", "a.rs", true},             {"{src/**/x,y}", "src/q/x", true},
      {"A.rs", "a.rs", false},               {"a.(rs)+", "a.(rs)+", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},   {"?", "\xC3\xA9", false},
      // Listing "/" in a class, or a range over it, still never matches it.
      {"a[/]b", "a/b", false},              {"a[.-0]b", "a/b", false},
      {"a[.-0]b", "a0b", true},             {"a[\\-]b", "a-b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " " + c.path);
    auto g = vrel::Glob::compile(c.glob);
    ASSERT_TRUE(g.ok()) << g.error().chain();
    EXPECT_EQ(g->matches(c.path), c.matches);
  }
  // Each pattern breaks one rule: "**" sharing a component with other text, an unclosed group or
  // class, a trailing backslash, or a range that runs backwards.
  for (const char* bad : {"a**", "**b/c", "a/**b", "{a,b", "x\\", "[ab", "[z-a]"}) {
    SCOPED_TRACE(bad);
    auto g = vrel::Glob::compile(bad);
    ASSERT_FALSE(g.ok());
    // Searching backwards from position 0 tests for a prefix, so the reason that follows it is not
    // compared.
    EXPECT_EQ(g.error().chain().rfind(std::string("parse error: invalid glob `") + bad + "`: ", 0), 0u);
  }
}

}  // namespace
