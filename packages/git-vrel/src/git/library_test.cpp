#include "git/library.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <string>

namespace git {
namespace {

// Start-up stays short only while libgit2 sets up TLS through the function
// the program replaces; a libgit2 built another way fails here instead of
// slowing every run unnoticed.
TEST(Library, StartingLibgit2SetsUpNoTls) {
  ensure_library();
  EXPECT_EQ(tls_setups_skipped(), 1u)
      << "libgit2 no longer sets up TLS through git_mbedtls_stream_global_init when it starts: "
         "revisit the start-up note in git/library.cpp and measure start-up again";
  ensure_library();
  EXPECT_EQ(tls_setups_skipped(), 1u);
}

// With TLS never set up, an https remote fails with a message before any
// connection is made, rather than reaching mbedTLS unconfigured.
TEST(Library, AnHttpsRemoteFailsBeforeConnecting) {
  ensure_library();
  git_remote* remote = nullptr;
  ASSERT_EQ(git_remote_create_detached(&remote, "https://127.0.0.1:9/none.git"), 0);
  const int rc = git_remote_connect(remote, GIT_DIRECTION_FETCH, nullptr, nullptr, nullptr);
  const git_error* e = git_error_last();
  const std::string message = e && e->message ? e->message : "";
  git_remote_free(remote);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(message, "git-vrel opens no TLS connections");
}

}  // namespace
}  // namespace git
