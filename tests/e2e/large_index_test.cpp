// An index of many entries read where memory runs out: wherever it runs
// out, the command fails with a message that says what could not be read,
// never aborts, and leaves the vrel files as they were. The bounds are put
// on the address space through the kernel.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "address_space.hpp"
#include "scratch.hpp"

namespace {

using testsupport::RunResult;
using testsupport::ScratchRepo;

constexpr int kTimeout = 280;

RunResult vrel_within(const ScratchRepo& repo, std::size_t kib, const std::vector<std::string>& args) {
  return testsupport::vrel_within(repo, kib, args, kTimeout);
}

TEST(LargeIndex, AnIndexWithoutRoomInMemoryIsAnErrorNotAnAbort) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  const struct {
    const char* name;
    std::size_t paths;
    std::vector<int> stages;
    std::string message;  // of the parse that runs out, at some limit
    bool edit;            // whether `add` reads what runs out
  } cases[] = {
      // Version 4 paths are spelled out in full as they are parsed: the
      // entries take several times the file's size.
      {"entries", 300000, {0}, "load index: out of memory reading", true},
      // A merge left unfinished: its conflicted paths are gathered beside the entries.
      {"conflicts", 100000, {1, 2, 3}, "load index: out of memory reading the conflicts of", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo repo;
    repo.write("a.txt", "one\n");
    ASSERT_EQ(repo.vrel({"add", "v", "a.txt"}).exit_code, 0);
    repo.commit_all("anchored");
    const std::string blob = repo.git({"rev-parse", "HEAD:a.txt"}).substr(0, 40);
    std::string info;
    for (std::size_t i = 0; i < c.paths; ++i)
      for (int stage : c.stages)
        info += "100644 " + blob + " " + std::to_string(stage) + "\tgenerated/level" + std::to_string(i / 1000) +
                "/a-file-with-a-long-name-" + std::to_string(i) + ".txt\n";
    ASSERT_EQ(repo.git_result({"update-index", "--index-info"}, info).exit_code, 0);
    repo.git({"update-index", "--index-version", "4"});
    const std::string index = (repo.root() / ".git" / "index").string();
    const std::set<std::string> clear_errors = {
        "error: git: load index: map `" + index + "`: Cannot allocate memory\n",
        "error: git: load index: out of memory reading `" + index + "`\n",
        "error: git: load index: out of memory reading the conflicts of `" + index + "`\n",
        "error: git: compare `" + index + "` with HEAD: out of memory\n",
        "error: git: compare `" + index + "` with the work tree: out of memory\n",
        "error: out of memory\n",
    };
    const std::string vrel = repo.read(".vrel/v");
    const std::string parse_error = "error: git: " + c.message + " `" + index + "`\n";
    std::optional<std::size_t> parse_ran_out;
    // Whether the run at each limit failed while the index was still being
    // mapped or read.
    std::map<std::size_t, bool> reading_at;
    auto stale_within = [&](std::size_t kib) {
      SCOPED_TRACE(kib);
      auto r = vrel_within(repo, kib, {"stale"});
      if (r.exit_code == 0) {
        EXPECT_EQ(r.out, "0 stale across 1 vrel (1 anchor checked)\n");
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(clear_errors.count(r.err)) << r.err;
        if (r.err == parse_error && !parse_ran_out) parse_ran_out = kib;
      }
      reading_at[kib] = r.exit_code != 0 && r.err.find("error: git: load index: ") == 0;
    };
    constexpr std::size_t kStep = 10000;
    for (std::size_t kib = 20000; kib <= 160000; kib += kStep) stale_within(kib);
    // The index is parsed beside `git status` and the clean check, so which
    // of them runs out first moves a little from run to run (one that runs
    // out now and then maps the index, even at a higher limit); where the
    // coarse steps missed the parse, look more closely between each limit
    // still reading the index and the next one past it.
    const std::map<std::size_t, bool> coarse = reading_at;
    for (const auto& [kib, reading] : coarse) {
      if (!reading || coarse.count(kib + kStep) == 0 || coarse.at(kib + kStep)) continue;
      for (std::size_t fine = kib + 1000; !parse_ran_out && fine < kib + kStep; fine += 1000) stale_within(fine);
    }
    ASSERT_TRUE(parse_ran_out) << "no limit ran the parse out of memory";
    // An editing command that cannot read the index writes nothing.
    if (!c.edit) continue;
    repo.write("b.txt", "two\n");
    auto add = vrel_within(repo, *parse_ran_out, {"add", "v", "b.txt"});
    EXPECT_EQ(add.exit_code, 1);
    EXPECT_NE(add.err.find("out of memory"), std::string::npos) << add.err;
    EXPECT_EQ(repo.read(".vrel/v"), vrel);
  }
}

}  // namespace
