/*
 * Builds errors through one named factory per kind and turns them into text. A factory stores its
 * arguments in two shared text slots and two shared number slots, and message() reads them back
 * according to the kind, so a factory and its switch case must agree on which slot holds what.
 * Contexts are kept apart from those slots: context() puts each new one in front, and causes() and
 * chain() place the kind's own message after them.
 */
#include "types/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace types {

Error Error::anchor_not_found(std::string t) { return {ErrorKind::AnchorNotFound, std::move(t)}; }
Error Error::vrel_not_found(std::string n) { return {ErrorKind::VrelNotFound, std::move(n)}; }
Error Error::vrel_already_exists(std::string n) { return {ErrorKind::VrelAlreadyExists, std::move(n)}; }
// The empty braces skip both text slots so that the bounds land in n1_ and n2_. They are not
// checked for order: 3 and 1 give "start=3 end=1".
Error Error::invalid_anchor(std::uint32_t s, std::uint32_t e) { return {ErrorKind::InvalidAnchor, {}, {}, s, e}; }
Error Error::parse(std::string t) { return {ErrorKind::Parse, std::move(t)}; }
Error Error::parse_staging(std::string l) { return {ErrorKind::ParseStaging, std::move(l)}; }
Error Error::concurrent_update(std::string e, std::string f) {
  return {ErrorKind::ConcurrentUpdate, std::move(e), std::move(f)};
}
Error Error::reserved_name(std::string n) { return {ErrorKind::ReservedName, std::move(n)}; }
Error Error::invalid_name(std::string t) { return {ErrorKind::InvalidName, std::move(t)}; }
Error Error::reserved_why_prefix(std::string p) { return {ErrorKind::ReservedWhyPrefix, std::move(p)}; }
Error Error::unreachable(std::string sha) { return {ErrorKind::Unreachable, std::move(sha)}; }
Error Error::remote_not_found(std::string r) { return {ErrorKind::RemoteNotFound, std::move(r)}; }
Error Error::invalid_anchor_address(std::string t) { return {ErrorKind::InvalidAnchorAddress, std::move(t)}; }
Error Error::path_not_in_tree(std::string p, std::string c) {
  return {ErrorKind::PathNotInTree, std::move(p), std::move(c)};
}
Error Error::filter_failed(std::string f) { return {ErrorKind::FilterFailed, std::move(f)}; }
Error Error::format_version_mismatch(std::uint8_t e, std::uint8_t g) {
  return {ErrorKind::FormatVersionMismatch, {}, {}, e, g};
}
Error Error::vrel_name_collides(std::string s, std::string b) {
  return {ErrorKind::VrelNameCollidesWithExistingVrel, std::move(s), std::move(b)};
}
// The slot index goes into n1_, leaving b_ empty.
Error Error::sidecar_tampered(std::string v, std::uint32_t i) {
  return {ErrorKind::SidecarTampered, std::move(v), {}, i};
}
Error Error::invalid_vrel_file(std::string t) { return {ErrorKind::InvalidVrelFile, std::move(t)}; }
Error Error::vrel_conflict(std::string n) { return {ErrorKind::VrelConflict, std::move(n)}; }
Error Error::git(std::string t) { return {ErrorKind::Git, std::move(t)}; }

// The text is composed here, once, so message() can return it unchanged. The number is also kept
// in n1_, where os_code() finds it.
Error Error::io(int errnum) {
  char buf[256];
  // This form of strerror_r returns the text's address, which need not be buf, so the returned
  // pointer is the one to print.
  const char* s = strerror_r(errnum, buf, sizeof buf);
  return {ErrorKind::Io, fmt::format("{} (os error {})", s, errnum), {},
          static_cast<std::uint32_t>(errnum)};
}

// The number is not added to the text. It is only available through os_code(), where 0 stands for
// no errno.
Error Error::io_message(std::string message, int errnum) {
  return {ErrorKind::Io, std::move(message), {}, static_cast<std::uint32_t>(errnum)};
}

// Contexts are left out here. With no default label, compilers that check enum switches can warn
// when a new kind has no case.
std::string Error::message() const {
  switch (kind_) {
    case ErrorKind::AnchorNotFound: return fmt::format("anchor not found: {}", a_);
    case ErrorKind::VrelNotFound: return fmt::format("vrel not found: {}", a_);
    case ErrorKind::VrelAlreadyExists: return fmt::format("vrel already exists: {}", a_);
    case ErrorKind::InvalidAnchor: return fmt::format("invalid anchor: start={} end={}", n1_, n2_);
    case ErrorKind::Parse: return fmt::format("parse error: {}", a_);
    case ErrorKind::ParseStaging: return fmt::format("parse staging line: {}", a_);
    case ErrorKind::ConcurrentUpdate:
      return fmt::format("concurrent update: expected {}, found {}", a_, b_);
    case ErrorKind::ReservedName: return fmt::format("reserved vrel name: {}", a_);
    case ErrorKind::InvalidName: return fmt::format("invalid name: {}", a_);
    case ErrorKind::ReservedWhyPrefix:
      return fmt::format("why may not begin with reserved prefix `{}`: choose a different message", a_);
    case ErrorKind::Unreachable: return fmt::format("anchor commit unreachable: {}", a_);
    case ErrorKind::RemoteNotFound: return fmt::format("remote not found: {}", a_);
    case ErrorKind::InvalidAnchorAddress: return fmt::format("invalid anchor address: {}", a_);
    case ErrorKind::PathNotInTree: return fmt::format("path not in tree: {} at {}", a_, b_);
    case ErrorKind::FilterFailed: return fmt::format("filter not implemented: {}", a_);
    // The version that was found is used twice: expected 1 and got 2 ends with advice to find a
    // release that supports format version 2.
    case ErrorKind::FormatVersionMismatch:
      return fmt::format(
          // `delete` takes one name: there is no `delete --all` to point at.
          "format version mismatch: expected {}, got {}. Run `git vrel delete <name>` for each vrel, "
          "then `git add .vrel && git commit`, to regenerate all vrels from current anchors. Or downgrade "
          "git-vrel to a version that supports format version {}.",
          n1_, n2_, n2_);
    // a_ is the staged name and b_ the blocking one. For "a/b" against "a" the advice is to move a
    // to a/index, which turns a into a directory that can also hold b.
    case ErrorKind::VrelNameCollidesWithExistingVrel:
      return fmt::format(
          "vrel name `{}` collides with existing vrel `{}`: a vrel file path cannot be both a "
          "file and a directory. Rename one of them — e.g. `git vrel move {} {}/index` — and "
          "retry.",
          a_, b_, b_, b_);
    case ErrorKind::SidecarTampered: return fmt::format("sidecar tampered for vrel `{}` slot {}", a_, n1_);
    case ErrorKind::InvalidVrelFile: return fmt::format("invalid vrel file: {}", a_);
    case ErrorKind::VrelConflict:
      return fmt::format("vrel `{}` is in a Git conflict state (unresolved merge)", a_);
    case ErrorKind::Git: return fmt::format("git: {}", a_);
    // Returned without a prefix, unlike the Git kind, since the stored text is already complete.
    case ErrorKind::Io: return a_;
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

// The list is never empty: without contexts it holds just the message, and two contexts give three
// entries.
std::vector<std::string> Error::causes() const {
  std::vector<std::string> out = contexts_;
  out.push_back(message());
  return out;
}

std::string Error::chain() const {
  std::string out;
  // Each context brings its own separator, so the message can follow directly and an error without
  // contexts gets no stray ": ".
  for (const auto& c : contexts_) {
    out += c;
    out += ": ";
  }
  out += message();
  return out;
}

// Shows the raw slots whatever the kind, so unused ones appear as "" or 0. Contexts are not
// included. Doubled braces print as single ones.
std::string Error::debug() const {
  return fmt::format("{} {{ a: \"{}\", b: \"{}\", n1: {}, n2: {} }}", kind_name(kind_), a_, b_, n1_, n2_);
}

Error Error::context(std::string outer) && {
  // Inserting at the front keeps the outermost context first: adding "read x" and then "load
  // vrels" reads "load vrels: read x: ...".
  contexts_.insert(contexts_.begin(), std::move(outer));
  return std::move(*this);
}

// Leaves the original untouched and returns an extended copy.
Error Error::context(std::string outer) const& {
  Error copy = *this;
  // The std::move selects the rvalue overload. Without it the copy, being an lvalue, would bind to
  // this same overload and recurse without end.
  return std::move(copy).context(std::move(outer));
}

std::string_view kind_name(ErrorKind kind) {
  // Indexed by the enumerator's value, so the order must match ErrorKind exactly. A kind added in
  // the middle of the enum needs its name at the same position here, or later kinds get the wrong
  // name.
  static constexpr std::string_view names[] = {
      "AnchorNotFound", "VrelNotFound", "VrelAlreadyExists", "InvalidAnchor", "Parse",
      "ParseStaging", "ConcurrentUpdate", "ReservedName", "InvalidName", "ReservedWhyPrefix",
      "Unreachable", "RemoteNotFound", "InvalidAnchorAddress", "PathNotInTree", "FilterFailed",
      "FormatVersionMismatch", "VrelNameCollidesWithExistingVrel", "SidecarTampered",
      "InvalidVrelFile", "VrelConflict", "Git", "Io"};
  // The value must be a real enumerator, as the index is not checked. The view refers to a string
  // literal and stays valid for the whole run.
  return names[static_cast<int>(kind)];
}

}  // namespace types
