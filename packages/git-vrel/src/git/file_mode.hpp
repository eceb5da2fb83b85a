#pragma once
// The kinds of entry Git records in trees and in the index, told by the type
// bits of the mode: directories, regular files (with or without the
// executable bit), symbolic links and gitlinks (submodule commits).

#include <cstdint>

namespace git::file_mode {

inline constexpr std::uint32_t TYPE_BITS = 0170000;
inline constexpr std::uint32_t TREE = 0040000;
inline constexpr std::uint32_t REGULAR = 0100000;
inline constexpr std::uint32_t LINK = 0120000;
inline constexpr std::uint32_t GITLINK = 0160000;
// The two modes Git writes for a regular file.
inline constexpr std::uint32_t FILE = 0100644;
inline constexpr std::uint32_t EXECUTABLE = 0100755;

constexpr std::uint32_t type_of(std::uint32_t mode) { return mode & TYPE_BITS; }
constexpr bool is_tree(std::uint32_t mode) { return type_of(mode) == TREE; }
constexpr bool is_regular(std::uint32_t mode) { return type_of(mode) == REGULAR; }
constexpr bool is_gitlink(std::uint32_t mode) { return type_of(mode) == GITLINK; }
// Exactly one of the modes Git writes for a file's content: a regular file
// or a symbolic link, whose blob holds the target.
constexpr bool is_file_blob(std::uint32_t mode) { return mode == FILE || mode == EXECUTABLE; }
constexpr bool is_blob(std::uint32_t mode) { return is_file_blob(mode) || mode == LINK; }

}  // namespace git::file_mode
