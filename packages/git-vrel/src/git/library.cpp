#include "git/library.hpp"

#include <git2.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<std::size_t> skipped_setups{0};

}  // namespace

// libgit2 as Debian builds it (TLS through mbedTLS) sets TLS up inside
// git_libgit2_init: it parses the system's whole CA bundle (about 4 ms),
// seeds mbedTLS's random generator from its HAVEGE source and lists its
// cipher suites: most of a short run's time in libgit2, and no run-time
// setting avoids any of it. git-vrel makes no network calls through libgit2,
// so the program links with `--wrap` for these functions (see
// CMakeLists.txt): libgit2's calls land here. TLS is never set up, and a TLS stream, were one
// ever asked for, fails with a message before any connection is opened.
// SSH is not linked at all (git/no_ssh2.cpp).
extern "C" {
int __wrap_git_mbedtls_stream_global_init();
int __wrap_git_mbedtls_stream_global_init() {
  skipped_setups.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int __wrap_git_mbedtls_stream_new(void**, const char*, const char*);
int __wrap_git_mbedtls_stream_new(void**, const char*, const char*) {
  git_error_set_str(GIT_ERROR_SSL, "git-vrel opens no TLS connections");
  return -1;
}

int __wrap_git_mbedtls_stream_wrap(void**, void*, const char*);
int __wrap_git_mbedtls_stream_wrap(void**, void*, const char*) {
  git_error_set_str(GIT_ERROR_SSL, "git-vrel opens no TLS connections");
  return -1;
}

int __wrap_git_mbedtls__set_cert_location(const char*, const char*);
int __wrap_git_mbedtls__set_cert_location(const char*, const char*) {
  git_error_set_str(GIT_ERROR_SSL, "git-vrel opens no TLS connections");
  return -1;
}
}

namespace git {

void ensure_library() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

void configure_object_reads(std::size_t cache_bytes) {
  ensure_library();
  git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(cache_bytes));
  // By default the cache keeps only trees under 4 KiB, so a directory of more
  // than about a hundred entries was inflated and parsed again for every path
  // looked up in it: on 80,000 files in 400 directories that was two thirds of
  // a full stale scan. Trees are what path lookups revisit; blobs stay out.
  git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, cache_bytes);
  // Git's own readers do not hash an object again on every read either: zlib's
  // checksum already catches a damaged stream, and `git fsck` is the check of
  // the object store.
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
}

std::size_t tls_setups_skipped() { return skipped_setups.load(std::memory_order_relaxed); }

}  // namespace git
