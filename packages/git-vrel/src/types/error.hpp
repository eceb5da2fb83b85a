#pragma once
// The one error type of the program's library code. Each kind has fixed fields
// and one message; contexts added on the way up form the chain that the entry
// point prints as "error: " + causes joined by ": ".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vrel_core/result.hpp"

namespace types {

enum class ErrorKind : std::uint8_t {
  AnchorNotFound,
  VrelNotFound,
  VrelAlreadyExists,
  InvalidAnchor,
  Parse,
  ParseStaging,
  ConcurrentUpdate,
  ReservedName,
  InvalidName,
  ReservedWhyPrefix,
  Unreachable,
  RemoteNotFound,
  InvalidAnchorAddress,
  PathNotInTree,
  FilterFailed,
  FormatVersionMismatch,
  VrelNameCollidesWithExistingVrel,
  SidecarTampered,
  InvalidVrelFile,
  VrelConflict,
  Git,
  Io,
};

class Error {
 public:
  static Error anchor_not_found(std::string text);
  static Error vrel_not_found(std::string name);
  static Error vrel_already_exists(std::string name);
  static Error invalid_anchor(std::uint32_t start, std::uint32_t end);
  static Error parse(std::string text);
  static Error parse_staging(std::string line);
  static Error concurrent_update(std::string expected, std::string found);
  static Error reserved_name(std::string name);
  static Error invalid_name(std::string text);
  static Error reserved_why_prefix(std::string prefix);
  static Error unreachable(std::string anchor_sha);
  static Error remote_not_found(std::string remote);
  static Error invalid_anchor_address(std::string text);
  static Error path_not_in_tree(std::string path, std::string commit);
  static Error filter_failed(std::string filter);
  static Error format_version_mismatch(std::uint8_t expected, std::uint8_t got);
  static Error vrel_name_collides(std::string staged, std::string blocking);
  static Error sidecar_tampered(std::string vrel, std::uint32_t index);
  static Error invalid_vrel_file(std::string text);
  static Error vrel_conflict(std::string name);
  // "git: {text}"; text is usually "<operation>: <library description>".
  static Error git(std::string text);
  // An operating-system error: "<strerror> (os error N)".
  static Error io(int errnum);
  // An I/O error that carries its own message (shown exactly as given).
  static Error io_message(std::string message, int errnum = 0);

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // The kind's own message, without contexts.
  std::string message() const;
  // Contexts (outermost first) followed by the message.
  std::vector<std::string> causes() const;
  // The causes joined by ": ", as the entry point prints them after "error: ".
  std::string chain() const;
  // The debug form: kind name and fields.
  std::string debug() const;

  // Adds an outer context ("load index" + ": " + this).
  Error context(std::string outer) &&;
  Error context(std::string outer) const&;

  // Fields, by kind. `text()` is the first text field of any kind.
  const std::string& text() const { return a_; }
  const std::string& text2() const { return b_; }
  std::uint32_t number1() const { return n1_; }
  std::uint32_t number2() const { return n2_; }
  // errno of an Io error, 0 when it has none.
  int os_code() const { return kind_ == ErrorKind::Io ? static_cast<int>(n1_) : 0; }

 private:
  Error(ErrorKind kind, std::string a = {}, std::string b = {}, std::uint32_t n1 = 0,
        std::uint32_t n2 = 0)
      : kind_(kind), a_(std::move(a)), b_(std::move(b)), n1_(n1), n2_(n2) {}

  ErrorKind kind_;
  std::string a_, b_;
  std::uint32_t n1_ = 0, n2_ = 0;
  std::vector<std::string> contexts_;  // outermost first
};

std::string_view kind_name(ErrorKind kind);

}  // namespace types

// Result<T>: the program's fallible return type.
template <class T>
using Result = vrel_core::Result<T, types::Error>;
using vrel_core::Err;
using vrel_core::Unit;
