#pragma once
// Git's own conversions of a work-tree file into its stored form
// (working-tree-encoding, then line endings, then ident), worked in pieces
// for content too large to be held more than once. Git decides about line
// endings from statistics of the whole content (is it text, does it hold
// CR LF), so a first pass measures and a second converts; the stored form's
// length is known before its first byte, as a blob id needs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/attributes.hpp"
#include "git/hash.hpp"
#include "git/repository.hpp"

namespace git {

// Hands the content over from its start, in pieces, each time it is called;
// false when it could not be read through.
using ContentPieces = std::function<bool(const std::function<void(std::string_view)>& take)>;

// What Git does to line endings on the way in, its attributes and
// configuration taken together as Git's `convert_attrs` does.
enum class CrlfAction {
  Binary,     // nothing
  TextInput,  // text: CR LF becomes LF
  TextCrlf,   // the same, written back with CR LF
  Auto,       // CR LF becomes LF in what Git takes for text
  AutoInput,
  AutoCrlf,
};

struct ConversionRules {
  std::optional<std::string> encoding;  // a working-tree-encoding other than UTF-8
  CrlfAction crlf = CrlfAction::Binary;
  bool ident = false;
  // core.safecrlf=true: content that would not come back as it is refuses.
  bool refuse_irreversible = false;
  // Whether `text` and `text=auto` files are written back with CR LF.
  bool text_eol_crlf = false;

  bool converts() const { return encoding || crlf != CrlfAction::Binary || ident; }
};

// The rules for `path` (the `filter` attribute is the caller's). Errors:
// Git "core.autocrlf: {}" or "working-tree-encoding of `{}`: {}" for values
// Git refuses, and the attribute lookup's.
Result<ConversionRules> conversion_rules(const Repository& repo, const std::string& path, AttributeReader& attributes);

// Git's text statistics of some content, as its line-ending rules count.
struct TextStats {
  std::uint64_t nul = 0, lonecr = 0, lonelf = 0, crlf = 0, printable = 0, nonprintable = 0;
  // Whether Git takes content of these counts for binary.
  bool binary() const;
};
// The statistics of content held whole.
TextStats text_stats(std::string_view bytes);

// A conversion measured over one content: how long the stored form is.
class MeasuredConversion {
 public:
  std::uint64_t size() const { return size_; }
  // The stored form handed to `take` in pieces, from `read` handing over
  // the content measured. Errors: Io "content changed while it was read"
  // where it is not that content, and those of the re-encoding.
  Result<void> convert(const ContentPieces& read, const std::function<void(std::string_view)>& take) const;

 private:
  friend Result<MeasuredConversion> measure_conversion(const Repository&, const ConversionRules&,
                                                       const std::optional<RawOid>&, const ContentPieces&);
  ConversionRules rules_;
  bool strip_cr_ = false;
  // Whether each `$Id:` keyword too long to be held is collapsed, in order.
  std::vector<bool> long_keywords_;
  std::uint64_t size_ = 0;
};

// Reads the content once through `read` and measures what Git stores for
// it under `rules`; `staged` is the blob the index holds for the path (Git
// leaves the line endings of content it guessed to be text as they are
// where that blob holds CR LF). Errors, where Git refuses to store the
// content: Io for content that is not text in its encoding or breaks its
// byte-order-mark rule, for line endings that core.safecrlf=true keeps,
// for content that cannot be read through.
Result<MeasuredConversion> measure_conversion(const Repository& repo, const ConversionRules& rules,
                                              const std::optional<RawOid>& staged, const ContentPieces& read);

}  // namespace git
