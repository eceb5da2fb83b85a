// `git vrel tree`: the impact tree as text and JSON from the built binary,
// its depth limit, root selection and errors.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// a-b-c coupled in a chain; d.rs alone; src/sub/e.rs beside b.
void write_chain(ScratchRepo& repo) {
  repo.write(".vrel/ab", "src/a.rs rk64:1\nsrc/b.rs#L1-L5 rk64:2\n");
  repo.write(".vrel/bc", "src/b.rs rk64:3\nsrc/c.rs rk64:4\n");
  repo.write(".vrel/be", "src/b.rs#L9-L9 rk64:5\nsrc/sub/e.rs rk64:6\n");
  repo.write(".vrel/d", "src/d.rs rk64:7\n");
}

std::string unmatched(const std::string& joined) {
  return "git vrel tree: no anchored files matched.\n\nThese arguments matched no anchored path in any vrel: `" +
         joined + "`.\n\n## What to do next\n\n```bash\ngit vrel list\n```\n";
}

TEST(Tree, HumanTreesAtEachDepth) {
  ScratchRepo repo;
  write_chain(repo);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"src/a.rs", "--depth", "0"}, "- src/a.rs\n"},
      {{"src/a.rs", "-d", "1"}, "- src/a.rs\n  - src/b.rs\n"},
      {{"src/a.rs"}, "- src/a.rs\n  - src/b.rs\n    - src/c.rs\n    - src/sub/e.rs\n"},
      // b's three vrels weigh b-c and b-e 1 each, b-a 1: children by first path.
      {{"src/b.rs", "-d", "1"}, "- src/b.rs\n  - src/a.rs\n  - src/c.rs\n  - src/sub/e.rs\n"},
      {{"src/*"}, "- src/a.rs, src/b.rs\n  - src/c.rs\n  - src/sub/e.rs\n- src/b.rs, src/c.rs\n  - src/a.rs\n"
                  "  - src/sub/e.rs\n- src/d.rs\n"},
      {{"src/**/*.rs", "--depth", "0"}, "- src/a.rs, src/b.rs\n- src/b.rs, src/c.rs\n- src/b.rs, src/sub/e.rs\n"
                                         "- src/d.rs\n"},
      {{"src/d.rs", "src/d.rs"}, "- src/d.rs\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Tree, Json) {
  ScratchRepo repo;
  write_chain(repo);
  EXPECT_EQ(repo.vrel({"tree", "src/d.rs", "--format", "json"}).out,
            "[\n  {\n    \"members\": [\n      \"src/d.rs\"\n    ],\n    \"children\": []\n  }\n]\n");
  EXPECT_EQ(repo.vrel({"tree", "src/a.rs", "--format", "json", "-d", "2"}).out,
            "[\n"
            "  {\n"
            "    \"members\": [\n"
            "      \"src/a.rs\"\n"
            "    ],\n"
            "    \"children\": [\n"
            "      {\n"
            "        \"members\": [\n"
            "          \"src/b.rs\"\n"
            "        ],\n"
            "        \"children\": [\n"
            "          {\n"
            "            \"members\": [\n"
            "              \"src/c.rs\"\n"
            "            ],\n"
            "            \"children\": []\n"
            "          },\n"
            "          {\n"
            "            \"members\": [\n"
            "              \"src/sub/e.rs\"\n"
            "            ],\n"
            "            \"children\": []\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]\n");
}

TEST(Tree, Errors) {
  ScratchRepo repo;
  write_chain(repo);
  repo.merge_conflict(".vrel/torn", "src/only-torn.rs rk64:1\n", "src/only-torn.rs rk64:2\n",
                      "src/only-torn.rs rk64:3\n");
  auto before = repo.snapshot();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"src/*.rs", "src/none.rs"}, unmatched("src/none.rs")},
      // No normalisation; names and addresses are not paths.
      {{"./src/a.rs", "ab", "src/a.rs#L1-L2", "none/**", "none/**"},
       unmatched("./src/a.rs`, `ab`, `src/a.rs#L1-L2`, `none/**`, `none/**")},
      // The conflicted vrel is left out, so its path is no vertex.
      {{"src/only-torn.rs"}, unmatched("src/only-torn.rs")},
      {{"nothing", "src/[a"}, "error: parse error: invalid glob `src/[a`: unclosed character class; missing ']'\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(repo.snapshot(), before);

  ScratchRepo empty;
  auto r = empty.vrel({"tree", "src/a.rs"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, unmatched("src/a.rs"));
}

}  // namespace
