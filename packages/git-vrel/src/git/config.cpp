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

}  // namespace git
