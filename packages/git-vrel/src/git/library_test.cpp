#include "git/library.hpp"

#include <gtest/gtest.h>

namespace git {
namespace {

// Start-up stays short only while libgit2 loads its CA bundle through the
// function the program replaces; a libgit2 built another way fails here
// instead of slowing every run unnoticed.
TEST(Library, StartingLibgit2LoadsNoCertificates) {
  ensure_library();
  EXPECT_EQ(certificate_loads_skipped(), 1u)
      << "libgit2 no longer loads CA certificates through mbedtls_x509_crt_parse_file when it starts: "
         "revisit the start-up note in git/library.cpp and measure start-up again";
  ensure_library();
  EXPECT_EQ(certificate_loads_skipped(), 1u);
}

}  // namespace
}  // namespace git
