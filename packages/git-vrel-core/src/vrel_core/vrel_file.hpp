#pragma once
// The vrel file: anchor lines, a blank line, then the why text. Pure
// functions over strings: the reader, the writer, the anchor address grammar
// and the test for Git conflict markers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrel_core/error.hpp"
#include "vrel_core/extent.hpp"

namespace vrel_core::vrel_file {

// One anchor line. Both line fields 0 mean the whole file.
struct AnchorRecord {
  std::string path;            // repository-relative, "/" separators
  std::string hash_algorithm;  // "rk64" in every record the system writes
  std::string content_hash;    // 16 lowercase hex digits for "rk64"
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;

  AnchorExtent extent() const { return extent_from_lines(start_line, end_line); }
  // The anchor line without its line feed.
  std::string display() const;
  bool operator==(const AnchorRecord&) const = default;
};

struct VrelFile {
  std::vector<AnchorRecord> anchors;  // file order; duplicates kept
  std::string why;

  static CoreResult<VrelFile> parse(std::string_view text);
  std::string serialize() const;
  bool operator==(const VrelFile&) const = default;
};

enum class AddressErrorKind : std::uint8_t {
  EmptyPath,
  HashWithoutL,
  ExpectedRange,
  InvalidStartLine,
  InvalidEndLine,
  StartLineZero,
  EndBeforeStart,
};

// Why an anchor address did not parse. `start` and `end` are set for
// EndBeforeStart only.
struct AddressError {
  AddressErrorKind kind;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::string message() const;
  bool operator==(const AddressError&) const = default;
};

struct ParsedAddress {
  std::string path;  // every "\" turned into "/"
  AnchorExtent extent;
  bool operator==(const ParsedAddress&) const = default;
};

// `<path>` or `<path>#L<start>-L<end>`.
Result<ParsedAddress, AddressError> parse_anchor_address(std::string_view address);
std::optional<ParsedAddress> parse_address(std::string_view address);

// Whether any line is a Git conflict marker ("<<<<<<<", "=======",
// "|||||||", ">>>>>>>").
bool has_conflict_markers(std::string_view text);

}  // namespace vrel_core::vrel_file
