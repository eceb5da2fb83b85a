#include "git/convert.hpp"

#include <iconv.h>

#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/config.hpp"
#include "git/error.hpp"

namespace git {

using types::Error;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Encoding names compared as Git compares them: case-insensitively, and
// "UTF16LE" the same as "UTF-16LE".
std::string encoding_key(std::string_view name) {
  std::string key;
  for (char c : name) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (key.rfind("UTF-", 0) == 0) key.erase(3, 1);
  return key;
}

}  // namespace

bool names_utf8(std::string_view enc) { return encoding_key(enc) == "UTF8"; }

Result<void> check_byte_order_mark(std::string_view enc, std::string_view bytes) {
  bool bom16 = starts_with(bytes, "\xFE\xFF") || starts_with(bytes, "\xFF\xFE");
  bool bom32 = starts_with(bytes, std::string_view("\x00\x00\xFE\xFF", 4)) ||
               starts_with(bytes, std::string_view("\xFF\xFE\x00\x00", 4));
  std::string key = encoding_key(enc);
  if (((key == "UTF16BE" || key == "UTF16LE") && bom16) || ((key == "UTF32BE" || key == "UTF32LE") && bom32))
    return Error::io_message(fmt::format("BOM is prohibited if encoded as {}", enc));
  if ((key == "UTF16" && !bom16) || (key == "UTF32" && !bom32))
    return Error::io_message(fmt::format("BOM is required if encoded as {}", enc));
  return {};
}

namespace {

// `bytes` from `enc` into UTF-8, through glibc's iconv.
Result<std::string> reencode_to_utf8(std::string_view enc, std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", std::string(enc).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Error::io(errno).context(fmt::format("encoding `{}`", enc));
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t done = 0;
  int failure = 0;
  while (in_left > 0) {
    char* out_ptr = out.data() + done;
    std::size_t out_left = out.size() - done;
    std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    failure = errno;  // EILSEQ or EINVAL: not text in that encoding
    break;
  }
  ::iconv_close(cd);
  if (failure) return Error::io(failure).context(fmt::format("re-encode from `{}`", enc));
  out.resize(done);
  return out;
}

// libgit2's filters for adding the path to the index (crlf, ident). Loading
// them looks up the path's attributes through every directory above it,
// which costs more than most files take to read; a path without attributes
// gets what the first one got.
Result<std::string> apply_git_filters(const Repository& repo, const std::string& path, std::string bytes,
                                      AttributeReader& attributes) {
  const bool unreached = TRY(attributes.unreached(repo, path));
  auto& unfiltered = attributes.unreached_paths_unfiltered();
  if (unreached && unfiltered == true) return bytes;
  git_filter_list* raw = nullptr;
  if (git_filter_list_load(&raw, repo.raw(), nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) < 0)
    return library_error("load filters");
  FilterListPtr filters(raw);
  if (unreached) unfiltered = !filters;
  if (!filters) return bytes;
  Buf out;
  if (git_filter_list_apply_to_buffer(&out, filters.get(), bytes.data(), bytes.size()) < 0)
    return library_error("apply filters");
  return std::string(out.data(), out.size());
}

}  // namespace

// None for an unset or set attribute, or one that names UTF-8.
Result<std::string> encode_to_git(const Repository& repo, const std::string& path, std::string bytes) {
  AttributeReader once;
  return encode_to_git(repo, path, std::move(bytes), once);
}

Result<std::string> encode_to_git(const Repository& repo, const std::string& path, std::string bytes,
                                  AttributeReader& attributes) {
  auto enc = TRY(attributes.get(repo, path, "working-tree-encoding"));
  if (!enc || enc->empty() || *enc == "set" || names_utf8(*enc) || bytes.empty()) return bytes;
  TRY(check_byte_order_mark(*enc, bytes));
  return reencode_to_utf8(*enc, bytes);
}

Result<std::string> convert_to_stored_form(const Repository& repo, const std::string& path, std::string bytes) {
  AttributeReader once;
  return convert_to_stored_form(repo, path, std::move(bytes), once);
}

Result<std::string> convert_to_stored_form(const Repository& repo, const std::string& path, std::string bytes,
                                           AttributeReader& attributes) {
  std::string utf8 = TRY(encode_to_git(repo, path, std::move(bytes), attributes));
  return apply_git_filters(repo, path, std::move(utf8), attributes);
}

bool autocrlf_off(const Repository& repo) {
  const auto value = config_string(repo, "core.autocrlf");
  if (!value) return true;
  const auto word = bool_word(*value);
  return word && !*word;
}

bool keeps_bytes_unreached(const Repository& repo, const std::string& path, bool autocrlf_off,
                           AttributeReader& attributes) {
  if (!autocrlf_off) return false;
  auto unreached = attributes.unreached(repo, path);
  return unreached.ok() && *unreached;
}

namespace {

// Whether an attribute that converts content, other than `filter`, is set
// for the path; a lookup that fails counts as set.
bool converts_beside_filter(const Repository& repo, const std::string& path, AttributeReader& attributes) {
  for (const char* name : {"text", "eol", "crlf", "ident", "working-tree-encoding"}) {
    auto value = attributes.get(repo, path, name);
    if (!value.ok() || *value) return true;
  }
  return false;
}

}  // namespace

bool keeps_bytes(const Repository& repo, const std::string& path, bool autocrlf_off, AttributeReader& attributes) {
  if (!autocrlf_off) return false;
  // Most paths lie where no rule file reaches: no lookup at all.
  if (keeps_bytes_unreached(repo, path, autocrlf_off, attributes)) return true;
  auto filter = attributes.get(repo, path, "filter");
  return filter.ok() && !*filter && !converts_beside_filter(repo, path, attributes);
}

bool keeps_bytes_beside_filter(const Repository& repo, const std::string& path, bool autocrlf_off,
                               AttributeReader& attributes) {
  if (!autocrlf_off) return false;
  if (keeps_bytes_unreached(repo, path, autocrlf_off, attributes)) return true;
  return !converts_beside_filter(repo, path, attributes);
}

}  // namespace git
