/*
 * Reads the rename budget from the environment, where an unset or unusable value gives the default
 * instead of an error.
 */
#include "resolver/layers/rename_budget.hpp"

#include <cstdlib>
#include <limits>
#include <string_view>

namespace resolver::layers {

namespace {

constexpr std::size_t kDefaultBudget = 1000;

}  // namespace

std::size_t parse_rename_budget(const char* value) {
  if (!value) return kDefaultBudget;
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultBudget;
  std::size_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return kDefaultBudget;
    std::size_t d = static_cast<std::size_t>(ch - '0');
    // Checked before the multiplication so that a number too large for size_t gives the default
    // and does not wrap round to a small budget.
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return kDefaultBudget;
    n = n * 10 + d;
  }
  return n;
}

std::size_t rename_budget() { return parse_rename_budget(std::getenv("GIT_VREL_RENAME_BUDGET")); }

}  // namespace resolver::layers
