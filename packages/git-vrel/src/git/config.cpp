#include "git/config.hpp"

#include "git/text.hpp"

namespace git {

std::optional<std::string> config_string(const Repository& repo, const std::string& key) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo.raw()) != 0) return std::nullopt;
  ConfigPtr cfg(raw);
  Buf value;
  if (git_config_get_string_buf(&value, cfg.get(), key.c_str()) != 0) return std::nullopt;
  return utf8_lossy(std::string_view(value.data(), value.size()));
}

std::vector<std::pair<std::string, std::string>> config_entries_with_prefix(const Repository& repo,
                                                                            std::string_view prefix) {
  using IteratorPtr = Owned<git_config_iterator, git_config_iterator_free>;
  std::vector<std::pair<std::string, std::string>> out;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo.raw()) != 0) return out;
  ConfigPtr cfg(raw);
  // A plain walk filtered here: libgit2 1.5's pattern iterator leaks the match
  // data of every entry its expression does not match.
  git_config_iterator* raw_it = nullptr;
  if (git_config_iterator_new(&raw_it, cfg.get()) != 0) return out;
  IteratorPtr it(raw_it);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, it.get()) == 0) {
    if (!std::string_view(entry->name).starts_with(prefix)) continue;
    out.emplace_back(utf8_lossy(entry->name), entry->value ? utf8_lossy(entry->value) : std::string());
  }
  return out;
}

}  // namespace git
