/*
 * Reads objects for the rest of the program and turns libgit2 failures into errors that name the
 * operation. Most functions take a hex id, parse it strictly, look the object up and return
 * copies, so callers hold no library memory; the exceptions return owning pointers or lend a view
 * to a callback. Blob contents come straight from the object database, whole or in pieces, and
 * text functions check for UTF-8 before using them. Further helpers format author dates and
 * resolve paths within a tree, one at a time or many together.
 */
#include "git/objects.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/text.hpp"
#include "git/tree_walk.hpp"

namespace git {

namespace {

// The library reads just the first 40 characters, so the length test is what rejects a valid id
// with more text behind it.
Result<git_oid> parse_oid(const std::string& text) {
  git_oid oid;
  if (git_oid_fromstr(&oid, text.c_str()) != 0 || text.size() != GIT_OID_HEXSZ)
    return library_error("invalid oid `" + text + "`");
  return oid;
}

}  // namespace

using OdbObjectPtr = Owned<git_odb_object, git_odb_object_free>;

// `op` becomes the error's description. Unlike parse_oid this makes no length check of its own.
Result<git_oid> oid_from_hex(const std::string& hex, const std::string& op) {
  git_oid id;
  if (git_oid_fromstr(&id, hex.c_str()) != 0) return library_error(op);
  return id;
}

Result<CommitPtr> find_commit(const Repository& repo, const git_oid& id, const std::string& op) {
  CommitPtr out;
  if (make_into(out, git_commit_lookup, repo.raw(), &id) != 0) return library_error(op);
  return out;
}

Result<TreePtr> find_tree(const Repository& repo, const git_oid& id, const std::string& op) {
  TreePtr out;
  if (make_into(out, git_tree_lookup, repo.raw(), &id) != 0) return library_error(op);
  return out;
}

// Reads the tree object itself; tree_id and commit_tree_id are the ones that yield just an id.
Result<TreePtr> commit_tree(const git_commit* commit, const std::string& op) {
  TreePtr out;
  if (make_into(out, git_commit_tree, commit) != 0) return library_error(op);
  return out;
}

RawOid tree_id(const git_tree* tree) { return to_raw(*git_tree_id(tree)); }

unsigned parent_count(const git_commit* commit) { return git_commit_parentcount(commit); }

// The reference points into the commit and lives no longer than it. `n` must be below
// parent_count, since the library's pointer is dereferenced without a test.
const git_oid& parent_id(const git_commit* commit, unsigned n) { return *git_commit_parent_id(commit, n); }

bool same_oid(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; }

// Calls `visit` once per reference that leads to a tree, so a tree shared by two branches is
// visited twice. The tree is freed after each call; a visitor that needs it later must copy what
// it wants.
Result<void> for_each_reference_tree(const Repository& repo, const std::function<void(const git_tree*)>& visit) {
  git_refdb* refdb = nullptr;
  // The ref database is opened and released at once, just so that failing to open it gets an error
  // of its own, apart from a failing iterator.
  if (git_repository_refdb(&refdb, repo.raw()) != 0) return library_error("refs");
  git_refdb_free(refdb);
  git_reference_iterator* it_raw = nullptr;
  if (git_reference_iterator_new(&it_raw, repo.raw()) != 0) return library_error("refs all");
  Owned<git_reference_iterator, git_reference_iterator_free> it(it_raw);
  git_reference* ref_raw = nullptr;
  for (;;) {
    const int rc = git_reference_next(&ref_raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) continue;
    ReferencePtr ref(ref_raw);
    git_object* obj = nullptr;
    // A reference that leads to no tree, such as a tag on a blob, is skipped and does not end the
    // walk.
    if (git_reference_peel(&obj, ref.get(), GIT_OBJECT_TREE) != 0) continue;
    // The cast holds because the peel above asked for a tree.
    TreePtr tree(reinterpret_cast<git_tree*>(obj));
    visit(tree.get());
  }
  return {};
}

namespace {

// The blob `oid` (spelt `oid_text` in errors) as the object database holds it.
Result<OdbObjectPtr> read_blob_object(const Repository& repo, const git_oid& oid, const std::string& oid_text) {
  // Straight from the object database: the object layer's wrapper and cache
  // entry would only be made and dropped.
  OdbPtr odb;
  if (make_into(odb, git_repository_odb, repo.raw()) != 0) return library_error("find object `" + oid_text + "`");
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, odb.get(), &oid) != 0) {
    const git_error* e = git_error_last();
    // Running out of memory is reported as an I/O error with ENOMEM, so callers can tell it from a
    // missing or damaged object.
    if (e && e->klass == GIT_ERROR_NOMEMORY)
      return types::Error::io_message("find object `" + oid_text + "`: out of memory", ENOMEM);
    return library_error("find object `" + oid_text + "`");
  }
  OdbObjectPtr obj(raw);
  // The database returns an object of whatever type the id names, so a tree or commit has to be
  // turned away here.
  if (git_odb_object_type(obj.get()) != GIT_OBJECT_BLOB)
    return types::Error::git(fmt::format("find object `{}`: object is a {}, not a blob", oid_text,
                                         git_object_type2string(git_odb_object_type(obj.get()))));
  return obj;
}

// Borrowed bytes, valid while `obj` lives; blob_data copies them and with_blob lends them out.
std::string_view object_bytes(const OdbObjectPtr& obj) {
  return {static_cast<const char*>(git_odb_object_data(obj.get())), static_cast<std::size_t>(git_odb_object_size(obj.get()))};
}

}  // namespace

Result<std::string> blob_data(const Repository& repo, const std::string& oid_text) {
  git_oid oid = TRY(parse_oid(oid_text));
  OdbObjectPtr obj = TRY(read_blob_object(repo, oid, oid_text));
  return std::string(object_bytes(obj));
}

// Saves the copy blob_data makes. The view ends with the callback, and `use` is not called at all
// when the read fails.
Result<void> with_blob(const Repository& repo, const RawOid& id, const std::function<void(std::string_view)>& use) {
  git_oid oid;
  std::memcpy(oid.id, id.data(), id.size());
  OdbObjectPtr obj = TRY(read_blob_object(repo, oid, to_hex(id)));
  use(object_bytes(obj));
  return {};
}

// Hands over the blob in order, in pieces of up to 1 MiB. A failure can come after some pieces
// were taken, so the caller must discard partial output on an error. The buffer is reused, and
// each view is valid during its own call alone.
Result<void> read_blob_in_pieces(const Repository& repo, const RawOid& id,
                                 const std::function<void(std::string_view)>& take) {
  git_oid oid;
  std::memcpy(oid.id, id.data(), id.size());
  const auto failed = [&] { return library_error("stream object `" + to_hex(id) + "`"); };
  git_odb* odb_raw = nullptr;
  if (git_repository_odb(&odb_raw, repo.raw()) != 0) return failed();
  OdbPtr odb(odb_raw);
  git_odb_stream* raw = nullptr;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_open_rstream(&raw, &size, &type, odb.get(), &oid) != 0) return failed();
  Owned<git_odb_stream, git_odb_stream_free> stream(raw);
  if (type != GIT_OBJECT_BLOB) return types::Error::git("stream object `" + to_hex(id) + "`: not a blob");
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // A small blob gets a buffer of its own size: 10 bytes for a 10-byte blob. An empty one never
  // enters the loop, so `take` is not called.
  std::string piece(std::min(size, kPiece), '\0');
  for (std::size_t got = 0; got < size;) {
    const int n = git_odb_stream_read(stream.get(), piece.data(), std::min(piece.size(), size - got));
    // Inside the loop bytes are still owed, so a read of 0 means the stream ended early. Accepting
    // it would also loop forever.
    if (n <= 0) return failed();
    take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    // A read may return less than was asked for, so progress counts the bytes received, not those
    // requested.
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads the object's header for its size and accepts an object of any type, not just a blob.
Result<std::uint64_t> object_size(const Repository& repo, const std::string& oid_text) {
  git_oid oid = TRY(parse_oid(oid_text));
  OdbPtr odb;
  if (make_into(odb, git_repository_odb, repo.raw()) != 0) return library_error("find object `" + oid_text + "`");
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &oid) != 0) return library_error("find object `" + oid_text + "`");
  return static_cast<std::uint64_t>(size);
}

// Follows annotated tags to the commit they point at; a commit's id comes back as itself. An id of
// a tree or blob is found but fails in the second step, with the "peel" message.
Result<std::string> peel_to_commit(const Repository& repo, const std::string& id) {
  git_oid oid = TRY(parse_oid(id));
  ObjectPtr object;
  if (make_into(object, git_object_lookup, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
    return library_error("find object `" + id + "`");
  ObjectPtr commit;
  if (make_into(commit, git_object_peel, object.get(), GIT_OBJECT_COMMIT) != 0)
    return library_error("peel `" + id + "` to commit");
  return to_hex(*git_object_id(commit.get()));
}

// The lookup asks for a commit directly, so the id of an annotated tag fails here; peel_to_commit
// comes first for those.
Result<std::string> commit_tree_id(const Repository& repo, const std::string& commit) {
  git_oid oid = TRY(parse_oid(commit));
  CommitPtr c;
  if (make_into(c, git_commit_lookup, repo.raw(), &oid) != 0) return library_error("find commit `" + commit + "`");
  return to_hex(*git_commit_tree_id(c.get()));
}

Result<std::string> read_git_text(const Repository& repo, const std::string& oid) {
  std::string bytes = TRY(blob_data(repo, oid));
  if (auto bad = utf8_error(bytes)) return types::Error::parse("object not utf-8: " + *bad);
  return bytes;
}

Result<std::string> select_lines(std::string_view text, std::uint32_t start, std::uint32_t end) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, stop - pos);
    // A carriage return is dropped as part of a CR LF ending; on a last line without a line feed
    // it is content and stays.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // When the text ends in a line feed, `pos` now equals its size and the loop stops, so no empty
    // last line is added.
    pos = nl + 1;
  }
  // A start of 0 is read as 1. Testing for it before subtracting keeps the unsigned value from
  // wrapping around.
  std::size_t first = (start == 0 ? 1 : start) - 1;
  std::size_t stop = std::min<std::size_t>(end, lines.size());
  if (stop < first) return types::Error::invalid_anchor(start, end);
  std::string out;
  for (std::size_t i = first; i < stop; ++i) {
    out.append(lines[i]);
    out += '\n';
  }
  return out;
}

Result<std::string> extract_blob_lines(const Repository& repo, const std::string& oid, std::uint32_t start,
                                       std::uint32_t end) {
  std::string bytes = TRY(blob_data(repo, oid));
  // The whole blob is checked, so bad bytes outside the requested lines make the call fail too.
  if (auto bad = utf8_error(bytes)) return types::Error::parse("blob not utf-8: " + *bad);
  return select_lines(bytes, start, end);
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the zero point to 1 March of year 0, so that a leap day is the last day of its year. Day
  // 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of a year
  // starting in March. That is month 10 from March, day 1: 1 January 1970.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first: -1 falls in era -1, as
  // day 146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and every five of them from there span 153 days, which lets one
  // division find the month.
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
}

// Rounds down where plain division rounds toward zero: -1 by 86400 gives -1, not 0. Times before
// 1970 need this to land on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The author line's time and offset, read from the raw header: the decoded
// signature loses offsets beyond 14 hours.
bool parse_author_time(std::string_view author, std::int64_t& seconds, std::int64_t& offset) {
  std::size_t gt = author.rfind('>');
  if (gt == std::string_view::npos) return false;
  std::string_view rest = author.substr(gt + 1);
  std::int64_t secs = 0, off = 0;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] == ' ') ++i;
  bool neg_secs = i < rest.size() && rest[i] == '-';
  if (neg_secs) ++i;
  std::size_t digits = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i, ++digits) {
    // The bound leaves room for one more digit: at or below it, ten times the value plus 9 still
    // fits.
    if (secs > (INT64_MAX - 9) / 10) return false;
    secs = secs * 10 + (rest[i] - '0');
  }
  // At least one digit is required, so a line with nothing after the mail, or a lone minus sign,
  // is malformed. A missing offset is accepted and counts as 0.
  if (digits == 0) return false;
  while (i < rest.size() && rest[i] == ' ') ++i;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
    bool neg = rest[i] == '-';
    ++i;
    std::int64_t hhmm = 0;
    std::size_t n = 0;
    // Nine digits at most, so the arithmetic on the offset cannot overflow.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && n < 9; ++i, ++n) hhmm = hhmm * 10 + (rest[i] - '0');
    // The digits are hours and minutes, not one number: "+0130" reads as 130, which splits into 1
    // and 30 and gives 5400 seconds.
    off = (hhmm / 100 * 3600 + hhmm % 100 * 60) * (neg ? -1 : 1);
  }
  seconds = neg_secs ? -secs : secs;
  offset = off;
  return true;
}

// The subject line as valid UTF-8, with bad bytes replaced. A message that starts with a line feed
// has an empty subject.
std::string first_line(std::string_view message) {
  std::size_t nl = message.find('\n');
  if (nl == std::string_view::npos) return utf8_lossy(message);
  std::string_view line = message.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return utf8_lossy(line);
}

}  // namespace

// Shows the time on the author's own clock. For 1700000000 with offset 3600 the local time is day
// 19675 and 83600 seconds, giving "Tue, 14 Nov 2023 23:13:20 +0100".
std::string format_author_date(std::int64_t seconds, std::int64_t offset) {
  // An offset of a day or more is not believed; the time is then shown in UTC.
  if (offset <= -86400 || offset >= 86400) offset = 0;
  // Starts with Thursday because day 0, 1 January 1970, was one.
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Beyond about +-262,000 years the calendar is not representable: show the epoch.
  constexpr std::int64_t kLimit = 262143LL * 366 * 86400;
  // Done before the offset is added, so the sum below cannot overflow either.
  if (seconds > kLimit || seconds < -kLimit) seconds = 0;
  std::int64_t local = seconds + offset;
  // Rounding down keeps the time of day between 0 and 86399: a local time of -1 is day -1 at
  // 23:59:59.
  std::int64_t days = floor_div(local, 86400);
  std::int64_t secs = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // The remainder of a negative day is negative, so 7 is added: day -1 gives 6, a Wednesday.
  std::int64_t wd = ((days % 7) + 7) % 7;
  std::int64_t abs_off = offset < 0 ? -offset : offset;
  return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[wd], d, kMonths[m - 1], y, secs / 3600,
                     secs / 60 % 60, secs % 60, offset < 0 ? '-' : '+', abs_off / 3600, abs_off / 60 % 60);
}

// Takes the date from the author line, not the committer's. A commit without a readable author
// time is an error, while a missing message gives an empty subject.
Result<CommitMeta> commit_meta(const Repository& repo, const std::string& commit_text) {
  git_oid oid = TRY(parse_oid(commit_text));
  CommitPtr commit;
  if (make_into(commit, git_commit_lookup, repo.raw(), &oid) != 0)
    return library_error("find commit `" + commit_text + "`");
  Buf author;
  if (git_commit_header_field(&author, commit.get(), "author") != 0) return library_error("author");
  std::int64_t seconds = 0, offset = 0;
  if (!parse_author_time(std::string_view(author.data(), author.size()), seconds, offset))
    return types::Error::git("author time: malformed author time");
  const char* message = git_commit_message_raw(commit.get());
  return CommitMeta{format_author_date(seconds, offset), first_line(message ? message : "")};
}

// Each failure on the way, from a malformed id to a commit that cannot be read, is reported as the
// path not being in the tree. The entry's type is not checked, so a directory's path yields its
// tree id.
Result<std::string> path_blob_at(const Repository& repo, const std::string& commit_text, const std::string& path) {
  auto not_in_tree = [&] { return types::Error::path_not_in_tree(path, commit_text); };
  git_oid oid;
  if (commit_text.size() != GIT_OID_HEXSZ || git_oid_fromstr(&oid, commit_text.c_str()) != 0) return not_in_tree();
  CommitPtr commit;
  if (make_into(commit, git_commit_lookup, repo.raw(), &oid) != 0) return not_in_tree();
  TreePtr tree;
  if (make_into(tree, git_commit_tree, commit.get()) != 0) return not_in_tree();
  auto entry = entry_bypath(repo, tree.get(), path);
  // The first test catches a failed lookup, the second a lookup that found nothing.
  if (!entry || !*entry) return not_in_tree();
  return to_hex(*git_tree_entry_id(entry->get()));
}

// `revision` may be whatever the library's revision syntax accepts. One that does not resolve
// gives no entry and no error, but one that resolves to something without a tree is an error, as
// is a failing path lookup.
Result<std::optional<TreeEntry>> tree_entry_at(const Repository& repo, const std::string& revision,
                                               const std::string& path) {
  ObjectPtr obj;
  if (make_into(obj, git_revparse_single, repo.raw(), revision.c_str()) != 0) return std::optional<TreeEntry>();
  ObjectPtr tree;
  if (make_into(tree, git_object_peel, obj.get(), GIT_OBJECT_TREE) != 0)
    return library_error("peel `" + revision + "` to tree");
  TreeEntryPtr entry = TRY(entry_bypath(repo, reinterpret_cast<git_tree*>(tree.get()), path));
  if (!entry) return std::optional<TreeEntry>();
  return std::optional<TreeEntry>(
      TreeEntry{to_hex(*git_tree_entry_id(entry.get())), static_cast<std::uint32_t>(git_tree_entry_filemode_raw(entry.get()))});
}

// The result has one slot per path, in the order given, repeated paths included. A bad tree id
// fails the call; a path that cannot be followed just leaves its slot empty.
Result<std::vector<std::optional<TreeEntry>>> tree_entries_in(const Repository& repo, const std::string& tree,
                                                              const std::vector<std::string>& paths) {
  git_oid oid = TRY(parse_oid(tree));
  TreePtr top;
  if (make_into(top, git_tree_lookup, repo.raw(), &oid) != 0) return library_error("find tree `" + tree + "`");
  // A tree of more than a few kilobytes stays out of the library's object
  // cache, so each lookup by path would parse every tree on the way again:
  // tens of thousands of paths in a few hundred directories. The trees of
  // the last directory looked up and of those above it are kept instead:
  // paths most often come sorted, those of one directory one after the
  // other, and a tree the next paths no longer need is let go, its memory
  // serving the next one (fresh memory costs more than the parse).
  struct Level {
    std::string dir;  // the path of the directory below the top
    TreePtr tree;
  };
  // Each level is a child of the one before, so the kept trees always form a single chain down
  // from the top.
  std::vector<Level> open;  // open[i]: the directory of i + 1 components
  // Walks `dir` one component at a time and reuses levels whose path matches. After a/b the chain
  // is a, a/b; asking for a/c matches a, drops a/b, and reads c out of a. The returned tree
  // belongs to the chain and may be freed by the next call.
  const auto dir_tree = [&](std::string_view dir) -> const git_tree* {
    const git_tree* tree = top.get();
    std::size_t level = 0, start = 0;
    while (true) {
      const std::size_t slash = dir.find('/', start);
      const std::size_t end = slash == std::string_view::npos ? dir.size() : slash;
      const std::string_view prefix = dir.substr(0, end);
      if (level < open.size() && open[level].dir == prefix) {
        tree = open[level].tree.get();
      } else {
        // Everything from this depth down belongs to another directory and goes. The parent's
        // level stays, and with it the tree the next lookup searches.
        open.resize(level);
        const std::string name(dir.substr(start, end - start));
        // An empty name comes from a doubled slash, as in a//b, and matches nothing.
        const git_tree_entry* e = name.empty() ? nullptr : git_tree_entry_byname(tree, name.c_str());
        git_tree* sub = nullptr;
        // A file or submodule in the middle of a path has no tree to descend into. A subtree that
        // cannot be read ends the same way, so its paths count as missing.
        if (!e || !file_mode::is_tree(git_tree_entry_filemode_raw(e)) ||
            git_tree_lookup(&sub, repo.raw(), git_tree_entry_id(e)) != 0)
          return nullptr;
        open.push_back(Level{std::string(prefix), TreePtr(sub)});
        tree = sub;
      }
      if (slash == std::string_view::npos) return tree;
      ++level;
      start = slash + 1;
    }
  };
  const auto entry_of = [](const git_tree_entry* e) {
    return TreeEntry{to_hex(*git_tree_entry_id(e)), static_cast<std::uint32_t>(git_tree_entry_filemode_raw(e))};
  };
  std::vector<std::optional<TreeEntry>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    // A path that begins or ends with "/" is one the lookup by path decides.
    if (path.empty() || path.front() == '/' || path.back() == '/') {
      auto entry = entry_bypath(repo, top.get(), path);
      // A lookup that fails and one that finds nothing both leave the slot empty.
      out.push_back(entry && *entry ? std::optional(entry_of(entry->get())) : std::nullopt);
      continue;
    }
    const std::size_t slash = path.rfind('/');
    // For "a/b/x" the directory is "a/b" and the name looked up is "x"; a path without a slash is
    // searched for in the top tree directly.
    const git_tree* dir = slash == std::string::npos ? top.get() : dir_tree(std::string_view(path).substr(0, slash));
    const git_tree_entry* e =
        dir ? git_tree_entry_byname(dir, path.c_str() + (slash == std::string::npos ? 0 : slash + 1)) : nullptr;
    // The entry points into its tree, which the next path may release, so its id and mode are
    // copied now.
    out.push_back(e ? std::optional(entry_of(e)) : std::nullopt);
  }
  return out;
}

}  // namespace git
