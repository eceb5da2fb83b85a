#include "resolver/layers/worktree_read.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cctype>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/error.hpp"
#include "git/handles.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "types/add_target.hpp"

namespace resolver::layers::worktree {

using types::Error;

namespace {

// Encoding names compared as Git compares them: case-insensitively, and
// "UTF16LE" the same as "UTF-16LE".
std::string encoding_key(std::string_view name) {
  std::string key;
  for (char c : name) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (key.rfind("UTF-", 0) == 0) key.erase(3, 1);
  return key;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Git refuses a byte-order mark where the encoding names the byte order,
// and requires one where it does not.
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

// Git's working-tree-encoding step: none for unset, set or UTF-8 values.
Result<std::string> encode_to_git(const git::Repository& repo, const std::string& path, std::string bytes) {
  auto enc = TRY(git::attr_for(repo, path, "working-tree-encoding"));
  if (!enc || enc->empty() || *enc == "set" || encoding_key(*enc) == "UTF8" || bytes.empty()) return bytes;
  TRY(check_byte_order_mark(*enc, bytes));
  return reencode_to_utf8(*enc, bytes);
}

// libgit2's filters for adding the path to the index (crlf, ident).
Result<std::string> apply_git_filters(const git::Repository& repo, const std::string& path, std::string bytes) {
  git_filter_list* raw = nullptr;
  if (git_filter_list_load(&raw, repo.raw(), nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) < 0)
    return git::library_error("load filters");
  git::FilterListPtr filters(raw);
  if (!filters) return bytes;
  git::Buf out;
  if (git_filter_list_apply_to_buffer(&out, filters.get(), bytes.data(), bytes.size()) < 0)
    return git::library_error("apply filters");
  return std::string(out.data(), out.size());
}

// The bytes of an open descriptor, to its end.
Result<std::string> read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::io(errno);
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Steps for a path with a custom filter driver: its smudged bytes.
Result<std::string> read_through_driver(const git::Repository& repo, const std::string& work_dir,
                                        FilterProcessMap& filters, const std::string& driver,
                                        const std::string& path) {
  auto file = git::read_worktree_bytes(repo, path);
  if (!file.ok()) return std::string();
  auto it = filters.find(driver);
  if (it == filters.end()) {
    auto command = filter_process::lookup_custom_filter_process_command(work_dir, driver);
    if (!command) return Error::filter_failed(driver);  // not remembered: looked up again next time
    it = filters.emplace(driver, filter_process::spawn_filter_command(work_dir, *command)).first;
  }
  if (!it->second.ok()) return Error::filter_failed(driver);
  auto smudged = filter_process::filter_smudge(*it->second, path, *file);
  if (!smudged.ok()) return Error::filter_failed(driver);
  return std::move(smudged).value();
}

}  // namespace

Result<std::string> convert_to_stored_form(const git::Repository& repo, const std::string& path, std::string bytes) {
  std::string utf8 = TRY(encode_to_git(repo, path, std::move(bytes)));
  return apply_git_filters(repo, path, std::move(utf8));
}

Result<std::string> read_worktree_normalized(const git::Repository& repo, FilterProcessMap& filters,
                                             const std::string& path) {
  auto work_dir = repo.work_dir_path();
  if (!work_dir) return Error::git("bare repositories are not supported");

  auto driver = types::path_filter_attribute_with_repo(repo, path);
  if (driver && *driver != "lfs") return read_through_driver(repo, *work_dir, filters, *driver, path);

  // A path beyond a symbolic link, or one that cannot name a work-tree
  // file, is absent as Git sees it.
  if (!git::is_safe_relative_path(path) || !git::leading_dirs_are_real(*work_dir, path)) return std::string();
  std::string file = *work_dir + "/" + path;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return std::string();
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    if (n < 0) return Error::io(errno);
    target.resize(static_cast<std::size_t>(n));
    return git::utf8_lossy(target);  // how Git stores a link: its target, no line end
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::string();
  auto raw = read_fd(fd);
  ::close(fd);
  if (!raw.ok()) return std::move(raw).error();
  auto converted = convert_to_stored_form(repo, path, *raw);
  if (!converted.ok()) return std::move(raw).value();
  return std::move(converted).value();
}

}  // namespace resolver::layers::worktree
