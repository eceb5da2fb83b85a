// `git vrel doctor` as a person sees it: what it quotes from vrel files (names,
// anchor paths, the lines that fail to parse) cannot drive the terminal.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

TEST(Doctor, ControlCharactersFromVrelFilesAreEscapedOnATerminal) {
  ScratchRepo repo;
  // A name that sets the window title, an anchor path and a line that clear
  // the screen. No vrel can have that name: it is a finding of its own.
  repo.write(".vrel/title\x1b]0;owned\x07", "a rk64:1\n");
  repo.write(".vrel/inner", ".vrel/x\x1b[2J rk64:1\n");
  repo.write(".vrel/broken", "no\x1b[2Jspace\n");
  auto shown = repo.vrel_on_terminal({"doctor"});
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x07'), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("- ERROR \u2014 vrel `broken` failed to parse: invalid vrel file: line 1: malformed "
                           "anchor line: no space found in `no\\x1b[2Jspace`\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("- ERROR \u2014 vrel `title\\x1b]0;owned\\x07` failed to parse: invalid name: "
                           "`title\\x1b]0;owned\\x07` segment"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("- ERROR \u2014 vrel `inner` has an anchor inside the vrel root:\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("  anchor:       .vrel/x\\x1b[2J\n"), std::string::npos) << shown.out;

  // A pipe or a file gets the bytes as they are.
  auto piped = repo.vrel({"doctor"});
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_NE(piped.out.find("no space found in `no\x1b[2Jspace`"), std::string::npos) << piped.out;
  // A name is the storage's bytes, never a vrel's: it is shown escaped everywhere.
  EXPECT_NE(piped.out.find("vrel `title\\x1b]0;owned\\x07` failed to parse"), std::string::npos) << piped.out;
}

}  // namespace
