/*
 * Checks byte for byte how control characters are shown and how lines that would read as workflow
 * commands are changed. Each control case runs four ways: escaped or raw, as one line or with its
 * layout kept.
 */
#include "cli/output/terminal.hpp"

#include <gtest/gtest.h>

namespace cli::terminal {
namespace {

TEST(Terminal, EscapesControlsOnATerminalOnly) {
  struct Case {
    std::string in, line, lines;
  };
  // Some literals are split because a hex escape would otherwise swallow the digits or letters a
  // to f after it. A lone 0xc2 is an incomplete sequence and is copied as it is. The last case
  // holds U+2029 and U+2065, which lie just outside the escaped ranges and must pass unchanged.
  const Case cases[] = {
      {"plain/path.rs", "plain/path.rs", "plain/path.rs"},
      {"a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
      {"one\ntwo\tx", "one\\x0atwo\\x09x", "one\ntwo\tx"},
      {"cr\r\x7f\x01", "cr\\x0d\\x7f\\x01", "cr\\x0d\\x7f\\x01"},
      {"csi\xc2\x9b" "31m", "csi\\u{9b}31m", "csi\\u{9b}31m"},
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
      {"\xc2", "\xc2", "\xc2"},
      // Bidirectional overrides and isolates reorder what follows them.
      {"a\xe2\x80\xae" "bad\xe2\x81\xa6" "x\xe2\x81\xa9", "a\\u{202e}bad\\u{2066}x\\u{2069}",
       "a\\u{202e}bad\\u{2066}x\\u{2069}"},
      {"\xe2\x80\xaa\xe2\x80\xa9\xe2\x81\xa5", "\\u{202a}\xe2\x80\xa9\xe2\x81\xa5", "\\u{202a}\xe2\x80\xa9\xe2\x81\xa5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ((Shown{true}.line(c.in)), c.line);
    EXPECT_EQ((Shown{true}.lines(c.in)), c.lines);
    EXPECT_EQ((Shown{false}.line(c.in)), c.in);
    EXPECT_EQ((Shown{false}.lines(c.in)), c.in);
  }
}

TEST(Terminal, NoLineOfATextBeginsAWorkflowCommand) {
  struct Case {
    std::string in, out;
  };
  // A "\r\n" makes two line ends, and a bare "::" at the end of the text is still rewritten. In ":
  // :x" the colons do not touch, so it stays.
  const Case cases[] = {
      {"## a::b\n- x::y\n", "## a::b\n- x::y\n"},
      {"::error::x\n", "\\x3a:error::x\n"},
      {"why\n  \t::warning file=a::b\nend", "why\n  \t\\x3a:warning file=a::b\nend"},
      // The runner splits at a carriage return too, and skips any white space.
      {"- a\r::add-mask::x", "- a\r\\x3a:add-mask::x"},
      {"\r\n\xc2\xa0::x\n\n::", "\r\n\xc2\xa0\\x3a:x\n\n\\x3a:"},
      {": :x\n:", ": :x\n:"},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_workflow_commands(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cli::terminal
