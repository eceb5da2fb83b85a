#include "git/library.hpp"

#include <git2.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<std::size_t> skipped_loads{0};

}  // namespace

// libgit2 as Debian builds it (TLS through mbedTLS) parses the system's whole
// CA bundle inside git_libgit2_init, about 4 ms, a third of a short run, and
// no run-time setting avoids it. git-vrel makes no network calls through
// libgit2, so the program links with `--wrap=mbedtls_x509_crt_parse_file`:
// libgit2's call of that function lands here and loads nothing. Were libgit2
// ever to open a TLS connection, it would trust no certificate and fail,
// never connect unchecked. library_test checks that libgit2 still loads its
// certificates this way.
extern "C" {
struct mbedtls_x509_crt;
int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path);
int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt*, const char*) {
  skipped_loads.fetch_add(1, std::memory_order_relaxed);
  return 0;  // success with no certificate: the chain stays empty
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

std::size_t certificate_loads_skipped() { return skipped_loads.load(std::memory_order_relaxed); }

}  // namespace git
