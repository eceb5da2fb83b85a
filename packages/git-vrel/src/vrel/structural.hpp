#pragma once
// Structural operations on vrel files in the work tree: delete one, rename one
// (nested names included), and keep the root directory with its attributes
// file. Nothing is staged or committed here.

#include <string>
#include <string_view>

#include "git/repository.hpp"

namespace vrel::structural {

inline constexpr std::string_view kRootAttributes = "* text eol=lf\n";

// Delete and rename hold the vrel lock of every name they touch (taken in
// byte order of the names), so that an add that reported success is never
// lost to them and a deleted vrel is never written back. An interrupted
// rename of a name they touch is settled first.
Result<void> delete_vrel_in(const git::Repository& repo, std::string_view name, std::string_view root);
// The new file is in place before the old one goes; a failure leaves the old
// file as it was.
Result<void> rename_vrel_in(const git::Repository& repo, std::string_view old_name, std::string_view new_name,
                            std::string_view root);
// Creates the root (refusing symbolic links on the way) and makes its
// `.gitattributes` exactly "* text eol=lf\n", leaving an exact one untouched.
Result<void> ensure_vrel_dir(const std::string& work_dir, std::string_view root);
// work tree / root / name.
Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name);

}  // namespace vrel::structural
