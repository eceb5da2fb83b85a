#include "process/child.hpp"

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace process {
namespace {

using namespace std::chrono_literals;

Command sh(std::string script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  c.pipe_stderr = true;
  return c;
}

TEST(Run, FeedsInputAndCollectsBothStreamsAndTheExitCode) {
  // 2 MiB each way: more than any pipe buffer, so a writer that does not read
  // at the same time would deadlock here.
  std::string input(2 << 20, 'x');
  Command c = sh("cat; echo oops >&2; exit 3");
  c.pipe_stdin = true;
  auto r = run(c, input, 10s);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, "oops\n");
}

std::set<std::string> fds_of_this_process() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) out.insert(e.path().filename());
  return out;
}

TEST(Run, GivesDevNullAsStdinAndKeepsOurDescriptorsToItself) {
  std::set<std::string> before = fds_of_this_process();
  // Another child's pipes are open meanwhile: none of them may leak in.
  Command other = sh("cat");
  other.pipe_stdin = true;
  auto keep = Child::spawn(other);
  ASSERT_TRUE(keep.ok());
  std::set<std::string> ours = fds_of_this_process();
  ASSERT_GT(ours.size(), before.size());
  auto r = run(sh("cat; ls /proc/$$/fd"), "", 10s);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  std::istringstream lines(r->out);
  for (std::string fd; std::getline(lines, fd);)
    EXPECT_TRUE(!ours.count(fd) || before.count(fd)) << "descriptor " << fd << " leaked into the child";
}

TEST(Run, KillsAChildThatOutlivesItsTimeoutWithEverythingItStarted) {
  auto t0 = std::chrono::steady_clock::now();
  // The background sleep holds the output pipe open after sh is gone.
  auto r = run(sh("sleep 30 & sleep 30"), "", 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "`sh` timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Run, AProgramThatCannotStartIsAnError) {
  Command c;
  c.program = "git-vrel-no-such-program";
  auto r = run(c, "", 5s);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().chain().find("start `git-vrel-no-such-program`"), std::string::npos);
}

// Input fed as `pieces` pieces of `piece` bytes each.
auto pieces_of(std::size_t pieces, std::size_t piece, char c) {
  return [=](const std::function<void(std::string_view)>& take) {
    const std::string bytes(piece, c);
    for (std::size_t i = 0; i < pieces; ++i) take(bytes);
    return true;
  };
}

TEST(RunInPieces, StreamsBothWaysAndCapsTheOutputAsItComes) {
  const struct {
    const char* script;
    std::size_t limit;
    bool ok;
    int exit_code;
    std::size_t out;  // bytes handed on
  } cases[] = {
      // 8 MiB through `cat`: far more than a pipe holds, in both directions at once.
      {"cat; exit 3", kNoLimit, true, 3, 8 << 20},
      // A child that stops reading early: its exit code tells.
      {"head -c 10", kNoLimit, true, 0, 10},
      // Output without end is cut off at the limit, never gathered past it.
      {"yes", 1 << 20, false, -1, 1 << 20},
      {"cat", 1 << 20, false, -1, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Command cmd = sh(c.script);
    cmd.pipe_stdin = true;
    std::size_t got = 0;
    bool all_x = true;
    auto r = run_in_pieces(
        cmd, pieces_of(8, 1 << 20, 'x'),
        [&](std::string_view out) {
          got += out.size();
          all_x = all_x && (c.script[0] == 'y' || out.find_first_not_of('x') == std::string_view::npos);
        },
        10s, c.limit);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().chain());
    if (c.ok) {
      EXPECT_EQ(*r, c.exit_code);
      EXPECT_EQ(got, c.out);
    } else {
      EXPECT_NE(r.error().message().find("exceeds"), std::string::npos) << r.error().message();
      EXPECT_LE(got, c.out);
    }
    EXPECT_TRUE(all_x);
  }
  // Input that cannot be read through ends the child.
  Command cat = sh("cat");
  cat.pipe_stdin = true;
  auto cut = run_in_pieces(
      cat,
      [](const std::function<void(std::string_view)>& take) {
        take("abc");
        return false;
      },
      [](std::string_view) {}, 10s);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "input could not be read");
}

TEST(Child, WritingToAChildThatHasGoneIsAnErrorNotSigpipe) {
  Command c = sh("exit 0");
  c.pipe_stdin = true;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->finish(5s), 0);
  Command c2 = sh("exec 0<&-; sleep 0.1");  // closes its input and lingers
  c2.pipe_stdin = true;
  auto c2child = Child::spawn(c2);
  ASSERT_TRUE(c2child.ok());
  std::string ahead;
  auto w = c2child->write_all(std::string(4 << 20, 'y'), ahead, 5s);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().os_code(), EPIPE);
}

// Asked without waiting: a child that has written nothing yet is not ready;
// one that wrote and ended is, and its output is all still there to read.
TEST(Child, OutputReadyTellsWithoutWaitingOrConsuming) {
  auto sleeping = Child::spawn(sh("sleep 30"));
  ASSERT_TRUE(sleeping.ok()) << sleeping.error().chain();
  EXPECT_FALSE(sleeping->output_ready());
  sleeping->kill_now();

  auto child = Child::spawn(sh("echo hi"));
  ASSERT_TRUE(child.ok()) << child.error().chain();
  while (!child->output_ready()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(child->output_ready());
  std::string out, err;
  ASSERT_TRUE(child->read_to_end(out, err, 10s).ok());
  EXPECT_EQ(out, "hi\n");
  EXPECT_TRUE(child->output_ready());
  EXPECT_EQ(child->finish(10s), 0);
}

TEST(Child, AChildThatStopsAnsweringTimesOutAndIsReaped) {
  Command c = sh("sleep 30");
  c.pipe_stdin = true;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child.ok());
  auto t0 = std::chrono::steady_clock::now();
  auto r = child->read_some(100, 200ms);
  ASSERT_FALSE(r.ok());
  // It ignores its closed input: finish kills it after the grace period.
  EXPECT_EQ(child->finish(200ms), 128 + 9);
  EXPECT_FALSE(child->running());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace process
