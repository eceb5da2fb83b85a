/*
 * Checks the boolean words, the parsing of Git's environment variables, and the command-line level
 * on a real repository. The parser tests take their variables from a map instead of the process
 * environment, and compare whole setting lists or whole error chains. The last test writes file
 * values with Git, adds settings over them through a handle, and reads the result both through
 * this library's functions and through libgit2 directly.
 */
#include "git/config.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

using git::CommandLineConfig;
using git::CommandLineSetting;

// The map is taken by value and lives until parsing ends, so the pointers handed to the parser
// stay valid throughout.
Result<CommandLineConfig> parse(std::map<std::string, std::string> env) {
  return git::parse_command_line_config([&](const std::string& name) -> const char* {
    auto it = env.find(name);
    // A variable missing from the map gives null, which the parser treats as unset, unlike one set
    // to empty text.
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// Git's boolean words, as the environment switches and core.autocrlf are read.
TEST(BoolWord, ReadsGitsWordsAndIntegers) {
  // The edge cases are a negative number, which is true as it is not zero, a leading space,
  // trailing text, and a twenty-digit number that overflows long long.
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"true", true},   {"Yes", true},   {"ON", true},       {"1", true},        {"-3", true},
      {"false", false}, {"No", false},   {"off", false},     {"0", false},       {"00", false},
      {"", std::nullopt}, {"input", std::nullopt}, {"1x", std::nullopt}, {" 1", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [word, want] : cases) EXPECT_EQ(git::bool_word(word), want) << '"' << word << '"';
}

TEST(CommandLineConfig, ReadsGitsForms) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    CommandLineConfig want;
  };
  // In the new form, 'foo.bar'= has no value but 'e.f'='' has an empty one. After the escaped "!"
  // the quotes reopen and close at once, adding nothing. The old form also shows a tab and a
  // double space between words.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      // What `git -c core.autocrlf=true -c foo.bar -c 'x.y=a b'"'"'c!' -c e.f=` writes.
      {"new form",
       {{"GIT_CONFIG_PARAMETERS", R"('core.autocrlf'='true' 'foo.bar'= 'x.y'='a b'\''c'\!'' 'e.f'='')"}},
       {{"core.autocrlf", "true"}, {"foo.bar", std::nullopt}, {"x.y", "a b'c!"}, {"e.f", ""}}},
      {"old form, trimmed names", {{"GIT_CONFIG_PARAMETERS", "'core.autocrlf=true'  ' a.b '\t'c.d='"}},
       {{"core.autocrlf", "true"}, {"a.b", std::nullopt}, {"c.d", ""}}},
      {"section and name lower-cased, subsection kept",
       {{"GIT_CONFIG_PARAMETERS", "'Filter.RotX.Process'='cmd'"}}, {{"filter.RotX.process", "cmd"}}},
      {"counted pairs come first",
       {{"GIT_CONFIG_COUNT", "2"}, {"GIT_CONFIG_KEY_0", "a.b"}, {"GIT_CONFIG_VALUE_0", "1"},
        {"GIT_CONFIG_KEY_1", "A.B"}, {"GIT_CONFIG_VALUE_1", "2"}, {"GIT_CONFIG_PARAMETERS", "'a.b'='3'"}},
       {{"a.b", "1"}, {"a.b", "2"}, {"a.b", "3"}}},
  };
  for (const auto& c : cases) {
    auto got = parse(c.env);
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().chain();
    // Compares order and duplicates too, so the three a.b settings must all survive, with the
    // GIT_CONFIG_PARAMETERS one last.
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(CommandLineConfig, MalformedSettingsAreRefusedWithGitsReason) {
  // '=x' and ''='x' both lack a name but give different reasons: the first fails in
  // setting_from_word, which quotes the word, the second in setting.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{{"GIT_CONFIG_PARAMETERS", "'a.b"}}, "bogus format in GIT_CONFIG_PARAMETERS"},
      {{{"GIT_CONFIG_PARAMETERS", "a.b=c"}}, "bogus format in GIT_CONFIG_PARAMETERS"},
      {{{"GIT_CONFIG_PARAMETERS", "'a.b'x"}}, "bogus format in GIT_CONFIG_PARAMETERS"},
      {{{"GIT_CONFIG_PARAMETERS", "'a.b'='c'd"}}, "bogus format in GIT_CONFIG_PARAMETERS"},
      {{{"GIT_CONFIG_PARAMETERS", "'=x'"}}, "bogus config parameter: `=x`"},
      {{{"GIT_CONFIG_PARAMETERS", "''='x'"}}, "empty config key"},
      {{{"GIT_CONFIG_PARAMETERS", "'nodot'"}}, "key does not contain a section: `nodot`"},
      {{{"GIT_CONFIG_PARAMETERS", "'a.'"}}, "key does not contain variable name: `a.`"},
      {{{"GIT_CONFIG_PARAMETERS", "'a.1b'"}}, "invalid key: `a.1b`"},
      {{{"GIT_CONFIG_PARAMETERS", "'a_b.c'"}}, "invalid key: `a_b.c`"},
      {{{"GIT_CONFIG_PARAMETERS", "'a.x\ny.c'"}}, "invalid key (newline): `a.x\ny.c`"},
      {{{"GIT_CONFIG_COUNT", "1x"}}, "bogus count in GIT_CONFIG_COUNT"},
      {{{"GIT_CONFIG_COUNT", "1"}}, "missing config key GIT_CONFIG_KEY_0"},
      {{{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "a.b"}}, "missing config value GIT_CONFIG_VALUE_0"},
  };
  for (const auto& [env, reason] : cases) {
    auto got = parse(env);
    ASSERT_FALSE(got.ok()) << reason;
    EXPECT_EQ(got.error().chain(), "unable to parse command-line config: " + reason);
  }
}

TEST(CommandLineConfig, ALevelAboveEveryFile) {
  testsupport::ScratchRepo scratch;
  scratch.git({"config", "git-vrel.dir", "from-file"});
  // The file says false so that the true read further down can only come from the added level.
  scratch.git({"config", "core.autocrlf", "false"});
  auto repo = testsupport::open_handle(scratch);
  // The same name is given twice to show that the later value wins, and core.autocrlf is given
  // without a value.
  ASSERT_TRUE(git::add_command_line_level(repo.raw(), {{"git-vrel.dir", "first"}, {"git-vrel.dir", "given"},
                                                       {"core.autocrlf", std::nullopt}})
                  .ok());
  EXPECT_EQ(git::config_string(repo, "git-vrel.dir"), "given");
  // The backend compares names exactly, so this passes only because libgit2 lower-cases the key
  // before asking it.
  EXPECT_EQ(git::config_string(repo, "GIT-VREL.DIR"), "given");
  EXPECT_EQ(git::config_string(repo, "git-vrel.absent"), std::nullopt);
  // Libgit2's own readers ask it too: a name alone is true.
  git_config* raw = nullptr;
  // A snapshot taken after the level was added must carry it, through the backend's snapshot
  // callback.
  ASSERT_EQ(git_repository_config_snapshot(&raw, repo.raw()), 0);
  git::ConfigPtr cfg(raw);
  int autocrlf = 0;
  ASSERT_EQ(git_config_get_bool(&autocrlf, cfg.get(), "core.autocrlf"), 0);
  EXPECT_EQ(autocrlf, 1);
  std::vector<std::string> all;
  // The null pattern matches every value. The walk goes from the lowest level to the highest, so
  // the file's value comes first and the two settings follow in the order given.
  git_config_get_multivar_foreach(
      cfg.get(), "git-vrel.dir", nullptr,
      [](const git_config_entry* e, void* out) {
        // Copied into a string, as the entry is only lent for the length of the callback.
        static_cast<std::vector<std::string>*>(out)->push_back(e->value);
        return 0;
      },
      &all);
  EXPECT_EQ(all, (std::vector<std::string>{"from-file", "first", "given"}));
  // Settings written through the handle still go to the repository's file.
  git_config* live = nullptr;
  ASSERT_EQ(git_repository_config(&live, repo.raw()), 0);
  git::ConfigPtr live_cfg(live);
  // The command-line level ranks highest but is read-only, so libgit2 passes over it and writes to
  // the file.
  EXPECT_EQ(git_config_set_string(live_cfg.get(), "git-vrel.other", "x"), 0);
  // Read back by a separate Git process, which has no access to the handle's added level, so the
  // value must be on disk.
  EXPECT_EQ(scratch.git({"config", "git-vrel.other"}), "x\n");
}

}  // namespace
