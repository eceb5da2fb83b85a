/*
 * Exercises the vrel file format in both directions: which text the parser takes, which error it
 * gives for the rest, what the serializer writes, and whether one undoes the other. Most tests
 * walk a table of cases and print the input when one fails. The read-back tests join the two
 * halves: a record or why goes through its check function, is serialized, and is parsed again, so
 * a grammar change in the parser has to be matched in the checks. Nothing is shared between tests
 * except the two record builders.
 */
#include "vrel_core/vrel_file.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vrel_core::vrel_file;
using vrel_core::LineRange;
using vrel_core::WholeFile;

// Both line fields are 0, which makes the extent the whole file. The parser takes any non-empty
// hash text without white space, so cases may pass "x" instead of the 16 digits.
AnchorRecord whole(std::string path, std::string hash = "0123456789abcdef") {
  return {std::move(path), "rk64", std::move(hash), 0, 0};
}
// The lines are stored unchecked, so the read-back tests can also build records that have no valid
// extent, such as 0 to 4 or 5 to 4.
AnchorRecord range(std::string path, std::uint32_t s, std::uint32_t e, std::string hash = "x") {
  return {std::move(path), "rk64", std::move(hash), s, e};
}

TEST(VrelFileParse, ReadsRecordsAndWhy) {
  struct Case {
    std::string text;
    std::vector<AnchorRecord> anchors;
    std::string why;
  };
  // The last space splits path from hash part, so `a.rs  rk64:x` gives the path "a.rs " with one
  // space left in it. The first colon after that splits algorithm from hash, so `rk64:ab:cd` keeps
  // "ab:cd". A line holding just a tab does not end the anchors, while the empty line does. The
  // why loses line feeds before it and white space after it, but keeps its first line's
  // indentation.
  const Case cases[] = {
      {"", {}, ""},
      {"\n", {}, ""},
      {"a.rs rk64:0123456789abcdef\n\nWhy text.\n", {whole("a.rs")}, "Why text."},
      {"a.rs rk64:0123456789abcdef\n", {whole("a.rs")}, ""},
      {"a.rs rk64:0123456789abcdef", {whole("a.rs")}, ""},
      {"\nWhy.\n", {}, "Why."},
      {"\nFirst.\n\nSecond.\n", {}, "First.\n\nSecond."},
      {"\n\nWhy.\n", {}, "Why."},
      {"my file.rs rk64:0123456789abcdef", {whole("my file.rs")}, ""},
      {"a.rs  rk64:x", {whole("a.rs ", "x")}, ""},
      {"src\\a.rs#L3-L5 rk64:x", {range("src/a.rs", 3, 5)}, ""},
      {"a.rs#L+3-L5 rk64:x", {range("a.rs", 3, 5)}, ""},
      {"a.rs#L4294967295-L4294967295 rk64:x", {range("a.rs", 4294967295u, 4294967295u)}, ""},
      {"a.rs rk64:ab:cd", {whole("a.rs", "ab:cd")}, ""},
      // CR LF reads as LF; a lone CR stays in the why.
      {"a.rs rk64:x\r\nb.rs#L1-L2 rk64:y\r\n\r\nWhy\rthere.\r\n",
       {whole("a.rs", "x"), range("b.rs", 1, 2, "y")},
       "Why\rthere."},
      // Blank and white-space-only lines among anchors are skipped; duplicates kept.
      {"  a.rs rk64:x \n\t\n\xC2\xA0 a.rs rk64:x\n\n  Indented\n\n\nwhy.  \n\n",
       {whole("a.rs", "x"), whole("a.rs", "x")},
       "  Indented\n\n\nwhy."},
  };
  for (const auto& c : cases) {
    auto parsed = VrelFile::parse(c.text);
    // ASSERT leaves the whole test on failure, so the later cases do not run. That keeps
    // `parsed->` below from being used on a result without a value.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->anchors, c.anchors) << c.text;
    EXPECT_EQ(parsed->why, c.why) << c.text;
  }
}

TEST(VrelFileParse, ReportsTheFirstFailingLineByFileLineNumber) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a.rs rk64", "line 1: malformed hash part `rk64`: expected `<algorithm>:<content-hash>`"},
      {"a.rs :abc", "line 1: empty algorithm in hash part `:abc`"},
      {"a.rs rk64:", "line 1: empty content hash in hash part `rk64:`"},
      {"nospace", "line 1: malformed anchor line: no space found in `nospace`"},
      {"ok.rs rk64:x\n  \n\t\na.rs#Lx-L2 rk64:x\n\nwhy",
       "line 4: malformed anchor address `a.rs#Lx-L2`: invalid start line"},
      {"a.rs#L3-L5x rk64:x", "line 1: malformed anchor address `a.rs#L3-L5x`: invalid end line"},
      {"a.rs#L0-L5 rk64:x", "line 1: malformed anchor address `a.rs#L0-L5`: start line must be >= 1"},
      {"a.rs#L5-L3 rk64:x", "line 1: malformed anchor address `a.rs#L5-L3`: end line 3 < start line 5"},
      {"a.rs#88 rk64:x",
       "line 1: malformed anchor address `a.rs#88`: `#` without `L` is invalid anchor syntax (e.g. `file.ts#88`)"},
      {"a.rs#L3 rk64:x", "line 1: malformed anchor address `a.rs#L3`: expected `<path>#L<start>-L<end>`"},
      {"#L1-L2 rk64:x", "line 1: malformed anchor address `#L1-L2`: empty file path"},
      {"a.rs#L4294967296-L4294967296 rk64:x",
       "line 1: malformed anchor address `a.rs#L4294967296-L4294967296`: invalid start line"},
  };
  for (const auto& c : cases) {
    auto parsed = VrelFile::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    // The table leaves out the "invalid vrel file: " prefix, because message() adds it; the full
    // text is checked once after the loop.
    EXPECT_EQ(parsed.error(), vrel_core::error::Error::invalid_vrel_file(c.message)) << c.text;
  }
  auto full = VrelFile::parse("a.rs#Lx-L2 rk64:x");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(),
            "invalid vrel file: line 1: malformed anchor address `a.rs#Lx-L2`: invalid start line");
}

// A conflict has to win over line errors. In the second text the line `<<<<<<< HEAD` would
// otherwise be reported as an anchor line with a malformed hash part.
TEST(VrelFileParse, ConflictMarkersAnywhereFailAsConflict) {
  for (std::string text : {"a.rs rk64:x\n\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> b\n",
                           "<<<<<<< HEAD\r\na.rs rk64:x\r\n", "a.rs rk64:x\n\nwhy\n======= \n"}) {
    auto parsed = VrelFile::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), vrel_core::error::Error::vrel_conflict()) << text;
  }
  // An eighth "=" turns the marker into ordinary text, so a why may contain a longer underline.
  auto eight = VrelFile::parse("a.rs rk64:x\n\n========\n");
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight->why, "========");
}

TEST(ConflictMarkers, LineForms) {
  struct Case {
    std::string text;
    bool markers;
  };
  // Seven "<" count whatever follows, so a run of eight is a marker too. "=======" is stricter: a
  // line end or white space, including a no-break space, must follow the seventh character. A
  // marker also has to start in the first column.
  const Case cases[] = {
      {"<<<<<<<", true},          {"<<<<<<<< x", true},     {"x\n>>>>>>> theirs", true},
      {"||||||| base\n", true},   {"=======", true},        {"=======\r\n", true},
      {"======= \n", true},       {"=======\xC2\xA0", true}, {"========", false},
      {"=======x", false},        {"<<<<<<", false},        {" <<<<<<< x", false},
      {"", false},                {"plain\ntext\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_conflict_markers(c.text), c.markers) << c.text;
}

TEST(VrelFileSerialize, WritesTheThreeShapes) {
  // A why without anchors still needs the leading blank line, or the parser would read its first
  // line as an anchor. Anchors without a why end in a blank line as well.
  EXPECT_EQ((VrelFile{{}, ""}).serialize(), "");
  EXPECT_EQ((VrelFile{{}, "Why."}).serialize(), "\nWhy.\n");
  EXPECT_EQ((VrelFile{{whole("a.rs")}, ""}).serialize(), "a.rs rk64:0123456789abcdef\n\n");
  EXPECT_EQ((VrelFile{{whole("a.rs"), range("b c.rs", 3, 9)}, "One.\n\nTwo."}).serialize(),
            "a.rs rk64:0123456789abcdef\nb c.rs#L3-L9 rk64:x\n\nOne.\n\nTwo.\n");
}

TEST(VrelFileSerialize, ReadsBackWhatItWrites) {
  // No why here ends in white space, because the parser trims it and the comparison with the
  // original would fail. Leading indentation survives and is included.
  const VrelFile files[] = {
      {{}, ""},
      {{}, "Why."},
      {{}, "First.\n\nSecond."},
      {{whole("a.rs")}, ""},
      {{whole("a.rs"), whole("a.rs"), range("src/b.rs", 1, 4294967295u)}, "  Indented why\n\nwith paragraphs."},
      {{whole("my file.rs", "ab:cd")}, "x"},
  };
  for (const auto& f : files) {
    auto back = VrelFile::parse(f.serialize());
    ASSERT_TRUE(back.ok()) << f.serialize();
    EXPECT_EQ(*back, f) << f.serialize();
  }
}

TEST(VrelFileSort, ByPathBytesThenLinesKeepingTies) {
  VrelFile f{{range("b.rs", 2, 3, "1"), range("a.rs", 1, 9), whole("b.rs"), range("b.rs", 2, 2),
              range("b.rs", 2, 3, "2"), whole("B.rs"), whole("\xC3\xA9"), whole("a.rs/x")},
             ""};
  f.sort_anchors();
  std::vector<std::string> lines;
  for (const auto& r : f.anchors) lines.push_back(r.display());
  EXPECT_EQ(lines, (std::vector<std::string>{"B.rs rk64:0123456789abcdef", "a.rs#L1-L9 rk64:x",
                                             "a.rs/x rk64:0123456789abcdef", "b.rs rk64:0123456789abcdef",
                                             "b.rs#L2-L2 rk64:x", "b.rs#L2-L3 rk64:1", "b.rs#L2-L3 rk64:2",
                                             "\xC3\xA9 rk64:0123456789abcdef"}));
}

TEST(AnchorAddress, ParsesAndReportsEachCase) {
  using K = AddressErrorKind;
  EXPECT_EQ(parse_anchor_address("src\\a.rs#L3-L5").value(), (ParsedAddress{"src/a.rs", LineRange{3, 5}}));
  EXPECT_EQ(parse_anchor_address("dir\\a b.rs").value(), (ParsedAddress{"dir/a b.rs", WholeFile{}}));
  // The first "#L" starts the range, not the first "#", so the earlier "#" stays in the path.
  EXPECT_EQ(parse_anchor_address("a#b#L1-L2").value(), (ParsedAddress{"a#b", LineRange{1, 2}}));
  struct Case {
    std::string address;
    AddressError error;
  };
  // Both numbers are read before their values are judged: `#L0-Lx` reports the end line, and
  // `#L0-L5` gets as far as the zero start. In `#L1-L2-L3` the first "-L" splits, which leaves
  // "2-L3" as an end that is no number.
  const Case cases[] = {
      {"", {K::EmptyPath}},
      {"#L1-L2", {K::EmptyPath}},
      {"a.rs#88", {K::HashWithoutL}},
      {"a.rs#L3", {K::ExpectedRange}},
      {"a.rs#L-L3", {K::InvalidStartLine}},
      {"a.rs#L+-L3", {K::InvalidStartLine}},
      {"a.rs#L 3-L4", {K::InvalidStartLine}},
      {"a.rs#L0-Lx", {K::InvalidEndLine}},
      {"a.rs#L3-L", {K::InvalidEndLine}},
      {"a.rs#L1-L2-L3", {K::InvalidEndLine}},
      {"a.rs#L0-L5", {K::StartLineZero}},
      {"a.rs#L5-L3", {K::EndBeforeStart, 5, 3}},
  };
  for (const auto& c : cases) {
    auto r = parse_anchor_address(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    // Equality includes start and end, so kinds other than EndBeforeStart must leave both at 0.
    EXPECT_EQ(r.error(), c.error) << c.address;
  }
  EXPECT_EQ((AddressError{K::EndBeforeStart, 5, 3}).message(), "end line 3 < start line 5");
  EXPECT_FALSE(parse_address("a.rs#88").has_value());
  EXPECT_EQ(parse_address("a.rs")->path, "a.rs");
}

TEST(ReadBackChecks, CanonicalAnchorPath) {
  struct Case {
    std::string path;
    std::string canonical;  // empty: refused with `message`
    std::string message;
  };
  // Leading white space is refused because the reader strips it from the line, while a trailing
  // space is kept, since the hash part follows it. The literal before "a" is split because "\x80a"
  // would be read as one longer hex escape. Messages quote the path as given, not its canonical
  // form, with line breaks escaped and a bad byte shown as U+FFFD.
  const Case cases[] = {
      {"src/a.rs", "src/a.rs", ""},
      {"./a", "a", ""},
      {"a//b", "a/b", ""},
      {"a/", "a", ""},
      {"a/./b", "a/b", ""},
      {"././a//./b/", "a/b", ""},
      {"a b/c ", "a b/c ", ""},
      {"a\nb", "", "anchor path must not contain a line break: `a\\nb`"},
      {"a\rb", "", "anchor path must not contain a line break: `a\\rb`"},
      {" a", "", "anchor path must not begin with white space: ` a`"},
      {"\xE3\x80\x80" "a", "", "anchor path must not begin with white space: `\xE3\x80\x80" "a`"},
      {"b\xFF.txt", "", "anchor path is not valid UTF-8: `b\xEF\xBF\xBD.txt`"},
      {".", "", "anchor path must name a file: `.`"},
      {"./", "", "anchor path must name a file: `./`"},
      {"/a", "", "anchor path must be repo-relative, got absolute path: `/a`"},
      {"a/../b", "", "anchor path must not contain `..`: `a/../b`"},
      {"./.git/config", "", "anchor path must not be inside `.git`: `./.git/config`"},
      {".//.git", "", "anchor path must not be inside `.git`: `.//.git`"},
  };
  for (const auto& c : cases) {
    auto r = canonical_anchor_path(c.path);
    // The empty string can mark a refusal because a path that names no file, such as "./", is
    // never accepted.
    if (c.canonical.empty()) {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().message(), "invalid vrel file: " + c.message) << c.path;
    } else {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
      EXPECT_EQ(*r, c.canonical) << c.path;
    }
  }
}

// Every record the check lets through reads back as written, and every record
// that would not is refused before it reaches the file.
TEST(ReadBackChecks, RecordsPassIffTheyRoundTrip) {
  struct Case {
    AnchorRecord record;
    bool passes;
  };
  const Case cases[] = {
      {whole("a.rs"), true},
      {range("dir/my file.rs", 1, 1), true},
      {range("a#b.rs", 3, 4), true},  // the first "#L" starts the range
      {whole("a b.rs "), true},
      {whole("a#b.rs"), false},       // reads as `#` without `L`
      {whole("<<<<<<<x"), false},     // the line would be a conflict marker
      {whole("======="), false},
      {whole("======== x"), true},
      {range("a#L1-L2", 3, 4), false},
      {range("a.rs", 0, 4), false},
      {range("a.rs", 4, 0), false},
      {range("a.rs", 5, 4), false},
      {whole("./a.rs"), false},
      {whole("a//b"), false},
      {whole("a\nb.rs"), false},
      {whole(" a.rs"), false},
      {{"a.rs", "rk64", "ab cd", 0, 0}, false},
      {{"a.rs", "rk 64", "x", 0, 0}, false},
      {{"a.rs", "rk:64", "x", 0, 0}, false},
      {{"a.rs", "", "x", 0, 0}, false},
      {{"a.rs", "rk64", "", 0, 0}, false},
      {{"a.rs", "rk64", "x\n", 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_record_reads_back(c.record).ok(), c.passes) << c.record.display();
    VrelFile file{{c.record}, "Why."};
    auto back = VrelFile::parse(file.serialize());
    if (c.passes) {
      ASSERT_TRUE(back.ok()) << c.record.display();
      EXPECT_EQ(*back, file) << c.record.display();
    }
  }
}

// Records built from the characters that matter to the grammar: whatever the
// check lets through must read back unchanged.
TEST(ReadBackChecks, GeneratedRecordsThatPassReadBack) {
  // The pieces are complete UTF-8 sequences, so joining them cannot produce invalid text.
  // "<<<<<<<" is a single piece because seven separate draws would rarely line up.
  const std::vector<std::string> pieces = {"a", "b/", "/", " ", "#", "#L", "-L", "1", "0", ":", "\\", ".", "..",
                                           "./", "\t", "\r", "\n", "\xC2\xA0", "\xE3\x80\x80", "=", "<<<<<<<"};
  std::uint32_t seed = 12345;
  // The fixed seed and the defined wrap of unsigned arithmetic repeat the same sequence on each
  // run. The upper bits are returned because the low bits of such a generator repeat after short
  // cycles.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  // Joins 0 to max - 1 pieces, so the result may be empty.
  auto word = [&](std::size_t max) {
    std::string out;
    for (std::size_t n = next() % max; n > 0; --n) out += pieces[next() % pieces.size()];
    return out;
  };
  int passed = 0;
  for (int i = 0; i < 3000; ++i) {
    // Start is 0 to 2 and end 0 to 3, which mixes whole-file records (0, 0), proper ranges (1, 3)
    // and pairs without an extent (0, 2) or (2, 1).
    std::uint32_t start = next() % 3, end = next() % 4;
    // Three draws in four keep a normal algorithm or hash; otherwise too few records would pass
    // the check. Braces evaluate from left to right, so the draws happen in a fixed order.
    AnchorRecord r{word(6), next() % 4 ? "rk64" : word(3), next() % 4 ? "0123456789abcdef" : word(3), start, end};
    if (!check_record_reads_back(r).ok()) continue;
    ++passed;
    // The second record shows that the first one's line ends where it should and does not disturb
    // the next.
    VrelFile file{{r, whole("z.rs")}, "Why."};
    auto back = VrelFile::parse(file.serialize());
    ASSERT_TRUE(back.ok()) << r.display();
    EXPECT_EQ(*back, file) << r.display();
    // Any why the check lets through keeps the file readable (white space at
    // its end and CR LF pairs may change, nothing else fails).
    std::string why = word(8) + "\n" + word(8);
    VrelFile with_why{next() % 2 ? std::vector<AnchorRecord>{r} : std::vector<AnchorRecord>{}, why};
    if (check_file_reads_back(with_why).ok()) {
      EXPECT_TRUE(VrelFile::parse(with_why.serialize()).ok()) << why;
    }
  }
  // Without this floor the test would also succeed if the check refused everything, since the loop
  // would then assert nothing.
  EXPECT_GT(passed, 100);  // the generator reaches records that pass
}

TEST(ReadBackChecks, WhyWithConflictMarkerLineIsRefused) {
  EXPECT_TRUE(check_why_reads_back("Plain.\n\n======== eight is fine").ok());
  for (std::string why : {"a\n<<<<<<< HEAD", "=======", "x\n>>>>>>> theirs\n", "|||||||"}) {
    auto r = check_why_reads_back(why);
    ASSERT_FALSE(r.ok()) << why;
    // The check reports InvalidVrelFile, while parsing the same text gives the conflict error.
    EXPECT_EQ(r.error().kind, vrel_core::error::Kind::InvalidVrelFile);
    // ...and the check is right: such a file does not read back.
    EXPECT_FALSE(VrelFile::parse(VrelFile{{whole("a.rs")}, why}.serialize()).ok()) << why;
  }
  // One defect per file: a bad second record after a good one, a marker in the why, then a why
  // ending in the lone byte 0xE9, which starts a UTF-8 sequence but does not finish it.
  EXPECT_FALSE(check_file_reads_back(VrelFile{{whole("a.rs"), whole("a//b")}, "ok"}).ok());
  EXPECT_FALSE(check_file_reads_back(VrelFile{{whole("a.rs")}, "=======\n"}).ok());
  EXPECT_FALSE(check_file_reads_back(VrelFile{{whole("a.rs")}, "caf\xe9"}).ok());
  EXPECT_TRUE(check_file_reads_back(VrelFile{{whole("a.rs"), range("b.rs", 2, 3)}, "ok"}).ok());
}

}  // namespace
