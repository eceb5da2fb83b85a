/*
 * Runs real filter programs through the handshake and then through smudge and clean requests,
 * checking both the answers and the ways a filter can fail. Most tests start a fixture program in
 * a named mode with `start`, assert that the handshake worked, and send requests over that one
 * process. The failure tests also check that the process has ended and measure elapsed time, so a
 * hang shows up as a failed bound. The last test starts no filter: it reads driver settings from
 * scratch repositories.
 */
#include "resolver/layers/filter_process.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "filters.hpp"
#include "scratch.hpp"

namespace resolver::layers::filter_process {
namespace {

using testsupport::fixture_filter;

using namespace std::chrono_literals;
using testsupport::ScratchRepo;

// The 10 s idle bound is generous so that a slow machine does not fail the handshake; tests of
// timeouts shorten it themselves.
FilterStart start(const std::string& mode, process::Millis idle = 10s) {
  return spawn_filter_command("/", fixture_filter(mode), idle);
}

TEST(FilterProcess, SmudgesOneRequestAfterAnotherOnOneProcess) {
  auto filter = start("rot13");
  ASSERT_TRUE(filter.ok());
  auto a = filter_smudge(*filter, "a.txt", "Hello\n");
  ASSERT_TRUE(a.ok()) << a.error().chain();
  EXPECT_EQ(*a, "Uryyb\n");
  // Empty content, then content over several packets.
  auto empty = filter_smudge(*filter, "b.txt", "");
  ASSERT_TRUE(empty.ok()) << empty.error().chain();
  EXPECT_EQ(*empty, "");
  // Three full payloads and 7 bytes more, so the content cannot fit in three packets and the last
  // one is short.
  std::string big(3 * pkt_line::kMaxPayload + 7, 'n');
  auto b = filter_smudge(*filter, "c.txt", big);
  ASSERT_TRUE(b.ok()) << b.error().chain();
  EXPECT_EQ(*b, std::string(big.size(), 'a'));
  // A path that would split its header line is not sent; the process stays usable.
  EXPECT_FALSE(filter_smudge(*filter, "a\ncommand=clean", "x").ok());
  EXPECT_EQ(*filter_smudge(*filter, "d.txt", "ok"), "bx");
}

TEST(FilterProcess, AFilterThatAnswersWhileStillReadingDoesNotDeadlock) {
  auto filter = start("stream");
  ASSERT_TRUE(filter.ok());
  // 4 MiB is far more than a pipe holds. If the whole request were written before any answer was
  // read, both sides would block on full pipes.
  std::string big(4 << 20, 'a');
  auto r = filter_smudge(*filter, "big.txt", big);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, std::string(big.size(), 'n'));
}

TEST(FilterProcess, HandshakeFailuresAreSpawnErrors) {
  EXPECT_FALSE(start("bad-welcome").ok());
  // A command that does not speak the protocol at all, and one that is missing.
  EXPECT_FALSE(spawn_filter_command("/", "exit 0", 2s).ok());
  EXPECT_FALSE(spawn_filter_command("/", "git-vrel-no-such-filter", 2s).ok());
  // `sleep 30` starts but never greets, so only the 300 ms idle bound can end the wait. The 5 s
  // limit leaves slack yet stays well below the 30 s sleep.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(spawn_filter_command("/", "sleep 30", 300ms).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(FilterProcess, StatusListsDecideTheRequest) {
  auto refuse = start("refuse");
  ASSERT_TRUE(refuse.ok());
  auto r = filter_smudge(*refuse, "a", "x");
  ASSERT_FALSE(r.ok());
  // The status line is reported with its own newline, shown escaped, after the name of the command
  // that was refused.
  EXPECT_EQ(r.error().message(), "smudge status: [\"status=error\\n\"]");

  auto final_error = start("final-error");
  ASSERT_TRUE(final_error.ok());
  auto f = filter_smudge(*final_error, "a", "abc");
  // The first status list decides the request; the one after the content is not examined, so "abc"
  // still comes back as "nop".
  ASSERT_TRUE(f.ok()) << f.error().chain();
  EXPECT_EQ(*f, "nop");
}

TEST(FilterProcess, AHangingOrVanishedFilterFailsWithinABoundedTime) {
  for (const char* mode : {"hang", "exit"}) {
    auto t0 = std::chrono::steady_clock::now();
    // Started with time to spare on a loaded machine, then given a short bound.
    auto filter = start(mode, 10s);
    ASSERT_TRUE(filter.ok()) << mode;
    filter->set_idle(500ms);
    // Large enough that a writer ignoring a dead reader would meet EPIPE.
    auto r = filter_smudge(*filter, "a", std::string(1 << 20, 'x'));
    EXPECT_FALSE(r.ok()) << mode;
    EXPECT_FALSE(filter->running()) << mode;
    // A request to a filter that has already ended must return an error too, within the same time
    // limit.
    EXPECT_FALSE(filter_smudge(*filter, "b", "y").ok()) << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << mode;
  }
}

TEST(FilterProcess, AFilterThatNeverStopsSendingIsCutOffAtTheCap) {
  // A small content is written before the answer is read; a large one is
  // still being written while the answer piles up.
  for (std::size_t sent : {std::size_t{16}, std::size_t{4} << 20}) {
    SCOPED_TRACE(sent);
    auto filter = start("endless");
    ASSERT_TRUE(filter.ok());
    // The cap is the larger of this 1 MiB floor and 16 times the content. For 16 bytes sent, 256
    // is below the floor, so 1 MiB applies; for 4 MiB sent, the cap is 64 MiB.
    filter->set_reply_floor(1 << 20);
    auto t0 = std::chrono::steady_clock::now();
    auto r = filter_smudge(*filter, "a", std::string(sent, 'x'));
    ASSERT_FALSE(r.ok());
    // The message tells the cap apart from an idle timeout, which would also fail the request and
    // end the filter.
    EXPECT_NE(r.error().message().find("exceeds"), std::string::npos) << r.error().message();
    EXPECT_FALSE(filter->running());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  }
}

TEST(FilterProcess, CleanRequestsGoToTheSameProcess) {
  auto filter = start("rot13");
  ASSERT_TRUE(filter.ok());
  // Rot13 is its own inverse, so clean and smudge undo each other here.
  EXPECT_EQ(*filter_clean(*filter, "a", "Uryyb\n"), "Hello\n");
  EXPECT_EQ(*filter_smudge(*filter, "a", "Hello\n"), "Uryyb\n");
  auto refuse = start("refuse");
  ASSERT_TRUE(refuse.ok());
  EXPECT_EQ(filter_clean(*refuse, "a", "x").error().message(), "clean status: [\"status=error\\n\"]");
}

TEST(FilterProcess, LooksUpTheTrimmedProcessCommand) {
  ScratchRepo repo;
  std::string wt = repo.root().string();
  // A value of blanks trims to nothing and counts as no command, just like a driver that was never
  // set.
  repo.git({"config", "filter.spaces.process", "   "});
  repo.git({"config", "filter.padded.process", "  run-it --now \t"});
  auto handle = git::Repository::open_at(wt);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(lookup_custom_filter_process_command(*handle, "spaces"), std::nullopt);
  EXPECT_EQ(lookup_custom_filter_process_command(*handle, "missing"), std::nullopt);
  EXPECT_EQ(lookup_custom_filter_process_command(*handle, "padded"), "run-it --now");
  EXPECT_TRUE(is_custom_filter_configured(*handle, "padded"));
  EXPECT_FALSE(is_custom_filter_configured(*handle, "spaces"));

  // The command is set here as well; the answer is false because a bare repository has no work
  // tree.
  ScratchRepo bare({"--bare"});
  bare.git({"config", "filter.padded.process", "run-it"});
  auto bare_handle = git::Repository::open_at(bare.root().string());
  ASSERT_TRUE(bare_handle.ok());
  EXPECT_FALSE(is_custom_filter_configured(*bare_handle, "padded"));
}

}  // namespace
}  // namespace resolver::layers::filter_process
