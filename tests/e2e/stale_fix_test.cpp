#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/stale_fix/apply_fix.hpp"
#include "repo_handle.hpp"
#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
namespace anchor = resolver::engine::anchor;
using cli::stale_fix::apply_fix;

std::string hash_of(std::string_view text, std::uint32_t start, std::uint32_t end) {
  return vrel_core::fingerprint::rk64_to_hex(
      vrel_core::fingerprint::cheap_fingerprint_with_extent(text, vrel_core::LineRange{start, end}));
}

std::string whole_hash_of(std::string_view text) {
  return vrel_core::fingerprint::rk64_to_hex(vrel_core::fingerprint::cheap_fingerprint_with_extent(text, vrel_core::WholeFile{}));
}

// Waits (without a fixed sleep) until `done` holds; fails the test after a minute.
template <class F>
void wait_until(F done, const char* what) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "gave up waiting for " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether some process waits for the flock on `path` (a "->" line of /proc/locks).
bool someone_waits_on(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line, inode = fmt::format(":{} ", st.st_ino);
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A repository whose *.rs files pass through a process filter that holds
// every request until the test opens the gate, so that whoever hashes such
// a file (under the vrel lock) keeps the lock until then.
struct GatedRepo {
  testsupport::ScratchRepo scratch;
  fs::path gate = scratch.root() / ".git" / "gate";
  const std::string a = "l1\nl2\nl3\n";

  GatedRepo() {
    fs::create_directories(gate);
    open_gate();
    scratch.git({"config", "filter.gate.process",
                 // Debian's own interpreter (scripts/deps), not a wrapper that may be first on PATH.
                 fmt::format("/usr/bin/python3 '{}/tests/fixtures/process_filter.py' gate '{}'", GIT_VREL_SOURCE_DIR,
                             gate.string())});
    scratch.write(".gitattributes", "*.rs filter=gate\n");
    scratch.write("src/a.rs", a);
    scratch.write("src/b.rs", "b\n");
    scratch.write(".vrel/billing", "src/a.rs#L1-L2 rk64:1111111111111111\n\nWhy.\n");
    scratch.commit_all("base");
    close_gate();
  }
  void open_gate() { testsupport::write_file(gate / "go", ""); }
  void close_gate() {
    fs::remove(gate / "go");
    fs::remove(gate / "started");
  }
  bool filter_waiting() const { return fs::exists(gate / "started"); }
  fs::path lock_file() const { return scratch.root() / ".vrel" / ".billing.lock"; }

  // The fix of the anchor on lines 1-2 of src/a.rs, whose white space changed.
  Result<cli::stale_fix::FixResult> fix() {
    anchor::AnchorResolved spaced;
    spaced.anchor_id = "billing:src/a.rs:L1-L2";
    spaced.anchored = {"src/a.rs", vrel_core::LineRange{1, 2}, std::nullopt};
    spaced.current = spaced.anchored;
    spaced.status = anchor::status::Changed{};
    spaced.content_equivalent = true;
    spaced.source = anchor::Layer::Worktree;
    spaced.layer_sources = {anchor::Layer::Worktree};
    auto repo = testsupport::open_handle(scratch);
    cli::stale_fix::FixConsole quiet{[](std::string_view) {}, [](std::string_view) {}};
    return apply_fix(repo, {{"billing", "Why.", {spaced}, false}}, {".vrel", ".vrel"}, {}, quiet);
  }
  std::string both_anchors() const {
    return "src/a.rs#L1-L2 rk64:" + hash_of(a, 1, 2) + "\nsrc/b.rs rk64:" + whole_hash_of("b\n") + "\n\nWhy.\n";
  }
};

TEST(StaleFixE2e, FixWaitingForAnAddKeepsTheAddedAnchor) {
  GatedRepo repo;
  testsupport::RunResult added;
  std::thread add([&] { added = repo.scratch.vrel({"add", "billing", "src/b.rs"}); });
  wait_until([&] { return repo.filter_waiting(); }, "add to hash under its lock");
  Result<cli::stale_fix::FixResult> fixed = cli::stale_fix::FixResult{};
  std::thread fix([&] { fixed = repo.fix(); });
  wait_until([&] { return someone_waits_on(repo.lock_file()); }, "the fix to wait for the lock");
  repo.open_gate();
  add.join();
  fix.join();
  EXPECT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_EQ(repo.scratch.read(".vrel/billing"), repo.both_anchors());
}

TEST(StaleFixE2e, AddWaitingForAFixLandsAfterIt) {
  GatedRepo repo;
  Result<cli::stale_fix::FixResult> fixed = cli::stale_fix::FixResult{};
  std::thread fix([&] { fixed = repo.fix(); });
  wait_until([&] { return repo.filter_waiting(); }, "the fix to hash under its lock");
  testsupport::RunResult added;
  std::thread add([&] { added = repo.scratch.vrel({"add", "billing", "src/b.rs"}); });
  wait_until([&] { return someone_waits_on(repo.lock_file()); }, "add to wait for the lock");
  repo.open_gate();
  fix.join();
  add.join();
  EXPECT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_EQ(repo.scratch.read(".vrel/billing"), repo.both_anchors());
}

}  // namespace
