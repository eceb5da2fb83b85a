// Every command that writes is killed (SIGKILL, through strace's fault
// injection) at each system call that changes the disk, one run per call.
// After each kill: every vrel file is as it was or as the command writes it,
// no vrel is lost, the next command works (the dead writer's lock and
// temporary files neither block nor linger), and the result cache answers
// exactly as a run without it.
//
// By default each run's disk-changing calls are taken from one traced run
// (opens that create, writes to files, renames, removals, flushes, made
// directories) and each of them is a kill point; where a store makes many
// calls (SQLite's page writes), a spread of them that keeps the first and the
// last of each run of like calls. GIT_VREL_CRASH_SWEEP=full kills at every
// call of each kind in turn, N = 1, 2, ... until the command completes unkilled.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

constexpr const char* kDiskCalls[] = {"openat", "write",     "pwrite64", "writev", "rename",    "renameat",
                                      "renameat2", "unlink", "unlinkat", "rmdir",  "mkdir",     "mkdirat",
                                      "fsync",  "fdatasync", "ftruncate"};

bool full_sweep() {
  const char* v = std::getenv("GIT_VREL_CRASH_SWEEP");
  return v && std::string_view(v) == "full";
}

std::map<std::string, std::optional<std::string>> sweep_env(const std::map<std::string, std::string>& extra) {
  auto env = ScratchRepo::base_env();
  // A `git status` child may refresh the index; its own lock handling is
  // Git's business, not what this sweep kills.
  env["GIT_OPTIONAL_LOCKS"] = "0";
  // In an address-sanitizer build: LeakSanitizer cannot work under a tracer
  // (strace holds ptrace) and a killed process never reaches its check, so
  // these runs go without it; the sanitizer's other checks stay, and every
  // run outside the sweep keeps the leak check.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = (asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

struct Traced {
  RunResult run;
  std::string log;
};

// Runs git-vrel under strace, tracing `calls`, killing at the `when`-th
// call of `inject` in whichever process or thread reaches it first.
Traced traced(const fs::path& cwd, const fs::path& log, const std::string& calls, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& inject = {}, int when = 0) {
  std::vector<std::string> argv{"strace", "-f", "-qq", "-o", log.string(), "-e", "trace=" + calls, "-e", "signal=none"};
  if (!inject.empty()) {
    argv.push_back("-e");
    argv.push_back(fmt::format("inject={}:signal=KILL:when={}", inject, when));
  }
  argv.push_back("--");
  argv.push_back(testsupport::git_vrel_bin());
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = cwd;
  o.env = sweep_env(env);
  o.timeout_seconds = 60;
  Traced t{testsupport::run(argv, o), {}};
  t.log = testsupport::read_file(log);
  return t;
}

struct Call {
  std::string pid, name, rest;
};

// The calls of an strace -f log, "<... resumed>" halves folded into the call.
std::vector<Call> calls_of(const std::string& log) {
  std::vector<Call> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    auto body = line.find_first_not_of(' ', sp);
    if (body == std::string::npos || line.compare(body, 4, "<...") == 0 || line.compare(body, 3, "+++") == 0 ||
        line.compare(body, 3, "---") == 0)
      continue;
    auto paren = line.find('(', body);
    if (paren == std::string::npos) continue;
    out.push_back({line.substr(0, sp), line.substr(body, paren - body), line.substr(paren)});
  }
  return out;
}

// Whether a call of this kind changes the disk: opens only when they create
// or truncate; writes only to files, not to the standard streams.
bool changes_disk(const Call& c) {
  if (c.name == "openat") return c.rest.find("O_CREAT") != std::string::npos || c.rest.find("O_TRUNC") != std::string::npos;
  if (c.name == "write" || c.name == "writev" || c.name == "pwrite64")
    return c.rest.rfind("(1,", 0) != 0 && c.rest.rfind("(2,", 0) != 0;
  return true;
}

// (call, N): killing at the N-th call of that kind in its process or thread
// stops the command just before one more change reaches the disk. Calls that
// failed change nothing, and a flush changes nothing a later reader could
// see, so killing there gives a state another point already gives; the full
// sweep kills there too.
//
// With `at_most` set, a run of like calls (one kind, one file, one thread)
// keeps its first and last points only, and of those at most `at_most`,
// evenly spread in the order they happen, the first and the last included.
std::vector<std::pair<std::string, int>> kill_points(const std::string& log, std::size_t at_most = 0) {
  std::map<std::pair<std::string, std::string>, int> seen;
  std::map<std::string, std::string> run_of;                        // by thread: the run it is in
  std::map<std::string, std::optional<std::pair<std::string, int>>> run_last;  // its last point so far
  std::vector<std::pair<std::string, int>> points;
  std::set<std::pair<std::string, int>> taken;
  auto take = [&](const std::pair<std::string, int>& p) {
    if (taken.insert(p).second) points.push_back(p);
  };
  for (const auto& c : calls_of(log)) {
    int n = ++seen[{c.pid, c.name}];
    bool failed = c.rest.find(") = -1 ") != std::string::npos;
    bool flush = c.name == "fsync" || c.name == "fdatasync";
    if (!changes_disk(c) || failed || flush) continue;
    if (at_most == 0) {
      take({c.name, n});
      continue;
    }
    std::string run = c.name + c.rest.substr(0, c.rest.find(','));
    if (run_of[c.pid] != run) {
      if (run_last[c.pid]) take(*run_last[c.pid]);
      run_of[c.pid] = run;
      take({c.name, n});
      run_last[c.pid].reset();
    } else {
      run_last[c.pid] = {c.name, n};
    }
  }
  for (const auto& [_, last] : run_last)
    if (last) take(*last);
  if (at_most < 2 || points.size() <= at_most) return points;
  std::vector<std::pair<std::string, int>> spread;
  for (std::size_t i = 0; i < at_most; ++i) spread.push_back(points[i * (points.size() - 1) / (at_most - 1)]);
  return spread;
}

// Whether some process or thread made at least `n` calls in the log.
bool reached(const std::string& log, int n) {
  std::map<std::string, int> seen;
  for (const auto& c : calls_of(log))
    if (++seen[c.pid] >= n) return true;
  return false;
}

using Files = std::map<std::string, std::string>;

struct Scenario {
  std::string name;
  // The committed state, made once.
  std::function<void(ScratchRepo&)> build;
  // Work-tree changes made before every run.
  std::function<void(ScratchRepo&)> dirty = [](ScratchRepo&) {};
  std::vector<std::string> args;
  int exit_code = 0;
  // The vrels the command writes; after a kill the next command must work on them.
  std::vector<std::string> touched;
  // Sets of vrel names of which at least one must exist (the vrel is somewhere).
  std::vector<std::vector<std::string>> somewhere;
  // Whether only one of the names in each set may exist (a rename is atomic).
  bool exactly_one = false;
  std::map<std::string, std::string> env;
  // Compare the next stale run, and a warm one after it, with a run with
  // both caches off, after each kill.
  bool cache = false;
  // Kill points of the default sweep (0: every one; see kill_points).
  std::size_t at_most = 0;
};

// The vrel files of the work tree (hidden names are not vrels), by name.
Files vrel_files(const ScratchRepo& repo) {
  Files out;
  fs::path root = repo.root() / ".vrel";
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().front() == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = testsupport::read_file(it->path());
  }
  return out;
}

// Hidden files under the root that `git add .vrel` would pick up.
std::string leftovers_git_sees(ScratchRepo& repo) {
  std::string out;
  std::istringstream in(repo.git({"status", "--porcelain", "--untracked-files=all", "--", ".vrel"}));
  for (std::string line; std::getline(in, line);) {
    std::string name = fs::path(line.substr(3)).filename().string();
    if (name.front() == '.' && name != ".gitattributes") out += line + "\n";
  }
  return out;
}

class CrashSweep : public ::testing::TestWithParam<Scenario> {};

void reset(ScratchRepo& repo, const Scenario& s) {
  repo.git({"reset", "-q", "--hard"});
  repo.git({"clean", "-q", "-f", "-d", "-x"});
  fs::remove_all(repo.root() / ".git" / "vrel");
  s.dirty(repo);
}

// What must hold after one killed run.
void check_after_kill(ScratchRepo& repo, const Scenario& s, const Files& before, const Files& after,
                      const std::string& where) {
  SCOPED_TRACE(where);
  auto old_or_new = [&](const Files& now) {
    std::set<std::string> names;
    for (const auto* m : {&before, &after, &now})
      for (const auto& [k, _] : *m) names.insert(k);
    for (const auto& n : names) {
      auto at = [&](const Files& m) { return m.count(n) ? std::optional<std::string>(m.at(n)) : std::nullopt; };
      EXPECT_TRUE(at(now) == at(before) || at(now) == at(after))
          << "vrel file " << n << " is neither old nor new: " << at(now).value_or("(absent)");
    }
  };
  old_or_new(vrel_files(repo));

  // The next command that opens the root settles what the dead writer left.
  auto doctor = repo.vrel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
  Files now = vrel_files(repo);
  old_or_new(now);
  for (const auto& names : s.somewhere) {
    int present = 0;
    for (const auto& n : names) present += now.count(n);
    EXPECT_GE(present, 1) << "vrel lost: none of " << fmt::format("{}", fmt::join(names, ", ")) << " exists";
    if (s.exactly_one) {
      EXPECT_LE(present, 1) << "both " << fmt::format("{}", fmt::join(names, ", ")) << " exist";
    }
  }

  if (s.cache) {
    // What the killed store left behind never changes an answer, neither
    // for the next run, which finds it, nor for a warm one after that.
    RunOptions cached, uncached;
    cached.env = sweep_env(s.env);
    uncached.env = sweep_env(s.env);
    uncached.env["GIT_VREL_CACHE"] = "0";
    uncached.env["GIT_VREL_CACHE_V2"] = "0";
    auto next = repo.vrel({"stale"}, cached);
    auto warm = repo.vrel({"stale"}, cached);
    auto plain = repo.vrel({"stale"}, uncached);
    for (const auto* run : {&next, &warm}) {
      SCOPED_TRACE(run == &next ? "next run" : "warm run");
      EXPECT_EQ(run->out, plain.out);
      EXPECT_EQ(run->err, plain.err);
      EXPECT_EQ(run->exit_code, plain.exit_code);
    }
  }

  // The next writer is neither blocked by the dead one's lock nor confused
  // by its leftovers, and those leftovers do not linger for Git to see.
  std::vector<std::string> next;
  for (const auto& n : s.touched)
    if (now.count(n)) next.push_back(n);
  if (next.empty() && !s.touched.empty()) next.push_back(s.touched.front());
  for (const auto& n : next) {
    RunOptions o;
    o.timeout_seconds = 30;
    auto next = repo.vrel({"add", n, "next.rs"}, o);
    EXPECT_EQ(next.exit_code, 0) << "add to " << n << ": " << next.err;
    EXPECT_NE(repo.vrel({"show", n}).out.find("next.rs"), std::string::npos) << n;
  }
  EXPECT_EQ(leftovers_git_sees(repo), "");
}

TEST_P(CrashSweep, EveryVrelFileIsOldOrNewAfterAKill) {
  const Scenario& s = GetParam();
  if (testsupport::run({"strace", "-qq", "-o", "/dev/null", "true"}).exit_code != 0)
    GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?)";
  ScratchRepo repo;
  testsupport::TempDir logs;
  const fs::path log = logs.path() / "trace";
  repo.write("next.rs", "next\n");
  s.build(repo);

  std::string all_calls = fmt::format("{}", fmt::join(kDiskCalls, ","));
  reset(repo, s);
  const Files before = vrel_files(repo);
  auto whole = traced(repo.root(), log, all_calls, s.args, s.env);
  ASSERT_EQ(whole.run.exit_code, s.exit_code) << whole.run.out << whole.run.err;
  const Files after = vrel_files(repo);
  if (!s.cache) {
    ASSERT_NE(before, after) << "the command changed no vrel file";
  }

  std::vector<std::pair<std::string, int>> points;
  if (!full_sweep()) points = kill_points(whole.log, s.at_most);
  ASSERT_TRUE(full_sweep() || !points.empty());

  int kills = 0;
  auto kill_at = [&](const std::string& call, int n) {
    reset(repo, s);
    auto t = traced(repo.root(), log, call, s.args, s.env, call, n);
    if (!reached(t.log, n)) return false;
    ++kills;
    check_after_kill(repo, s, before, after, fmt::format("{} killed at {} #{} (exit {})", s.name, call, n, t.run.exit_code));
    return true;
  };
  if (full_sweep()) {
    for (const char* call : kDiskCalls)
      for (int n = 1; n < 100000 && kill_at(call, n) && !HasFailure(); ++n) {
      }
  } else {
    for (const auto& [call, n] : points) {
      kill_at(call, n);
      if (HasFailure()) break;
    }
  }
  EXPECT_GT(kills, 0);
  std::cout << fmt::format("[  SWEEP   ] {}: killed at {} calls\n", s.name, kills);
}

constexpr const char* kA = "one\ntwo\nthree\nfour\nfive\n";
const std::string kC = "fn alpha() {\n  one();\n  two();\n}\nfn beta() {\n  three();\n}\n";
const std::string kCSpaced = "fn alpha() {\n    one();\n    two();\n}\nfn beta() {\n  three();\n}\n";

void add(ScratchRepo& repo, const std::vector<std::string>& args) {
  std::vector<std::string> a{"add"};
  a.insert(a.end(), args.begin(), args.end());
  auto r = repo.vrel(a);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Two vrels on a committed file, with a why.
void two_vrels(ScratchRepo& repo) {
  repo.write("a.rs", kA);
  repo.write("b.rs", "b\n");
  add(repo, {"billing", "a.rs#L2-L3", "b.rs"});
  add(repo, {"other", "a.rs"});
  ASSERT_EQ(repo.vrel({"why", "billing", "-m", "Billing."}).exit_code, 0);
  repo.commit_all("base");
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  out.push_back({.name = "add", .build = two_vrels, .args = {"add", "billing", "a.rs#L4-L5"}, .touched = {"billing"}});
  out.push_back({.name = "add_creates_nested",
                 .build = two_vrels,
                 .args = {"add", "pay/flow", "a.rs#L1-L2"},
                 .touched = {"pay/flow"}});
  out.push_back({.name = "remove", .build = two_vrels, .args = {"remove", "billing", "b.rs"}, .touched = {"billing"}});
  out.push_back({.name = "why", .build = two_vrels, .args = {"why", "billing", "-m", "New why."}, .touched = {"billing"}});
  out.push_back({.name = "move",
                 .build = two_vrels,
                 .args = {"move", "billing", "ledger/billing"},
                 .touched = {"billing", "ledger/billing"},
                 .somewhere = {{"billing", "ledger/billing"}},
                 .exactly_one = true});
  out.push_back({.name = "move_nested",
                 .build = two_vrels,
                 .args = {"move", "billing", "billing/payments"},
                 .touched = {"billing", "billing/payments"},
                 .somewhere = {{"billing", "billing/payments"}},
                 .exactly_one = true});
  out.push_back({.name = "delete",
                 .build = two_vrels,
                 .args = {"delete", "billing"},
                 .touched = {"billing"},
                 .somewhere = {{"other"}}});
  out.push_back({.name = "stale_fix",
                 .build =
                     [](ScratchRepo& r) {
                       two_vrels(r);
                       r.write("c.rs", kC);
                       add(r, {"fix1", "c.rs#L2-L3"});
                       add(r, {"fix2", "c.rs#L2-L3", "b.rs"});
                       r.commit_all("fixable");
                     },
                 // Re-indented lines: both vrels get the hash of the new text.
                 .dirty = [](ScratchRepo& r) { r.write("c.rs", kCSpaced); },
                 .args = {"stale", "--fix"},
                 .touched = {"fix1", "fix2"},
                 // The result cache's stores are swept on their own below.
                 .env = {{"GIT_VREL_CACHE_V2", "0"}}});
  out.push_back({.name = "merge_driver",
                 .build =
                     [](ScratchRepo& r) {
                       two_vrels(r);
                       r.write("base.v", "a.rs rk64:0000000000000001\n\nWhy.\n");
                       r.write("theirs.v", "a.rs rk64:0000000000000001\nc.rs rk64:0000000000000003\n\nWhy.\n");
                       r.write(".vrel/merged", "a.rs rk64:0000000000000001\nb.rs rk64:0000000000000002\n\nWhy.\n");
                       r.commit_all("sides");
                     },
                 .args = {"merge-driver", "base.v", ".vrel/merged", "theirs.v", "7"},
                 .touched = {"merged"}});
  // Committed drift: attributing it stores answers in the drift-locus cache
  // (the result cache off here, so that only those stores are killed) ...
  auto committed_drift = [](ScratchRepo& r) {
    two_vrels(r);
    r.write("a.rs", std::string("one\nTWO\n") + (kA + 8));
    r.commit_all("drift");
  };
  out.push_back({.name = "stale_cache_store",
                 .build = committed_drift,
                 .args = {"stale"},
                 .exit_code = 1,
                 .touched = {"billing"},
                 .env = {{"GIT_VREL_CACHE_V2", "0"}},
                 .cache = true});
  // ... and the first run with the result cache on builds and stores the
  // committed baseline and, on a clean tree, the whole result ...
  out.push_back({.name = "stale_result_cache_clean",
                 .build = committed_drift,
                 .args = {"stale"},
                 .exit_code = 1,
                 .cache = true,
                 .at_most = 8});
  // ... or, on a dirty tree, the overlay of the vrels the changes touch.
  out.push_back({.name = "stale_result_cache_dirty",
                 .build = committed_drift,
                 .dirty = [](ScratchRepo& r) { r.write("b.rs", "b changed\n"); },
                 .args = {"stale"},
                 .exit_code = 1,
                 .cache = true,
                 .at_most = 12});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashSweep, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
