/*
 * Decodes commits and trees from the raw bytes the object database returns, without building
 * libgit2's parsed objects. ObjectReader fetches an object, checks its type, and hands the bytes
 * to a parser that works on plain string views and can be called alone. Commit links are copied
 * out at once, while a RawTree keeps its object alive so that several names can be looked up in
 * it. Separately, ObjectCachePause switches the process-wide object cache through a shared
 * counter.
 */
#include "git/object_reader.hpp"

#include <atomic>
#include <cstring>

#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/handles.hpp"

namespace git {

namespace {

using OdbObjectPtr = Owned<git_odb_object, git_odb_object_free>;

git_oid to_git_oid(const RawOid& id) {
  git_oid oid;
  std::memcpy(oid.id, id.data(), id.size());
  return oid;
}

// Looks at the first 40 characters and ignores what follows, so callers that need an exact id
// check the length themselves.
std::optional<RawOid> hex_at(std::string_view text) {
  if (text.size() < 40) return std::nullopt;
  return raw_from_hex(text.substr(0, 40));
}

// "<name> ...\n" at the start of `rest`: the text after the name and blank,
// up to the line feed; the rest moves past the line.
std::optional<std::string_view> header_line(std::string_view& rest, std::string_view name) {
  // The length test comes first because the character after the name is read next. On failure the
  // rest is left untouched, so the caller can try another header on the same line.
  if (rest.size() <= name.size() || !rest.starts_with(name) || rest[name.size()] != ' ') return std::nullopt;
  const std::size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  // For "tree abc" and a line feed, the name has 4 characters and the line feed is at 8, so the
  // value is the 3 characters from 5.
  std::string_view value = rest.substr(name.size() + 1, nl - name.size() - 1);
  rest.remove_prefix(nl + 1);
  return value;
}

// The seconds of a signature line ("Name <mail> 1700000000 +0100"); 0 when
// they do not parse, as a walk orders such a commit oldest.
std::int64_t signature_time(std::string_view sig) {
  // The last ">" is taken, as a name may contain one itself.
  const std::size_t gt = sig.rfind('>');
  if (gt == std::string_view::npos) return 0;
  std::string_view s = sig.substr(gt + 1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::int64_t t = 0;
  std::size_t n = 0;
  // Stopping after 18 digits keeps the value below 10^18, which fits a signed 64-bit integer.
  for (; n < s.size() && n < 18 && s[n] >= '0' && s[n] <= '9'; ++n) t = t * 10 + (s[n] - '0');
  return t;
}

// Both a failed read and a wrong type are errors that start with `what` and the hex id, which is
// how callers get "find commit" or "find tree" messages.
Result<OdbObjectPtr> read_object(git_odb* odb, const RawOid& id, git_object_t type, const char* what) {
  const git_oid oid = to_git_oid(id);
  OdbObjectPtr object;
  if (make_into(object, git_odb_read, odb, &oid) != 0) return library_error(std::string(what) + " " + to_hex(id));
  if (git_odb_object_type(object.get()) != type)
    return types::Error::git(std::string(what) + " " + to_hex(id) + ": object is a " +
                             git_object_type2string(git_odb_object_type(object.get())));
  return object;
}

// The view points into the object's own memory and must not outlive it.
std::string_view bytes_of(const OdbObjectPtr& object) {
  return {static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get())};
}

// Number of live ObjectCachePause objects in the process.
std::atomic<int> cache_pauses{0};

}  // namespace

bool is_file_mode(std::uint32_t mode) {
  return file_mode::is_blob(mode);
}

std::optional<CommitLinks> parse_commit_links(std::string_view raw) {
  CommitLinks links;
  auto tree = header_line(raw, "tree");
  if (!tree || tree->size() != 40) return std::nullopt;
  auto tree_id = hex_at(*tree);
  if (!tree_id) return std::nullopt;
  links.tree = *tree_id;
  while (auto parent = header_line(raw, "parent")) {
    // The length is tested here because hex_at would accept a longer value.
    auto id = parent->size() == 40 ? hex_at(*parent) : std::nullopt;
    if (!id) return std::nullopt;
    links.parents.push_back(*id);
  }
  // The committer follows the author; other headers may sit between them.
  while (!raw.empty() && raw.front() != '\n') {
    // The loop ends at the blank line before the message, so message text that begins with
    // "committer" is not taken for the header. Without a committer the time stays 0.
    if (auto committer = header_line(raw, "committer")) {
      links.time = signature_time(*committer);
      break;
    }
    const std::size_t nl = raw.find('\n');
    if (nl == std::string_view::npos) break;
    raw.remove_prefix(nl + 1);
  }
  return links;
}

// Scans entry by entry from the start and does not rely on the order of names. It stops at a
// match, so damage behind the match goes unnoticed.
std::optional<RawTreeEntry> find_tree_entry(std::string_view raw, std::string_view name, bool& corrupt) {
  corrupt = false;
  // Entries are "<octal mode> <name>\0<20-byte id>", one after the other.
  while (!raw.empty()) {
    const std::size_t space = raw.find(' ');
    // A mode has 1 to 7 octal digits, at most 21 bits, so the shift below cannot overflow. Leaving
    // the loop here keeps `raw` non-empty, which the last lines turn into `corrupt`.
    if (space == std::string_view::npos || space == 0 || space > 7) break;
    std::uint32_t mode = 0;
    for (std::size_t i = 0; i < space; ++i) {
      if (raw[i] < '0' || raw[i] > '7') return corrupt = true, std::nullopt;
      // Each digit adds three bits: "40000" becomes octal 040000, the mode of a directory.
      mode = mode << 3 | static_cast<std::uint32_t>(raw[i] - '0');
    }
    const std::size_t nul = raw.find('\0', space + 1);
    if (nul == std::string_view::npos || nul == space + 1 || raw.size() - nul - 1 < 20) break;
    if (raw.substr(space + 1, nul - space - 1) == name) {
      RawTreeEntry entry;
      entry.mode = mode;
      std::memcpy(entry.id.data(), raw.data() + nul + 1, 20);
      return entry;
    }
    // Skips the NUL and the 20 id bytes to reach the next mode.
    raw.remove_prefix(nul + 21);
  }
  // Bytes are left over only when a check broke out of the loop; a tree read to its end is well
  // formed and just lacks the name.
  corrupt = !raw.empty();
  return std::nullopt;
}

Result<ObjectReader> ObjectReader::open(const Repository& repo) {
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo.raw()) != 0) return library_error("object database");
  return ObjectReader(OdbPtr(raw));
}

Result<CommitLinks> ObjectReader::commit_links(const RawOid& commit) const {
  auto object = TRY(read_object(odb_.get(), commit, GIT_OBJECT_COMMIT, "find commit"));
  auto links = parse_commit_links(bytes_of(object));
  if (!links) return types::Error::git("find commit " + to_hex(commit) + ": malformed commit header");
  return std::move(*links);
}

Result<std::optional<RawTreeEntry>> ObjectReader::tree_entry(const RawOid& tree, std::string_view name) const {
  // The entry is a copy, so it outlives the temporary tree.
  return TRY(this->tree(tree)).entry(name);
}

Result<RawTree> ObjectReader::tree(const RawOid& tree) const {
  auto object = TRY(read_object(odb_.get(), tree, GIT_OBJECT_TREE, "find tree"));
  // Ownership moves into a shared pointer, so copies of a RawTree share one object.
  return RawTree(tree, std::shared_ptr<git_odb_object>(object.release(), git_odb_object_free));
}

Result<std::optional<RawTreeEntry>> RawTree::entry(std::string_view name) const {
  bool corrupt = false;
  auto entry = find_tree_entry({static_cast<const char*>(git_odb_object_data(object_.get())), size()}, name, corrupt);
  if (corrupt) return types::Error::git("find tree " + to_hex(id_) + ": malformed tree entry");
  return entry;
}

std::size_t RawTree::size() const { return git_odb_object_size(object_.get()); }

ObjectCachePause::ObjectCachePause() {
  // The counter's previous value decides: only the step from 0 to 1 turns caching off, and only
  // the step back from 1 to 0 turns it on. A nested pause therefore changes nothing.
  if (cache_pauses.fetch_add(1) == 0) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
}

ObjectCachePause::~ObjectCachePause() {
  if (cache_pauses.fetch_sub(1) == 1) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 1);
}

}  // namespace git
