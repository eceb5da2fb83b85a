#pragma once
// Globs over repository-relative paths: "*", "?" and classes never match "/",
// "**" as a whole component matches any number of directories, a backslash
// escapes, {a,b} gives alternatives (an empty one matches nothing), and
// matching is case-sensitive and byte-wise.

#include <memory>
#include <string>
#include <string_view>

#include "types/error.hpp"

namespace re2 {
class RE2;
}

namespace vrel {

class Glob {
 public:
  // Parse "invalid glob `{}`: {}" when the glob does not compile.
  static Result<Glob> compile(std::string_view glob);
  bool matches(std::string_view path) const;

  Glob(Glob&&) noexcept;
  Glob& operator=(Glob&&) noexcept;
  ~Glob();

 private:
  explicit Glob(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

// The regular expression a glob stands for, or the reason it is invalid.
Result<std::string> glob_to_regex(std::string_view glob);

}  // namespace vrel
