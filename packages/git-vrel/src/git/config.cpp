/*
 * Reads configuration through libgit2 snapshots, and turns the settings Git passes in the
 * environment into a read-only backend laid over the repository's files. Environment text goes
 * through parse_counted and parse_parameters to setting, which puts each name in canonical form;
 * make_level and new_backend then wrap the list for libgit2. The lookups take a new snapshot per
 * call, so they see the command-line settings only once add_command_line_level has run on the same
 * handle. Backends, iterators and handed-out entries share one immutable Level through shared
 * pointers.
 */
#include "git/config.hpp"

#include <git2/sys/config.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "git/error.hpp"
#include "git/text.hpp"

namespace git {

std::optional<bool> bool_word(std::string_view value) {
  std::string word;
  word.reserve(value.size());
  // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte can be.
  for (char c : value) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "true" || word == "yes" || word == "on") return true;
  if (word == "false" || word == "no" || word == "off") return false;
  long long n = 0;
  const char* end = word.data() + word.size();
  // from_chars skips no spaces, and ptr == end refuses trailing text, so " 1" and "1x" give none.
  // A number too large for long long sets ec and gives none as well, while "00" parses to 0 and is
  // false.
  if (auto [ptr, ec] = std::from_chars(word.data(), end, n); !word.empty() && ec == std::errc() && ptr == end)
    return n != 0;
  return std::nullopt;
}

std::optional<std::string> config_string(const Repository& repo, const std::string& key) {
  ConfigPtr cfg;
  if (make_into(cfg, git_repository_config_snapshot, repo.raw()) != 0) return std::nullopt;
  Buf value;
  if (git_config_get_string_buf(&value, cfg.get(), key.c_str()) != 0) return std::nullopt;
  return utf8_lossy(std::string_view(value.data(), value.size()));
}

std::optional<bool> config_bool(const Repository& repo, const std::string& key) {
  ConfigPtr cfg;
  if (make_into(cfg, git_repository_config_snapshot, repo.raw()) != 0) return std::nullopt;
  int value = 0;
  if (git_config_get_bool(&value, cfg.get(), key.c_str()) != 0) return std::nullopt;
  return value != 0;
}

std::vector<std::pair<std::string, std::string>> config_entries_with_prefix(const Repository& repo,
                                                                            std::string_view prefix) {
  using IteratorPtr = Owned<git_config_iterator, git_config_iterator_free>;
  std::vector<std::pair<std::string, std::string>> out;
  ConfigPtr cfg;
  if (make_into(cfg, git_repository_config_snapshot, repo.raw()) != 0) return out;
  // A plain walk filtered here: libgit2 1.5's pattern iterator leaks the match
  // data of every entry its expression does not match.
  IteratorPtr it;
  // The iterator is declared after cfg, so it is destroyed first, before the configuration it
  // walks.
  if (make_into(it, git_config_iterator_new, cfg.get()) != 0) return out;
  git_config_entry* entry = nullptr;
  // The end of the entries and a read error both stop the loop, so a failure midway returns what
  // was gathered up to then.
  while (git_config_next(&entry, it.get()) == 0) {
    // The comparison is case-sensitive, so the prefix must be in canonical form: "filter." finds
    // filter.RotX.process, "Filter." does not.
    if (!std::string_view(entry->name).starts_with(prefix)) continue;
    // The entry is only lent until the next step, hence the copies. Its value is null for a key
    // set without one.
    out.emplace_back(utf8_lossy(entry->name), entry->value ? utf8_lossy(entry->value) : std::string());
  }
  return out;
}

namespace {

types::Error unparsable(std::string reason) {
  return types::Error::io_message(std::move(reason)).context("unable to parse command-line config");
}

bool is_key_char(unsigned char c) { return std::isalnum(c) || c == '-'; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One single-quoted word of GIT_CONFIG_PARAMETERS starting at `pos`, as Git
// writes them: 'it'\''s' is "it's" (a quote or "!" may stand escaped between
// two quoted parts). Leaves `pos` just after the word; none when malformed.
std::optional<std::string> unquote_word(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '\'') return std::nullopt;
  std::string out;
  std::size_t i = pos;
  // Each pass advances first, so the first one steps over the opening quote. Running out of text
  // before a closing quote is malformed.
  while (true) {
    if (++i >= s.size()) return std::nullopt;
    if (s[i] != '\'') {
      out += s[i];
      continue;
    }
    // Out of the quotes: an escaped quote or "!" reopens them.
    if (i + 3 < s.size() && s[i + 1] == '\\' && (s[i + 2] == '\'' || s[i + 2] == '!') && s[i + 3] == '\'') {
      // In 'it'\''s' the quote after "it" is at offset 3: the character at 5 is kept and i moves
      // to the reopening quote at 6, so the next pass reads the "s" at 7.
      out += s[i + 2];
      i += 3;
      continue;
    }
    // Only a complete word moves pos; on failure the caller's position is unchanged.
    pos = i + 1;
    return out;
  }
}

Result<CommandLineSetting> setting(std::string_view key, std::optional<std::string> value) {
  if (key.empty()) return unparsable("empty config key");
  // An absent value stays distinct from an empty one: the first means true, the second is an empty
  // string.
  return CommandLineSetting{TRY(canonical_config_key(key)), std::move(value)};
}

// The old form of a word, 'name=value' (or 'name' alone): the name trimmed.
Result<CommandLineSetting> setting_from_word(std::string_view word) {
  std::optional<std::string> value;
  std::string_view key = word;
  // Only the first "=" splits, so "a.b=c=d" gives the value "c=d". The value keeps its spaces;
  // only the name is trimmed.
  if (auto eq = word.find('='); eq != std::string_view::npos) {
    key = word.substr(0, eq);
    value = std::string(word.substr(eq + 1));
  }
  while (!key.empty() && is_space(key.front())) key.remove_prefix(1);
  while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
  // Tested before setting does so that the message can quote the whole word, as for "=x".
  if (key.empty()) return unparsable(fmt::format("bogus config parameter: `{}`", word));
  return setting(key, std::move(value));
}

Result<void> parse_parameters(std::string_view s, CommandLineConfig& out) {
  auto bogus = [] { return unparsable("bogus format in GIT_CONFIG_PARAMETERS"); };
  std::size_t pos = 0;
  // Spaces are skipped only after a word, so text that starts with a space is refused, while empty
  // text gives no settings. On an error, out may already hold earlier settings.
  while (pos < s.size()) {
    auto key = unquote_word(s, pos);
    if (!key) return bogus();
    // The character after the first quoted word decides the form: a space or the end means the old
    // one, "=" the new one.
    if (pos >= s.size() || is_space(s[pos])) {
      out.push_back(TRY(setting_from_word(*key)));  // 'name=value'
    } else if (s[pos] == '=') {
      ++pos;  // 'name'='value', or 'name'= for a name alone
      std::optional<std::string> value;
      if (pos < s.size() && s[pos] == '\'') {
        value = unquote_word(s, pos);
        // A value must end at a space or at the end of the text, so 'a.b'='c'd is refused.
        if (!value || (pos < s.size() && !is_space(s[pos]))) return bogus();
      } else if (pos < s.size() && !is_space(s[pos])) {
        return bogus();
      }
      out.push_back(TRY(setting(*key, std::move(value))));
    } else {
      return bogus();
    }
    while (pos < s.size() && is_space(s[pos])) ++pos;
  }
  return {};
}

Result<void> parse_counted(const char* count_text, const std::function<const char*(const std::string&)>& env,
                           CommandLineConfig& out) {
  char* end = nullptr;
  // Empty text counts as 0. "-1" wraps round to a huge number and an overflowing count becomes
  // ULONG_MAX, so the INT_MAX test below refuses both.
  unsigned long count = std::strtoul(count_text, &end, 10);
  if (*end != '\0') return unparsable("bogus count in GIT_CONFIG_COUNT");
  if (count > INT_MAX) return unparsable("too many entries in GIT_CONFIG_COUNT");
  for (unsigned long i = 0; i < count; ++i) {
    std::string key_var = fmt::format("GIT_CONFIG_KEY_{}", i), value_var = fmt::format("GIT_CONFIG_VALUE_{}", i);
    // This pointer is still read after the value has been looked up, so env must keep earlier
    // results valid.
    const char* key = env(key_var);
    if (!key) return unparsable("missing config key " + key_var);
    const char* value = env(value_var);
    if (!value) return unparsable("missing config value " + value_var);
    out.push_back(TRY(setting(key, std::string(value))));
  }
  return {};
}

// The command-line level of one configuration: libgit2 asks it first. Its
// settings are shared with every snapshot taken of it and every entry handed
// out, so none outlives them.
struct Level {
  // Must not change once entries is filled, as the entries hold raw pointers to these strings.
  CommandLineConfig settings;
  std::vector<git_config_entry> entries;  // one per setting, pointing into it
};
using LevelPtr = std::shared_ptr<const Level>;

std::shared_ptr<Level> make_level(const CommandLineConfig& settings) {
  auto level = std::make_shared<Level>();
  // Copied before any pointer is taken, so that the entries point into the level's own strings and
  // not the caller's.
  level->settings = settings;
  for (const auto& s : level->settings) {
    git_config_entry e{};
    e.name = s.name.c_str();
    // Null is how libgit2 marks a name given alone, which its boolean reader takes as true.
    e.value = s.value ? s.value->c_str() : nullptr;
    e.level = GIT_CONFIG_LEVEL_APP;
    level->entries.push_back(e);
  }
  return level;
}

struct Backend {
  git_config_backend parent;  // first: libgit2 hands back its address
  // Holding the shared pointer by address keeps the struct standard-layout, which the casts from
  // its first member rely on.
  LevelPtr* level;            // owned
};
struct Iterator {
  git_config_iterator parent;  // first, as for the backend
  LevelPtr* level;             // owned
  std::size_t next = 0;
};
// An entry handed to a caller, who frees it.
struct HandedEntry {
  git_config_entry entry;
  // Keeps the name and value strings alive even if the backend is freed before the entry.
  LevelPtr level;
};

const Level& level_of(git_config_backend* b) { return **reinterpret_cast<Backend*>(b)->level; }

int refuse_write() {
  git_error_set_str(GIT_ERROR_CONFIG, "command-line configuration cannot be written");
  return -1;
}

git_config_backend* new_backend(const LevelPtr& level);

int backend_get(git_config_backend* b, const char* key, git_config_entry** out) {
  const Level& level = level_of(b);
  // Walks backwards so that the last of several settings with one name wins.
  for (std::size_t i = level.entries.size(); i-- > 0;) {
    // An exact comparison is enough because stored names are canonical and libgit2 normalises the
    // key before it asks.
    if (level.settings[i].name != key) continue;
    auto* handed = new HandedEntry{level.entries[i], *reinterpret_cast<Backend*>(b)->level};
    // The free callback gets only the inner entry; payload leads it back to the whole object.
    handed->entry.payload = handed;
    handed->entry.free = [](git_config_entry* e) { delete static_cast<HandedEntry*>(e->payload); };
    *out = &handed->entry;
    return 0;
  }
  // This code lets libgit2 go on to the next lower level; another error would end the lookup.
  return GIT_ENOTFOUND;
}

int backend_iterator(git_config_iterator** out, git_config_backend* b) {
  auto* it = new Iterator{};
  it->parent.backend = b;
  it->level = new LevelPtr(*reinterpret_cast<Backend*>(b)->level);
  it->parent.next = [](git_config_entry** entry, git_config_iterator* raw) {
    auto* self = reinterpret_cast<Iterator*>(raw);
    // libgit2 wants a non-const entry, hence the cast. The entry still belongs to the level, so
    // the caller must neither change nor free it.
    auto& entries = const_cast<Level&>(**self->level).entries;
    if (self->next >= entries.size()) return static_cast<int>(GIT_ITEROVER);
    *entry = &entries[self->next++];
    return 0;
  };
  it->parent.free = [](git_config_iterator* raw) {
    auto* self = reinterpret_cast<Iterator*>(raw);
    delete self->level;
    delete self;
  };
  *out = &it->parent;
  return 0;
}

git_config_backend* new_backend(const LevelPtr& level) {
  auto* b = new Backend{};
  git_config_init_backend(&b->parent, GIT_CONFIG_BACKEND_VERSION);
  b->level = new LevelPtr(level);
  b->parent.readonly = 1;  // writes go to the repository's own file
  b->parent.open = [](git_config_backend*, git_config_level_t, const git_repository*) { return 0; };
  b->parent.get = backend_get;
  b->parent.set = [](git_config_backend*, const char*, const char*) { return refuse_write(); };
  b->parent.set_multivar = [](git_config_backend*, const char*, const char*, const char*) { return refuse_write(); };
  b->parent.del = [](git_config_backend*, const char*) { return refuse_write(); };
  b->parent.del_multivar = [](git_config_backend*, const char*, const char*) { return refuse_write(); };
  b->parent.iterator = backend_iterator;
  // The Level is const, so a snapshot needs only another share of it, not a copy.
  b->parent.snapshot = [](git_config_backend** out, git_config_backend* self) {
    *out = new_backend(*reinterpret_cast<Backend*>(self)->level);
    return 0;
  };
  b->parent.lock = [](git_config_backend*) { return refuse_write(); };
  b->parent.unlock = [](git_config_backend*, int) { return 0; };
  // Drops this backend's share; the Level itself goes with its last holder.
  b->parent.free = [](git_config_backend* raw) {
    auto* self = reinterpret_cast<Backend*>(raw);
    delete self->level;
    delete self;
  };
  return &b->parent;
}

}  // namespace

Result<std::string> canonical_config_key(std::string_view key) {
  std::size_t last_dot = key.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0)
    return unparsable(fmt::format("key does not contain a section: `{}`", key));
  if (last_dot + 1 == key.size()) return unparsable(fmt::format("key does not contain variable name: `{}`", key));
  std::size_t first_dot = key.find('.');
  std::string out(key);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    // In "Filter.RotX.Process" the dots are at 6 and 11, so RotX is kept and the rest lowered.
    // With a single dot both positions are equal and only the dot is skipped.
    if (i >= first_dot && i <= last_dot) {  // the subsection, dots included, stays as written
      if (c == '\n') return unparsable(fmt::format("invalid key (newline): `{}`", key));
      continue;
    }
    // Only the variable name must start with a letter: "a.1b" is refused, "1a.b" is not.
    if (!is_key_char(c) || (i == last_dot + 1 && !std::isalpha(c)))
      return unparsable(fmt::format("invalid key: `{}`", key));
    out[i] = static_cast<char>(std::tolower(c));
  }
  return out;
}

Result<CommandLineConfig> parse_command_line_config(const std::function<const char*(const std::string&)>& env) {
  CommandLineConfig out;
  // The counted pairs must be parsed first, since later settings win in backend_get.
  if (const char* count = env("GIT_CONFIG_COUNT")) TRY(parse_counted(count, env, out));
  if (const char* parameters = env("GIT_CONFIG_PARAMETERS")) TRY(parse_parameters(parameters, out));
  return out;
}

const Result<CommandLineConfig>& command_line_config() {
  // Initialised once, even with several threads; a parse error is kept too, and later changes to
  // the environment are not seen.
  static const Result<CommandLineConfig> parsed =
      parse_command_line_config([](const std::string& name) { return std::getenv(name.c_str()); });
  return parsed;
}

Result<void> add_command_line_level(git_repository* repo, const CommandLineConfig& settings) {
  if (settings.empty()) return {};
  ConfigPtr cfg;
  // This is the repository's live configuration, not a snapshot, so the added level stays after
  // cfg drops its reference.
  if (make_into(cfg, git_repository_config, repo) != 0) return library_error("load config");
  git_config_backend* backend = new_backend(make_level(settings));
  // The final 0 forbids replacing a level already present, so a second call with settings on the
  // same handle returns an error.
  if (git_config_add_backend(cfg.get(), backend, GIT_CONFIG_LEVEL_APP, repo, 0) != 0) {
    // After a failure the backend is still ours to free; after success libgit2 owns it.
    backend->free(backend);
    return library_error("add command-line config");
  }
  return {};
}

}  // namespace git
