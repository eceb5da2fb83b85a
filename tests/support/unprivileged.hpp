#pragma once
// Tests of what permission bits deny. Root reads and writes through them, so
// where the tests run as root (as CI does) such a test acts as an ordinary
// user instead: one that owns the scratch files, as their maker would.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scratch.hpp"

namespace testsupport {

// Where this process is root: the unprivileged user `nobody` (65534 where
// there is no such entry), after giving it `tree` and everything in it. The
// directories above `tree` must let anyone through. Elsewhere nullopt: the
// test runs as itself, already unprivileged.
std::optional<Identity> unprivileged_owner_of(const std::filesystem::path& tree);

// What `body` returns, run as `user` in a child process (its gtest checks
// would not reach this one: the body reports in its text); with no user, run
// here. A child that does not end normally gives "child failed: ...".
std::string as_user(const std::optional<Identity>& user, const std::function<std::string()>& body);

}  // namespace testsupport
