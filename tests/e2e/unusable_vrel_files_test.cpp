// Vrel files that cannot be used: a name no vrel can have (not UTF-8, a line
// feed or tab, upper case, a reserved word) or text that does not parse.
// Every command that loads vrels reports the file by its escaped name, the
// first in name order, in every output form, with the caches on and off; no
// such file ever vanishes, and no name of one reaches a report's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "scratch.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

const std::string kHint =
    "(kebab-case segments separated by `/` (e.g. `<slug>`, `<category>/<slug>`, or "
    "`<category>/<subcategory>/<identifier-slug>`); lowercase a-z, 0-9, and `-`; each segment must start with a "
    "letter or digit)";

// Every stale form that loads the vrels, and the other commands that do.
const std::vector<std::vector<std::string>> kLoads = {
    {"stale"},
    {"stale", "--oneline"},
    {"stale", "--stat"},
    {"stale", "--patch"},
    {"stale", "--format", "json"},
    {"stale", "--format", "junit"},
    {"stale", "--format", "github-actions"},
    {"stale", "--format", "porcelain"},
    {"stale", "--head"},
    {"stale", "--staged", "--format", "porcelain"},
    {"stale", "good"},
    {"stale", "src/*.rs", "--format", "json"},
    {"stale", "--batch", "--porcelain"},
    {"stale", "--fix"},
    {"list"},
    {"list", "--porcelain"},
    {"list", "--porcelain", "--batch"},
    {"list", "src/a.rs"},
    {"tree", "src/a.rs"},
};

// The caches switched off, or left on (then each command runs twice: the
// first run may store what the second reads).
const std::vector<std::map<std::string, std::optional<std::string>>> kCaches = {
    {{"GIT_VREL_CACHE_V2", "0"}, {"GIT_VREL_CACHE", "0"}},
    {},
};

// A command of each kind that loads the vrels.
const std::vector<std::vector<std::string>> kPlainLoads = {
    {"stale"}, {"stale", "--format", "porcelain"}, {"list", "--porcelain"}, {"tree", "src/a.rs"}};

// Runs every load in both cache settings; each must fail with `err` alone.
void expect_every_load_fails(ScratchRepo& repo, const std::string& err,
                             const std::vector<std::vector<std::string>>& loads = kLoads) {
  for (const auto& env : kCaches) {
    for (const auto& args : loads) {
      for (int run = 0; run < (env.empty() ? 2 : 1); ++run) {
        SCOPED_TRACE(fmt::format("{} (caches {}, run {})", fmt::join(args, " "), env.empty() ? "on" : "off", run));
        RunOptions o;
        o.env = env;
        // Only the batch forms read queries; the others may be gone before a write.
        if (std::find(args.begin(), args.end(), "--batch") != args.end()) o.input = "src/a.rs\n";
        auto r = repo.vrel(args, o);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
      }
    }
  }
}

// A fresh vrel "good" on src/a.rs and src/b.rs, committed.
void write_good(ScratchRepo& repo) {
  repo.write("src/a.rs", "one\ntwo\n");
  repo.write("src/b.rs", "three\n");
  ASSERT_EQ(repo.vrel({"add", "good", "src/a.rs#L1-L2", "src/b.rs"}).exit_code, 0);
  repo.commit_all("good");
}

// The files outside the Git directory (where status probes and caches write).
std::map<std::string, std::string> work_tree(const ScratchRepo& repo) {
  auto files = repo.snapshot();
  std::erase_if(files, [](const auto& e) { return e.first.starts_with(".git/"); });
  return files;
}

std::string doctor_report(const std::string& finding) {
  return "# vrel doctor\n\n2 vrels checked, 1 findings.\n\n## Findings\n\n- ERROR \u2014 " + finding + "\n";
}

struct BadName {
  std::string name;
  std::string shown;   // the name escaped
  std::string reason;  // the error after "vrel file `.vrel/<shown>`: "
};

// The file itself reads well: only its name is wrong. Committed or not, every
// load fails (with `loads`, or the plain forms), and doctor finds it.
void expect_reported(const BadName& c, const std::vector<std::vector<std::string>>& loads) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(fmt::format("{} ({})", c.shown, committed ? "committed" : "untracked"));
    ScratchRepo repo;
    write_good(repo);
    testsupport::write_vrel(repo, c.name, {testsupport::anchor_over("src/a.rs", "one\ntwo\n")});
    if (committed) repo.commit_all("odd name");
    auto before = work_tree(repo);
    expect_every_load_fails(repo, fmt::format("error: vrel file `.vrel/{}`: {}\n", c.shown, c.reason), loads);

    auto doctor = repo.vrel({"doctor"});
    EXPECT_EQ(doctor.exit_code, 1);
    EXPECT_EQ(doctor.out, doctor_report(fmt::format("vrel `{}` failed to parse: {}", c.shown, c.reason)));
    // Nothing was rewritten, not even by `--fix`.
    EXPECT_EQ(work_tree(repo), before);
  }
}

TEST(UnusableVrelFiles, ANameThatIsNotUtf8) {
  expect_reported({"caf\xe9", "caf\\xe9", "invalid name: `caf\\xe9` is not valid UTF-8"}, kLoads);
}

// A line feed in a name would start a row of its own in the porcelain forms.
TEST(UnusableVrelFiles, ANameWithALineFeed) {
  expect_reported({"x\nCHANGED", "x\\x0aCHANGED",
                   "invalid name: `x\\x0aCHANGED` segment `x\\x0aCHANGED` contains invalid character `\\x0a` " + kHint},
                  kLoads);
}

TEST(UnusableVrelFiles, NamesThatBreakTheOtherRules) {
  const BadName cases[] = {
      {"t\tb", "t\\x09b", "invalid name: `t\\x09b` segment `t\\x09b` contains invalid character `\\x09` " + kHint},
      {"Billing", "Billing", "invalid name: `Billing` segment `Billing` must start with a-z or 0-9 " + kHint},
      {"stale", "stale", "reserved vrel name: stale"},
  };
  for (const auto& c : cases) expect_reported(c, kPlainLoads);
}

// A name is judged only where there is a file to read: one that only the
// index still lists (deleted in the work tree) is a deleted vrel, as any is.
TEST(UnusableVrelFiles, ADeletedFileIsNoVrel) {
  ScratchRepo repo;
  write_good(repo);
  testsupport::write_vrel(repo, "Gone", {testsupport::anchor_over("src/a.rs", "one\ntwo\n")});
  repo.commit_all("odd name");
  std::filesystem::remove(repo.root() / ".vrel/Gone");
  for (const auto& env : kCaches) {
    RunOptions o;
    o.env = env;
    auto r = repo.vrel({"stale"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0 stale across 1 vrel (2 anchors checked)\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(repo.vrel({"doctor"}).out, "vrel doctor: 2 vrels checked, no findings. (idempotent)\n");
}

// Many files that fail, read by many threads: the one named is the first in
// name order on every run, whichever thread met it.
TEST(UnusableVrelFiles, TheFirstBadFileInNameOrderIsNamed) {
  ScratchRepo repo;
  write_good(repo);
  for (int i = 0; i < 120; ++i) {
    const std::string name = fmt::format("v{:03}", i);
    if (i % 3 == 2) repo.write(".vrel/" + name, "not an anchor line\n");
    else testsupport::write_vrel(repo, name, {testsupport::anchor_over("src/b.rs", "three\n")});
  }
  repo.write(".vrel/V000", "src/b.rs rk64:1\n");  // upper case sorts first, and fails too
  repo.write(".vrel/w\xff", "src/b.rs rk64:1\n");
  const std::string err =
      "error: vrel file `.vrel/V000`: invalid name: `V000` segment `V000` must start with a-z or 0-9 " + kHint + "\n";
  expect_every_load_fails(repo, err);

  std::filesystem::remove(repo.root() / ".vrel/V000");
  const std::string parse =
      "error: vrel file `.vrel/v002`: invalid vrel file: line 1: malformed hash part `line`: expected "
      "`<algorithm>:<content-hash>`\n";
  expect_every_load_fails(repo, parse);
  for (int run = 0; run < 10; ++run) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"stale"}, {"list"}, {"tree", "src/a.rs"}}) {
      auto r = repo.vrel(args);
      EXPECT_EQ(r.err, parse) << args[0];
    }
  }

  // doctor lists every one, in name order.
  auto doctor = repo.vrel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 1);
  EXPECT_NE(doctor.out.find("122 vrels checked, 41 findings.\n"), std::string::npos) << doctor.out;
  const std::size_t first = doctor.out.find("vrel `v002` failed to parse: invalid vrel file: line 1");
  const std::size_t second = doctor.out.find("vrel `v005` failed to parse");
  const std::size_t last = doctor.out.find("vrel `w\\xff` failed to parse: invalid name: `w\\xff` is not valid UTF-8");
  EXPECT_TRUE(first < second && second < last && last != std::string::npos) << doctor.out;
}

}  // namespace
