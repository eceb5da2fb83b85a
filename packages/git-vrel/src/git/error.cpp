/*
 * Reads libgit2's last-error record, falling back to a fixed text, and puts the operation before
 * it.
 */
#include "git/error.hpp"

#include <git2.h>

namespace git {

std::string last_error_text() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

types::Error library_error(const std::string& operation) {
  return types::Error::git(operation + ": " + last_error_text());
}

}  // namespace git
