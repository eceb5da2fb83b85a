// Sixteen writers of every kind (add, remove, why, move, delete) at once, on
// one vrel and across sixteen: nothing a writer reported done is lost, a
// writer that fails says why, and every file reads back afterwards.
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::ScratchRepo;

struct Step {
  std::vector<std::string> args;
  RunResult result;
};

// Runs every writer's steps in order, all writers at once.
std::vector<std::vector<Step>> run_writers(ScratchRepo& repo, std::vector<std::vector<Step>> writers) {
  std::vector<std::future<void>> running;
  for (auto& steps : writers)
    running.push_back(std::async(std::launch::async, [&repo, &steps] {
      for (auto& s : steps) s.result = repo.vrel(s.args);
    }));
  for (auto& r : running) r.get();
  return writers;
}

// The anchor paths of a vrel, or none when it does not exist; fails the
// test when it exists but does not read back.
std::optional<std::set<std::string>> anchors_of(ScratchRepo& repo, const std::string& name) {
  if (!fs::is_regular_file(repo.root() / ".vrel" / name)) return std::nullopt;
  auto shown = repo.vrel({"show", name, "--oneline"});
  EXPECT_EQ(shown.exit_code, 0) << name << ": " << shown.err;
  std::set<std::string> paths;
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) paths.insert(line);
  return paths;
}

bool present_in_any(ScratchRepo& repo, const std::vector<std::string>& names, const std::string& path) {
  for (const auto& n : names)
    if (auto a = anchors_of(repo, n); a && a->count(path)) return true;
  return false;
}

// Hidden files the writers left under the root (locks, temporary files,
// set-aside vrels), which must all be gone once every writer has ended.
std::vector<std::string> leftovers(const ScratchRepo& repo) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(repo.root() / ".vrel")) {
    std::string name = e.path().filename().string();
    if (name.front() == '.' && name != ".gitattributes") out.push_back(e.path().string());
  }
  return out;
}

// A failure is acceptable only with a message that says what stood in the way.
void expect_done_or_refused(const Step& s, const std::vector<std::string>& reasons) {
  if (s.result.exit_code == 0) return;
  EXPECT_EQ(s.result.exit_code, 1) << fmt::format("{}", fmt::join(s.args, " ")) << ": " << s.result.err;
  bool explained = false;
  for (const auto& r : reasons) explained |= s.result.err.find(r) != std::string::npos;
  EXPECT_TRUE(explained) << fmt::format("{}", fmt::join(s.args, " ")) << ": " << s.result.err;
}

// A vrel moved away meanwhile, or made anew by an add after the move.
const std::vector<std::string> kGone = {"vrel not found", "failed to acquire exclusive lock", "is not an anchor on",
                                        "already exists"};

void write_sources(ScratchRepo& repo, int n) {
  for (int i = 0; i < n; ++i) repo.write(fmt::format("f{:02}.rs", i), fmt::format("file {}\n", i));
  repo.write("seed0.rs", "seed 0\n");
  repo.write("seed1.rs", "seed 1\n");
}

TEST(ConcurrentWriters, SixteenOnOneVrelLoseNothing) {
  ScratchRepo repo;
  write_sources(repo, 10);
  ASSERT_EQ(repo.vrel({"add", "shared", "seed0.rs", "seed1.rs"}).exit_code, 0);
  ASSERT_EQ(repo.vrel({"why", "shared", "-m", "Base."}).exit_code, 0);
  repo.commit_all("base");

  std::vector<std::vector<Step>> writers;
  for (int i = 0; i < 10; ++i) writers.push_back({{{"add", "shared", fmt::format("f{:02}.rs", i)}, {}}});
  for (int i = 0; i < 2; ++i) writers.push_back({{{"why", "shared", "-m", fmt::format("Why {}.", i)}, {}}});
  for (int i = 0; i < 2; ++i) writers.push_back({{{"remove", "shared", fmt::format("seed{}.rs", i)}, {}}});
  for (const char* to : {"moved-a", "moved-b"}) writers.push_back({{{"move", "shared", to}, {}}});
  auto done = run_writers(repo, std::move(writers));

  const std::vector<std::string> names = {"shared", "moved-a", "moved-b"};
  for (const auto& w : done) {
    const Step& s = w[0];
    SCOPED_TRACE(fmt::format("{}", fmt::join(s.args, " ")));
    if (s.args[0] == "add" || s.args[0] == "why") {
      EXPECT_EQ(s.result.exit_code, 0) << s.result.err;
    } else {
      expect_done_or_refused(s, kGone);
    }
    if (s.args[0] == "add" && s.result.exit_code == 0) {
      EXPECT_TRUE(present_in_any(repo, names, s.args[2]));
    }
    if (s.args[0] == "remove" && s.result.exit_code == 0) {
      EXPECT_FALSE(present_in_any(repo, names, s.args[2]));
    }
  }
  for (const auto& n : names) {
    if (!anchors_of(repo, n)) continue;
    auto why = repo.vrel({"why", n});
    // A vrel made anew by an add after a move has no why until a why writes one.
    std::set<std::string> whys{"Base.\n", "Why 0.\n", "Why 1.\n", fmt::format("`{}` has no why recorded.\n", n)};
    EXPECT_TRUE(whys.count(why.out)) << n << ": " << why.out;
  }
  // Every vrel present at the start is still somewhere.
  EXPECT_TRUE(anchors_of(repo, "shared") || anchors_of(repo, "moved-a") || anchors_of(repo, "moved-b"));
  EXPECT_EQ(leftovers(repo), std::vector<std::string>{});
  EXPECT_EQ(repo.vrel({"doctor"}).exit_code, 0);
}

TEST(ConcurrentWriters, SixteenAcrossSixteenVrelsLoseNothing) {
  constexpr int kN = 16;
  ScratchRepo repo;
  write_sources(repo, kN);
  auto v = [](int k) { return fmt::format("dir/v{:02}", (k + kN) % kN); };
  auto x = [](int k) { return fmt::format("moved/x{:02}", (k + kN) % kN); };
  for (int k = 0; k < kN; ++k) ASSERT_EQ(repo.vrel({"add", v(k), "seed0.rs"}).exit_code, 0);
  // The only vrel of its directory: deleting it prunes the directory while
  // others make vrels in it.
  ASSERT_EQ(repo.vrel({"add", "fresh/seed", "seed0.rs"}).exit_code, 0);
  repo.commit_all("base");

  std::vector<std::vector<Step>> writers;
  for (int k = 0; k < kN; ++k) {
    const std::string f = fmt::format("f{:02}.rs", k);
    std::vector<Step> steps{{{"add", v(k), f}, {}},
                            {{"add", v(k + 1), f}, {}},
                            {{"why", v(k), "-m", fmt::format("Why {}.", k)}, {}},
                            {{"remove", v(k + 2), "seed0.rs"}, {}}};
    if (k % 4 == 0) steps.push_back({{"move", v(k), x(k)}, {}});
    if (k == 1) steps.push_back({{"delete", "fresh/seed"}, {}});
    steps.push_back({{"add", v(k + 3), f}, {}});
    steps.push_back({{"add", fmt::format("fresh/n{:02}", k), f}, {}});
    writers.push_back(std::move(steps));
  }
  auto done = run_writers(repo, std::move(writers));

  for (const auto& w : done)
    for (const auto& s : w) {
      SCOPED_TRACE(fmt::format("{}", fmt::join(s.args, " ")));
      const std::string& name = s.args[1];
      if (s.args[0] == "add" || s.args[0] == "why" || s.args[0] == "delete") {
        EXPECT_EQ(s.result.exit_code, 0) << s.result.err;
      } else {
        expect_done_or_refused(s, kGone);
      }
      if (s.result.exit_code != 0) continue;
      // A moved vrel keeps what was added before the move.
      std::vector<std::string> places{name};
      if (name.starts_with("dir/")) places.push_back("moved/x" + name.substr(5));
      if (s.args[0] == "add") {
        EXPECT_TRUE(present_in_any(repo, places, s.args[2]));
      }
      if (s.args[0] == "remove") {
        EXPECT_FALSE(present_in_any(repo, places, s.args[2]));
      }
    }
  EXPECT_FALSE(anchors_of(repo, "fresh/seed"));
  EXPECT_EQ(leftovers(repo), std::vector<std::string>{});
  auto doctor = repo.vrel({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out;
}

}  // namespace
