#include "git/convert_in_pieces.hpp"

#include <iconv.h>

#include <strings.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "git/config.hpp"
#include "git/convert.hpp"
#include "git/objects.hpp"

namespace git {

using types::Error;

namespace {

using Sink = std::function<void(std::string_view)>;

// Pieces handed on at a time: small enough to stay in the caches, large
// enough that a call per piece costs nothing beside its bytes.
constexpr std::size_t kPiece = std::size_t{64} << 10;
// The longest `$Id: ...$` keyword held while its end is looked for; a longer
// one is decided by what the measuring pass found.
constexpr std::size_t kHeldKeyword = std::size_t{64} << 10;

bool iequals(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// Re-encodes into UTF-8 piece by piece; a character split between pieces
// waits for the rest of its bytes.
class Reencoder {
 public:
  explicit Reencoder(const std::string& enc) : enc_(enc), cd_(::iconv_open("UTF-8", enc.c_str())) {
    if (!open()) failure_ = errno;
  }
  ~Reencoder() {
    if (open()) ::iconv_close(cd_);
  }
  Reencoder(const Reencoder&) = delete;
  Reencoder& operator=(const Reencoder&) = delete;

  void feed(std::string_view in, const Sink& out) {
    if (failure_) return;
    const char* p = in.data();
    std::size_t left = in.size();
    // A character begun in the last piece is finished first, a byte at a time.
    while (!carry_.empty() && left > 0) {
      carry_ += *p++;
      --left;
      const char* c = carry_.data();
      std::size_t carried = carry_.size();
      if (!run(c, carried, out)) return;
      carry_.erase(0, carry_.size() - carried);
      if (carry_.size() > 16) failure_ = EILSEQ;  // no character is that long
      if (failure_) return;
    }
    if (!carry_.empty()) return;
    if (run(p, left, out)) carry_.assign(p, left);
  }
  // Errors: the content is not text in the encoding (or ends inside a character).
  Result<void> finish() {
    if (!failure_ && !carry_.empty()) failure_ = EINVAL;
    if (failure_) return Error::io(failure_).context(fmt::format("re-encode from `{}`", enc_));
    return {};
  }

 private:
  bool open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts what it can of [p, p + left); an incomplete character at the
  // end stays there. False on a failure.
  bool run(const char*& p, std::size_t& left, const Sink& out) {
    while (left > 0) {
      char* o = buffer_->data();
      std::size_t room = buffer_->size();
      const std::size_t rc = ::iconv(cd_, const_cast<char**>(&p), &left, &o, &room);
      const int err = errno;
      if (o != buffer_->data()) out(std::string_view(buffer_->data(), static_cast<std::size_t>(o - buffer_->data())));
      if (rc != static_cast<std::size_t>(-1) || err == E2BIG) continue;
      if (err == EINVAL) return true;
      failure_ = err;
      return false;
    }
    return true;
  }

  std::string enc_;
  iconv_t cd_;
  std::string carry_;
  std::unique_ptr<std::array<char, kPiece>> buffer_ = std::make_unique<std::array<char, kPiece>>();
  int failure_ = 0;
};

// How Git's text statistics count a byte.
enum class Class : unsigned char { Printable, Nonprintable, Nul, Cr, Lf };
constexpr std::array<Class, 256> byte_classes() {
  std::array<Class, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c == 127) t[c] = Class::Nonprintable;
    else if (c >= 32) t[c] = Class::Printable;
    else if (c == '\b' || c == '\t' || c == '\033' || c == '\014') t[c] = Class::Printable;
    else if (c == 0) t[c] = Class::Nul;
    else if (c == '\r') t[c] = Class::Cr;
    else if (c == '\n') t[c] = Class::Lf;
    else t[c] = Class::Nonprintable;
  }
  return t;
}
constexpr std::array<Class, 256> kClass = byte_classes();

// Git's text statistics gathered piece by piece: a CR at the end of a piece
// is counted once the next byte tells whether a LF follows it.
class StatsGatherer {
 public:
  void feed(std::string_view in) {
    for (const char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      if (cr_) {
        cr_ = false;
        if (c == '\n') {
          ++s_.crlf;
          continue;
        }
        ++s_.lonecr;
      }
      switch (kClass[c]) {
        case Class::Printable: ++s_.printable; break;
        case Class::Nonprintable: ++s_.nonprintable; break;
        case Class::Nul:
          ++s_.nul;
          ++s_.nonprintable;
          break;
        case Class::Cr: cr_ = true; break;
        case Class::Lf: ++s_.lonelf; break;
      }
    }
    if (!in.empty()) last_ = static_cast<unsigned char>(in.back());
  }
  TextStats finish() {
    if (cr_) ++s_.lonecr;
    cr_ = false;
    // A DOS end-of-file mark as the last byte is not held against text.
    if (last_ == '\032') --s_.nonprintable;
    last_ = 0;
    return s_;
  }

 private:
  TextStats s_;
  bool cr_ = false;
  unsigned char last_ = 0;
};

// The first of `$` or LF in [from, in.size()), else in.size().
std::size_t keyword_end(std::string_view in, std::size_t from) {
  while (from < in.size() && in[from] != '$' && in[from] != '\n') ++from;
  return from;
}

// Git's collapsing of `$Id: ...$` into `$Id$`: a keyword ends at its next
// `$`; one that meets a line end (or the end of the content) first stays as
// it is. The measuring pass records the fate of every keyword too long to
// hold, and the converting pass follows that record instead of holding it.
class IdentCollapse {
 public:
  static IdentCollapse recording(std::vector<bool>& record) { return IdentCollapse(&record, nullptr); }
  static IdentCollapse following(const std::vector<bool>& record) { return IdentCollapse(nullptr, &record); }

  void feed(std::string_view in, const Sink& out) {
    std::size_t i = 0;
    while (i < in.size()) {
      switch (state_) {
        case State::Text: {
          const void* d = std::memchr(in.data() + i, '$', in.size() - i);
          const std::size_t end = d ? static_cast<const char*>(d) - in.data() + 1 : in.size();
          out(in.substr(i, end - i));
          i = end;
          if (d) {
            state_ = State::Dollar;
            matched_ = 0;
          }
          break;
        }
        case State::Dollar:
          if (in[i] == kWord[matched_]) {
            ++i;
            if (++matched_ == kWord.size()) state_ = State::Keyword;
          } else {
            // Not a keyword: its bytes are text, this one looked at again.
            out(kWord.substr(0, matched_));
            state_ = State::Text;
          }
          break;
        case State::Keyword: {
          const std::size_t end = keyword_end(in, i);
          if (held_.size() + (end - i) > kHeldKeyword) {
            too_long(in.substr(i, end - i), out);
            i = end;
            break;
          }
          held_.append(in.substr(i, end - i));
          i = end;
          if (i == in.size()) break;
          if (in[i] == '$') {
            out("Id$");
            dropped_ += 1 + held_.size();
            ++i;
          } else {
            out(kWord);
            out(held_);
          }
          held_.clear();
          state_ = State::Text;
          break;
        }
        case State::LongUnknown:
        case State::LongKept:
        case State::LongDropped: {
          const std::size_t end = keyword_end(in, i);
          if (state_ == State::LongKept) out(in.substr(i, end - i));
          long_ += end - i;
          i = end;
          if (i == in.size()) break;
          const bool collapsed = in[i] == '$';
          if (collapsed) ++i;
          end_long(collapsed, out);
          break;
        }
      }
    }
  }
  void finish(const Sink& out) {
    switch (state_) {
      case State::Dollar: out(kWord.substr(0, matched_)); break;
      case State::Keyword:
        out(kWord);
        out(held_);
        break;
      case State::LongUnknown:
      case State::LongKept:
      case State::LongDropped: end_long(false, out); break;
      case State::Text: break;
    }
    held_.clear();
    state_ = State::Text;
  }
  std::uint64_t dropped() const { return dropped_; }
  // Whether the content did not follow the record.
  bool diverged() const { return diverged_; }

 private:
  enum class State { Text, Dollar, Keyword, LongUnknown, LongKept, LongDropped };
  static constexpr std::string_view kWord = "Id:";

  IdentCollapse(std::vector<bool>* record, const std::vector<bool>* follow) : record_(record), follow_(follow) {}

  // A keyword grown past what is held: measured on, or decided by the record.
  void too_long(std::string_view more, const Sink& out) {
    long_ = held_.size() + more.size();
    if (record_) {
      state_ = State::LongUnknown;
    } else if (next_ < follow_->size() && !(*follow_)[next_]) {
      out(kWord);
      out(held_);
      out(more);
      state_ = State::LongKept;
    } else {
      state_ = State::LongDropped;
    }
    ++next_;
    held_.clear();
  }
  void end_long(bool collapsed, const Sink& out) {
    if (record_) record_->push_back(collapsed);
    else if (next_ > follow_->size() || collapsed != (state_ == State::LongDropped)) diverged_ = true;
    if (collapsed) {
      out("Id$");
      dropped_ += 1 + long_;
    }
    state_ = State::Text;
  }

  std::vector<bool>* record_;
  const std::vector<bool>* follow_;
  State state_ = State::Text;
  std::size_t matched_ = 0;
  std::string held_;
  std::uint64_t long_ = 0;
  std::size_t next_ = 0;
  std::uint64_t dropped_ = 0;
  bool diverged_ = false;
};

// Drops the CR of every CR LF, a CR at the end of a piece held until the
// next byte is seen.
class CrlfStrip {
 public:
  void feed(std::string_view in, const Sink& out) {
    if (in.empty()) return;
    std::size_t i = 0;
    if (cr_) {
      cr_ = false;
      if (in[0] != '\n') out("\r");
    }
    while (i < in.size()) {
      const void* r = std::memchr(in.data() + i, '\r', in.size() - i);
      if (!r) {
        out(in.substr(i));
        return;
      }
      const std::size_t k = static_cast<const char*>(r) - in.data();
      if (k + 1 == in.size()) {
        out(in.substr(i, k - i));
        cr_ = true;
        return;
      }
      out(in.substr(i, in[k + 1] == '\n' ? k - i : k + 1 - i));
      i = k + 1;
    }
  }
  void finish(const Sink& out) {
    if (cr_) out("\r");
    cr_ = false;
  }

 private:
  bool cr_ = false;
};

// Gathers the small spans the steps hand on into pieces of `kPiece` bytes.
class Gather {
 public:
  explicit Gather(const Sink& take) : take_(take) { buffer_.reserve(kPiece); }
  void add(std::string_view s) {
    count_ += s.size();
    if (buffer_.size() + s.size() > kPiece) flush();
    if (s.size() >= kPiece) take_(s);
    else buffer_.append(s);
  }
  void flush() {
    if (!buffer_.empty()) take_(buffer_);
    buffer_.clear();
  }
  std::uint64_t count() const { return count_; }

 private:
  const Sink& take_;
  std::string buffer_;
  std::uint64_t count_ = 0;
};

bool is_auto(CrlfAction a) { return a == CrlfAction::Auto || a == CrlfAction::AutoInput || a == CrlfAction::AutoCrlf; }

// Whether a checkout would write the line ends of `action` as CR LF.
bool checkout_writes_crlf(CrlfAction action, const ConversionRules& rules) {
  switch (action) {
    case CrlfAction::TextCrlf:
    case CrlfAction::AutoCrlf: return true;
    case CrlfAction::Auto: return rules.text_eol_crlf;
    default: return false;
  }
}

// Whether a checkout of content with `stats` would turn its LFs into CR LF.
bool will_convert_lf_to_crlf(const TextStats& stats, const ConversionRules& rules) {
  if (!checkout_writes_crlf(rules.crlf, rules) || !stats.lonelf) return false;
  if (is_auto(rules.crlf) && (stats.lonecr || stats.crlf || stats.binary())) return false;
  return true;
}

// Whether the staged blob is text with CR LF in it; an unreadable one is not.
Result<bool> staged_holds_crlf(const Repository& repo, const std::optional<RawOid>& staged) {
  if (!staged) return false;
  bool crlf = false;
  auto read = with_blob(repo, *staged, [&](std::string_view bytes) {
    if (!std::memchr(bytes.data(), '\r', bytes.size())) return;
    const TextStats stats = text_stats(bytes);
    crlf = !stats.binary() && stats.crlf;
  });
  if (!read.ok() && read.error().os_code() == ENOMEM) return std::move(read).error();
  return crlf;
}

// Git's reading of the `text` and `crlf` attributes, before `eol` and the
// configuration settle them.
enum class Declared { Undefined, Text, Binary, Input, Auto };
Declared declared_crlf(const AttributeState& state) {
  switch (state.kind) {
    case AttributeState::Kind::True: return Declared::Text;
    case AttributeState::Kind::False: return Declared::Binary;
    case AttributeState::Kind::Value:
      if (state.value == "input") return Declared::Input;
      if (state.value == "auto") return Declared::Auto;
      return Declared::Undefined;
    case AttributeState::Kind::Unspecified: return Declared::Undefined;
  }
  return Declared::Undefined;
}

enum class AutoCrlf { False, True, Input };
Result<AutoCrlf> auto_crlf(const Repository& repo) {
  const auto text = config_string(repo, "core.autocrlf");
  if (text && iequals(*text, "input")) return AutoCrlf::Input;
  if (const auto set = config_bool(repo, "core.autocrlf")) return *set ? AutoCrlf::True : AutoCrlf::False;
  if (text) return Error::git(fmt::format("core.autocrlf: bad value `{}`", *text));
  return AutoCrlf::False;
}

}  // namespace

bool TextStats::binary() const { return lonecr || nul || (printable >> 7) < nonprintable; }

TextStats text_stats(std::string_view bytes) {
  StatsGatherer g;
  g.feed(bytes);
  return g.finish();
}

Result<ConversionRules> conversion_rules(const Repository& repo, const std::string& path, AttributeReader& attributes) {
  const auto st = TRY(attributes.states(repo, path, {"crlf", "ident", "eol", "text", "working-tree-encoding"}));
  const AttributeState &crlf = st[0], &ident = st[1], &eol = st[2], &text = st[3], &encoding = st[4];
  ConversionRules rules;
  const AutoCrlf autocrlf = TRY(auto_crlf(repo));
  const auto core_eol = config_string(repo, "core.eol");
  rules.text_eol_crlf =
      autocrlf == AutoCrlf::True || (autocrlf == AutoCrlf::False && core_eol && iequals(*core_eol, "crlf"));
  const auto safecrlf = config_string(repo, "core.safecrlf");
  rules.refuse_irreversible =
      !(safecrlf && iequals(*safecrlf, "warn")) && config_bool(repo, "core.safecrlf").value_or(false);

  // Line endings: `text`, else the older `crlf`; then `eol`, then the configuration.
  Declared declared = declared_crlf(text);
  if (declared == Declared::Undefined) declared = declared_crlf(crlf);
  std::optional<CrlfAction> action;
  switch (declared) {
    case Declared::Binary: action = CrlfAction::Binary; break;
    case Declared::Input: action = CrlfAction::TextInput; break;
    case Declared::Auto: action = CrlfAction::Auto; break;
    default: break;
  }
  if (declared != Declared::Binary && eol.kind == AttributeState::Kind::Value) {
    const bool auto_text = declared == Declared::Auto;
    if (eol.value == "lf") action = auto_text ? CrlfAction::AutoInput : CrlfAction::TextInput;
    if (eol.value == "crlf") action = auto_text ? CrlfAction::AutoCrlf : CrlfAction::TextCrlf;
  }
  if (!action && declared == Declared::Text)
    action = rules.text_eol_crlf ? CrlfAction::TextCrlf : CrlfAction::TextInput;
  if (!action) {
    switch (autocrlf) {
      case AutoCrlf::False: action = CrlfAction::Binary; break;
      case AutoCrlf::True: action = CrlfAction::AutoCrlf; break;
      case AutoCrlf::Input: action = CrlfAction::AutoInput; break;
    }
  }
  rules.crlf = *action;
  rules.ident = ident.kind == AttributeState::Kind::True;

  if (encoding.kind == AttributeState::Kind::True || encoding.kind == AttributeState::Kind::False)
    return Error::git(fmt::format("working-tree-encoding of `{}`: true/false are no valid encodings", path));
  if (encoding.kind == AttributeState::Kind::Value && !encoding.value.empty() && !names_utf8(encoding.value))
    rules.encoding = encoding.value;
  return rules;
}

Result<MeasuredConversion> measure_conversion(const Repository& repo, const ConversionRules& rules,
                                              const std::optional<RawOid>& staged, const ContentPieces& read) {
  MeasuredConversion m;
  m.rules_ = rules;
  std::optional<Reencoder> encoder;
  if (rules.encoding) encoder.emplace(*rules.encoding);
  StatsGatherer gather;
  IdentCollapse ident = IdentCollapse::recording(m.long_keywords_);
  const Sink ignore = [](std::string_view) {};
  std::uint64_t raw_size = 0;
  std::uint64_t encoded_size = 0;
  std::string start;  // the first bytes, for the byte-order-mark rule
  const Sink measure = [&](std::string_view utf8) {
    encoded_size += utf8.size();
    if (rules.crlf != CrlfAction::Binary) gather.feed(utf8);
    if (rules.ident) ident.feed(utf8, ignore);
  };
  const bool read_through = read([&](std::string_view piece) {
    if (start.size() < 4) start.append(piece.substr(0, 4 - start.size()));
    raw_size += piece.size();
    if (encoder) encoder->feed(piece, measure);
    else measure(piece);
  });
  if (!read_through) return Error::io_message("the content could not be read through");
  // 1. working-tree-encoding; empty content is not re-encoded.
  if (encoder && raw_size > 0) {
    TRY(check_byte_order_mark(*rules.encoding, start));
    TRY(encoder->finish());
  }
  if (rules.ident) ident.finish(ignore);
  // 2. Line endings: only CR LF is ever changed, and in content Git guessed
  // to be text only where the staged blob holds none.
  const TextStats stats = gather.finish();
  if (rules.crlf != CrlfAction::Binary && encoded_size > 0 && !(is_auto(rules.crlf) && stats.binary())) {
    bool strip = stats.crlf > 0;
    if (strip && is_auto(rules.crlf) && TRY(staged_holds_crlf(repo, staged))) strip = false;
    if (rules.refuse_irreversible) {
      // What a checkout would bring back of what is stored.
      TextStats back = stats;
      if (strip) {
        back.lonelf += back.crlf;
        back.crlf = 0;
      }
      if (will_convert_lf_to_crlf(back, rules)) {
        back.crlf += back.lonelf;
        back.lonelf = 0;
      }
      if (stats.crlf && !back.crlf) return Error::io_message("CRLF would be replaced by LF");
      if (stats.lonelf && !back.lonelf) return Error::io_message("LF would be replaced by CRLF");
    }
    m.strip_cr_ = strip;
  }
  // 3. ident. A collapsed keyword never holds a LF, so it never holds the
  // CR of a CR LF: the two steps' savings add up.
  m.size_ = encoded_size - (m.strip_cr_ ? stats.crlf : 0) - ident.dropped();
  return m;
}

Result<void> MeasuredConversion::convert(const ContentPieces& read,
                                         const std::function<void(std::string_view)>& take) const {
  std::optional<Reencoder> encoder;
  if (rules_.encoding) encoder.emplace(*rules_.encoding);
  IdentCollapse ident = IdentCollapse::following(long_keywords_);
  CrlfStrip strip;
  Gather gather(take);
  // Stripping CR LF and collapsing keywords touch different bytes, so the
  // keywords are collapsed first, as measured.
  const Sink to_gather = [&](std::string_view s) { gather.add(s); };
  const Sink to_strip = [&](std::string_view s) { strip.feed(s, to_gather); };
  const Sink& after_ident = strip_cr_ ? to_strip : to_gather;
  const Sink to_ident = [&](std::string_view s) { ident.feed(s, after_ident); };
  const Sink& after_encoding = rules_.ident ? to_ident : after_ident;
  bool any = false;
  const bool read_through = read([&](std::string_view piece) {
    any = any || !piece.empty();
    if (encoder) encoder->feed(piece, after_encoding);
    else after_encoding(piece);
  });
  if (!read_through) return Error::io_message("the content could not be read through");
  if (encoder && any) TRY(encoder->finish());
  if (rules_.ident) ident.finish(after_ident);
  if (strip_cr_) strip.finish(to_gather);
  gather.flush();
  if (ident.diverged() || gather.count() != size_) return Error::io_message("content changed while it was read");
  return {};
}

}  // namespace git
