#include "resolver/cache_v2/inputs.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "git/config.hpp"
#include "git/file_mode.hpp"
#include "git/objects.hpp"
#include "git/worktree.hpp"
#include "process/child.hpp"
#include "resolver/cache_v2/keys.hpp"
#include "resolver/cache_v2/schema.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/rename_budget.hpp"
#include "sys/dir.hpp"
#include "sys/file.hpp"
#include "sys/parallel.hpp"
#include "vrel/read.hpp"
#include "vrel_core/byte_codec.hpp"
#include "vrel_file_reader.hpp"
#include "vrel_root.hpp"

namespace resolver::cache_v2::inputs {

namespace {

namespace blake3 = vrel_core::blake3;

constexpr std::string_view kAbsent = "absent";

// The HEAD blob at `path` when it is a regular file.
std::optional<std::string> head_regular_blob(const git::Repository& repo, const std::string& path) {
  auto entry = git::tree_entry_at(repo, "HEAD", path);
  if (!entry || !*entry || !git::file_mode::is_file_blob((*entry)->mode)) return std::nullopt;
  auto bytes = git::blob_data(repo, (*entry)->oid);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// "a/b/c.txt" gives "a/b", "a", "" (the top level), nearest first.
std::vector<std::string> ancestor_dirs(std::string_view path) {
  std::vector<std::string> out;
  std::size_t slash = path.rfind('/');
  while (slash != std::string_view::npos) {
    out.emplace_back(path.substr(0, slash));
    slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1);
  }
  out.emplace_back();
  return out;
}

std::string attributes_file_in(const std::string& dir) { return dir.empty() ? ".gitattributes" : dir + "/.gitattributes"; }

// A rule file's bytes as the key knows them: their digest, and whether
// they name the LFS filter. A path takes that filter only from a rule
// that spells it (a macro's definition spells it too).
RuleFile rule_file_of(std::string_view bytes) {
  return RuleFile{blake3::hex(blake3::digest(bytes)), bytes.find("filter=lfs") != std::string_view::npos};
}

// A file as Git reads a rule file: through symbolic links.
RuleFile followed_rule_file(const std::string& path) {
  auto bytes = sys::read_file(path);
  if (!bytes) return RuleFile{std::string(kAbsent), false};
  return rule_file_of(*bytes);
}

// The work-tree path a relative link at `link` names, its ".." and "."
// worked out by text alone; none for an absolute target or one that leaves
// the work tree.
std::optional<std::string> inside_work_tree(const std::string& link, const std::string& target) {
  if (target.empty() || target[0] == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  const auto add = [&](std::string_view path, bool last_is_name) {
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t slash = std::min(path.find('/', start), path.size());
      const std::string_view part = path.substr(start, slash - start);
      start = slash + 1;
      if (last_is_name && slash == path.size()) break;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    }
    return true;
  };
  if (!add(link, true) || !add(target, false)) return std::nullopt;
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The identity of a rule file in the work tree, read only inside it: a
// directory of an anchor path is repository text, so one that leaves the
// work tree or leads through a symbolic link holds no rules anyone reads
// (a path beyond a link is absent, as for Git). A rule file that is itself
// a link is identified by the file it names inside the work tree, and by
// its target text where that would lead outside or through another link.
RuleFile worktree_rule_file(const std::string& work, const std::string& file) {
  const RuleFile absent{std::string(kAbsent), false};
  if (!git::is_safe_relative_path(file) || !git::leading_dirs_are_real(work, file)) return absent;
  const std::string full = work + "/" + file;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return absent;
  if (!S_ISLNK(st.st_mode)) return followed_rule_file(full);
  std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
  const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return absent;
  target.resize(static_cast<std::size_t>(n));
  const auto named = inside_work_tree(file, target);
  const RuleFile as_link{"link:" + blake3::hex(blake3::digest(target)), false};
  if (!named || !git::is_safe_relative_path(*named) || !git::leading_dirs_are_real(work, *named)) return as_link;
  const std::string joined = *named;
  auto bytes = sys::read_regular_without_links(work + "/" + joined);
  if (!bytes) return as_link;
  return rule_file_of(*bytes);
}

// Where Git reads global attributes: core.attributesFile ("~/" meaning the
// home directory), else $XDG_CONFIG_HOME/git/attributes or
// ~/.config/git/attributes.
std::string global_attributes_path(const git::Repository& repo) {
  const char* home = std::getenv("HOME");
  if (auto configured = git::config_string(repo, "core.attributesFile")) {
    if (configured->rfind("~/", 0) == 0 && home) return std::string(home) + configured->substr(1);
    return *configured;
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/git/attributes";
  if (home) return std::string(home) + "/.config/git/attributes";
  return {};
}

void text(blake3::Hasher& h, std::string_view s) {
  std::string buf;
  vrel_core::bytes::Writer(buf).text(s);
  h.update(buf);
}

// Which of the listed HEAD entries are LFS pointer files, one slot per
// entry. Only a small blob can be one: the object header tells its size,
// and only those below the cutoff are read, spread over workers with
// repository handles of their own.
std::vector<std::optional<CommittedFacts::Pointer>> pointers_among(
    const git::Repository& repo, const std::vector<std::string>& listed,
    const std::vector<std::optional<git::TreeEntry>>& entries, std::size_t workers) {
  constexpr std::size_t kChunk = 1024;
  std::vector<std::optional<CommittedFacts::Pointer>> out(listed.size());
  const std::size_t chunks = (listed.size() + kChunk - 1) / kChunk;
  const auto read_chunk = [&](const git::Repository& own, std::size_t k) {
    for (std::size_t i = k * kChunk; i < std::min(listed.size(), (k + 1) * kChunk); ++i) {
      const auto& e = entries[i];
      if (!e || !git::file_mode::is_file_blob(e->mode)) continue;
      if (auto size = git::object_size(own, e->oid); size && *size >= layers::lfs::kMaxPointerBytes) continue;
      auto bytes = git::blob_data(own, e->oid);
      if (!bytes) continue;
      if (auto pointer = layers::lfs::parse_lfs_pointer(*bytes))
        out[i] = CommittedFacts::Pointer{listed[i], pointer->oid, pointer->size};
    }
    return true;
  };
  git::for_each_with_handles(repo, chunks, sys::worker_count(chunks, workers), read_chunk);
  return out;
}

}  // namespace

std::string Availability::key_text() const {
  std::string out = schema::hex32(keys::availability_hash(lfs, sparse, promisor));
  if (!lfs_objects.empty()) out += "+lfs:" + lfs_objects;
  return out;
}

bool gitattributes_blob_has_lfs(const git::Repository& repo, const std::string& path) {
  auto bytes = head_regular_blob(repo, path);
  return bytes && bytes->find("filter=lfs") != std::string::npos;
}

std::set<std::string> anchored_paths(const CommittedRecords& records) {
  std::set<std::string> out;
  for (const auto& [name, vrel] : records)
    for (const auto& [id, anchor] : vrel.anchors) out.insert(anchor.path);
  return out;
}

std::set<std::string> ancestor_dirs_of(const std::set<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths)
    for (auto& d : ancestor_dirs(p)) out.insert(std::move(d));
  return out;
}

CommittedFacts committed_facts_from_attributes(const git::Repository& repo, const std::string& head_tree,
                                              const CommittedRecords* records, const std::set<std::string>& anchored) {
  CommittedFacts facts;
  if (!records) {
    facts.lfs_relevant = true;
    facts.pointers_searched = true;
    facts.anchored_dirs.insert("");
    return facts;
  }
  facts.anchored_dirs = ancestor_dirs_of(anchored);
  facts.anchored_dirs.insert("");
  facts.anchored_known = true;
  facts.anchored_hashes.reserve(anchored.size());
  for (const auto& path : anchored) facts.anchored_hashes.push_back(CommittedFacts::path_hash(path));
  std::sort(facts.anchored_hashes.begin(), facts.anchored_hashes.end());
  // The attributes files of every directory looked up in one opened tree
  // of HEAD; where that tree cannot be read, one by one.
  std::vector<std::string> files;
  files.reserve(facts.anchored_dirs.size());
  for (const auto& dir : facts.anchored_dirs) files.push_back(attributes_file_in(dir));
  auto entries = git::tree_entries_in(repo, head_tree, files);
  for (std::size_t i = 0; i < files.size() && !facts.lfs_relevant; ++i) {
    if (!entries) {
      facts.lfs_relevant = gitattributes_blob_has_lfs(repo, files[i]);
      continue;
    }
    const auto& e = (*entries)[i];
    if (!e || !git::file_mode::is_file_blob(e->mode)) continue;
    auto bytes = git::blob_data(repo, e->oid);
    facts.lfs_relevant = bytes && bytes->find("filter=lfs") != std::string::npos;
  }
  return facts;
}

std::optional<std::vector<CommittedFacts::Pointer>> committed_pointers(const git::Repository& repo,
                                                                       const std::string& head_tree,
                                                                       const std::set<std::string>& anchored,
                                                                       std::size_t workers) {
  // Every anchored path looked up in one opened tree; small regular files
  // are read to see whether they are pointers.
  const std::vector<std::string> listed(anchored.begin(), anchored.end());
  auto entries = git::tree_entries_in(repo, head_tree, listed);
  if (!entries) return std::nullopt;
  std::vector<CommittedFacts::Pointer> out;
  for (auto& pointer : pointers_among(repo, listed, *entries, workers))
    if (pointer) out.push_back(std::move(*pointer));
  return out;
}

void add_pointers(CommittedFacts& facts, std::optional<std::vector<CommittedFacts::Pointer>> pointers) {
  facts.pointers_searched = true;
  // A tree that cannot be read makes LFS relevant, as a pointer does.
  if (!pointers) {
    facts.lfs_relevant = true;
    return;
  }
  facts.pointers = std::move(*pointers);
  if (!facts.pointers.empty()) facts.lfs_relevant = true;
}

CommittedFacts committed_facts(const git::Repository& repo, const std::string& head_tree,
                               const CommittedRecords* records) {
  const std::set<std::string> anchored = records ? anchored_paths(*records) : std::set<std::string>();
  CommittedFacts facts = committed_facts_from_attributes(repo, head_tree, records, anchored);
  if (records) add_pointers(facts, committed_pointers(repo, head_tree, anchored));
  return facts;
}

namespace {

constexpr std::uint8_t kFactsVersion = 3;

// Whether `git lfs version` exits 0. Standard input is /dev/null, so it can
// never wait on ours.
bool lfs_command_works() {
  process::Command cmd;
  cmd.program = "git";
  cmd.args = {"lfs", "version"};
  cmd.pipe_stdout = false;
  auto child = process::Child::spawn(cmd);
  if (!child) return false;
  return child->finish(std::chrono::seconds(10)) == 0;
}

// Which anchored HEAD pointer files have their object in the local store.
std::string lfs_object_presence(const git::Repository& repo, const CommittedFacts& facts) {
  layers::lfs::LfsSlot slot;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& p : facts.pointers) {
    const bool present = layers::lfs::lfs_object_present(repo, slot, layers::lfs::LfsPointer{p.oid, p.size});
    entries.emplace_back(p.path, present ? "present" : "missing");
  }
  return schema::hex32(keys::content_identity_fingerprint(keys::TAG_AVAILABILITY, entries));
}

}  // namespace

std::uint64_t CommittedFacts::path_hash(std::string_view path) {
  const vrel_core::blake3::Digest d = vrel_core::blake3::digest(path);
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < 8; ++i) h = h << 8 | d[i];
  return h;
}

bool CommittedFacts::may_be_anchored(std::string_view path) const {
  return !anchored_known || std::binary_search(anchored_hashes.begin(), anchored_hashes.end(), path_hash(path));
}

std::string encode_facts(const CommittedFacts& facts) {
  std::string out;
  vrel_core::bytes::Writer w(out);
  w.u8(kFactsVersion);
  w.boolean(facts.lfs_relevant);
  w.u64le(facts.anchored_dirs.size());
  for (const auto& d : facts.anchored_dirs) w.text(d);
  w.u64le(facts.pointers.size());
  for (const auto& p : facts.pointers) {
    w.text(p.path);
    w.text(p.oid);
    w.boolean(p.size.has_value());
    w.u64le(p.size.value_or(0));
  }
  w.boolean(facts.pointers_searched);
  w.boolean(facts.anchored_known);
  w.u64le(facts.anchored_hashes.size());
  for (const std::uint64_t h : facts.anchored_hashes) w.u64le(h);
  return out;
}

std::optional<CommittedFacts> decode_facts(std::string_view bytes) {
  vrel_core::bytes::Reader r(bytes);
  CommittedFacts facts;
  if (r.u8() != kFactsVersion) return std::nullopt;
  facts.lfs_relevant = r.boolean();
  // Every entry takes at least 8 bytes, so no count can ask for more than
  // the input holds.
  const std::uint64_t dirs = r.u64le();
  if (dirs > r.remaining() / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < dirs && r.ok(); ++i) facts.anchored_dirs.insert(r.text());
  const std::uint64_t pointers = r.u64le();
  if (pointers > r.remaining() / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < pointers && r.ok(); ++i) {
    CommittedFacts::Pointer p;
    p.path = r.text();
    p.oid = r.text();
    const bool has_size = r.boolean();
    const std::uint64_t size = r.u64le();
    if (has_size) p.size = size;
    facts.pointers.push_back(std::move(p));
  }
  facts.pointers_searched = r.boolean();
  facts.anchored_known = r.boolean();
  const std::uint64_t hashes = r.u64le();
  if (hashes > r.remaining() / 8) return std::nullopt;
  facts.anchored_hashes.reserve(hashes);
  for (std::uint64_t i = 0; i < hashes && r.ok(); ++i) facts.anchored_hashes.push_back(r.u64le());
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return facts;
}

namespace {
constexpr std::uint8_t kConvertedVersion = 1;
void texts(vrel_core::bytes::Writer& w, const std::set<std::string>& set) {
  w.u64le(set.size());
  for (const auto& t : set) w.text(t);
}
bool texts(vrel_core::bytes::Reader& r, std::set<std::string>& set) {
  // Every text takes at least 8 bytes, so no count can ask for more than
  // the input holds.
  const std::uint64_t n = r.u64le();
  if (n > r.remaining() / 8) return false;
  for (std::uint64_t i = 0; i < n && r.ok(); ++i) set.insert(r.text());
  return r.ok();
}
}  // namespace

std::string encode_converted(const Converted& converted) {
  std::string out;
  vrel_core::bytes::Writer w(out);
  w.u8(kConvertedVersion);
  texts(w, converted.names);
  texts(w, converted.filtered);
  texts(w, converted.paths);
  return out;
}

std::optional<Converted> decode_converted(std::string_view bytes) {
  vrel_core::bytes::Reader r(bytes);
  Converted c;
  if (r.u8() != kConvertedVersion) return std::nullopt;
  if (!texts(r, c.names) || !texts(r, c.filtered) || !texts(r, c.paths)) return std::nullopt;
  if (r.remaining() != 0) return std::nullopt;
  return c;
}

namespace {

// The kernel stamps file times from the coarse clock, which moves in steps
// of a few milliseconds: a file changed in the step it was last looked at
// keeps its times. A margin of several steps keeps such a file off the
// stat-based identity.
constexpr std::int64_t kRacyMargin = 20'000'000;

// "stat:{dev}:{ino}:{mode in octal, as Git records it}:{size}:{mtime
// ns}:{ctime ns}", written field by field: a warm run makes one for every
// converted file.
std::string identity_of(const git::StatCleanCheck::FileStat& st, std::int64_t racy_from) {
  if (!S_ISREG(st.mode) && !S_ISLNK(st.mode)) return std::string(kAbsent);
  if (st.mtime_ns >= racy_from || st.ctime_ns >= racy_from) return {};
  std::string text = "stat";
  text.reserve(96);
  char digits[24];
  const auto field = [&](auto value, int base = 10) {
    text += ':';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value, base).ptr);
  };
  field(st.dev);
  field(st.ino);
  field(st.mode, 8);
  field(st.size);
  field(st.mtime_ns);
  field(st.ctime_ns);
  return text;
}

}  // namespace

std::string stat_identity(const std::string& work, const std::string& path, std::int64_t racy_from,
                          git::LeadingDirsMemo* dirs) {
  if (!git::is_safe_relative_path(path)) return std::string(kAbsent);
  struct stat st;
  if (dirs) {
    if (!dirs->lstat(path, st)) return std::string(kAbsent);
  } else if (!git::leading_dirs_are_real(work, path) || ::lstat((work + "/" + path).c_str(), &st) != 0) {
    return std::string(kAbsent);
  }
  return identity_of(git::StatCleanCheck::FileStat::of(st), racy_from);
}

std::string converted_identity(const git::Repository& repo, const Converted& converted,
                               const git::StatCleanCheck::LookedAt* looked) {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(converted.paths.size());
  for (const auto& path : converted.paths) entries.emplace_back(path, std::string());
  const auto work = repo.work_dir_path();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const std::int64_t racy_from = sys::nanoseconds(now) - kRacyMargin;
  // Any change to a file sets its change time to the clock's time then,
  // which no one can set back: a file whose times lie before the racy
  // margin and are the same as when an answer was stored holds the bytes it
  // held then. A warm run asks this of every converted file, hundreds of
  // `lstat` calls: where the index check has just looked at them, what it
  // found serves; the others are shared by a few threads.
  std::vector<std::size_t> ask;
  if (work) {
    std::vector<std::optional<git::StatCleanCheck::FileStat>> found;
    if (looked) found = looked->find(converted.paths);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i < found.size() && found[i]) entries[i].second = identity_of(*found[i], racy_from);
      else ask.push_back(i);
    }
    constexpr std::size_t kPerRun = 64;
    const std::size_t runs = (ask.size() + kPerRun - 1) / kPerRun;
    const std::size_t workers = sys::worker_count(runs, std::min<std::size_t>(4, ask.size() / 128));
    std::vector<git::LeadingDirsMemo> dirs;
    dirs.reserve(std::max<std::size_t>(workers, 1));
    for (std::size_t w = 0; w < std::max<std::size_t>(workers, 1); ++w) dirs.emplace_back(*work);
    sys::parallel_for(runs, workers, [&](std::size_t worker, std::size_t run) {
      const std::size_t end = std::min(ask.size(), (run + 1) * kPerRun);
      for (std::size_t i = run * kPerRun; i < end; ++i)
        entries[ask[i]].second = stat_identity(*work, entries[ask[i]].first, racy_from, &dirs[worker]);
      return true;
    });
  }
  // A file changed too recently to tell is read.
  for (auto& [path, identity] : entries) {
    if (!work) identity = std::string(kAbsent);
    else if (identity.empty()) identity = file_content_identity(repo, path);
  }
  return schema::hex32(keys::content_identity_fingerprint(keys::TAG_MODE_EFFECTIVE, entries));
}

Availability probe_availability(const git::Repository& repo, const CommittedFacts& facts) {
  Availability a;
  if (facts.lfs_relevant) {
    a.lfs = lfs_command_works();
    // Content read through the store holds only while the store does.
    a.lfs_objects = lfs_object_presence(repo, facts);
  }
  a.sparse = sparse_probe(repo);
  a.promisor = promisor_probe(repo);
  return a;
}

bool sparse_probe(const git::Repository& repo) {
  struct stat st;
  return ::lstat((repo.git_dir() + "/info/sparse-checkout").c_str(), &st) == 0;
}

bool promisor_probe(const git::Repository& repo) { return git::promisor_active(repo); }

namespace {

// The rule files outside the work tree: the Git directories' own, the
// system's, and the global one (core.attributesFile or its default).
std::set<std::string> outside_rule_files(const git::Repository& repo) {
  std::set<std::string> files{repo.git_dir() + "/info/attributes", repo.common_dir() + "/info/attributes",
                              "/etc/gitattributes"};
  if (const std::string global = global_attributes_path(repo); !global.empty()) files.insert(global);
  return files;
}

// The work tree's rule file in `dir`, read once per run through `known`.
// Most directories hold none, which one lstat tells.
const RuleFile& worktree_rule_file_in(const std::optional<std::string>& work, const std::string& dir,
                                      RuleFileIdentities& known) {
  auto [it, fresh] = known.try_emplace(dir, RuleFile{std::string(kAbsent), false});
  if (fresh && work) it->second = worktree_rule_file(*work, attributes_file_in(dir));
  return it->second;
}

}  // namespace

vrel_core::blake3::Digest answer_digest(const git::Repository& repo, const engine::ResolveOptions& options,
                                        const std::set<std::string>& dirs, RuleFileIdentities* seen) {
  blake3::Hasher h;
  h.update(std::string_view("gv.cache_v2.answer\0", 19));
  text(h, GIT_VREL_VERSION);
  text(h, fmt::format("{:a}", options.fuzzy_threshold));
  const auto filter = schema::filter_config_hash(repo);
  h.update(std::string_view(reinterpret_cast<const char*>(filter.data()), filter.size()));

  std::vector<std::pair<std::string, std::string>> sources;
  for (const auto& f : outside_rule_files(repo)) sources.emplace_back(f, followed_rule_file(f).identity);
  if (auto configured = git::config_string(repo, "core.attributesFile"))
    sources.emplace_back("core.attributesFile", *configured);
  const auto work = repo.work_dir_path();
  RuleFileIdentities own;
  RuleFileIdentities& known = seen ? *seen : own;
  for (const auto& d : dirs)
    sources.emplace_back("worktree:" + attributes_file_in(d), worktree_rule_file_in(work, d, known).identity);
  const auto digest = keys::content_identity_fingerprint(keys::TAG_MODE_EFFECTIVE, sources);
  h.update(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return h.finalize();
}

bool lfs_named_outside_head(const git::Repository& repo, const std::set<std::string>& dirs, RuleFileIdentities* seen) {
  for (const auto& f : outside_rule_files(repo))
    if (followed_rule_file(f).names_lfs) return true;
  const auto work = repo.work_dir_path();
  RuleFileIdentities own;
  RuleFileIdentities& known = seen ? *seen : own;
  return std::any_of(dirs.begin(), dirs.end(),
                     [&](const std::string& d) { return worktree_rule_file_in(work, d, known).names_lfs; });
}

std::string lfs_store_identity(const git::Repository& repo) {
  // Objects sit two directory levels down: objects/ab/cd/abcd...
  const std::string root = layers::lfs::lfs_objects_dir(repo);
  auto top = sys::list_dir(root);
  if (!top) return std::string(kAbsent);
  std::vector<std::pair<std::string, std::string>> objects;
  for (const auto& a : *top) {
    if (a.type != sys::EntryType::Directory) continue;
    auto middle = sys::list_dir(root + "/" + a.name);
    if (!middle) continue;
    for (const auto& b : *middle) {
      if (b.type != sys::EntryType::Directory) continue;
      const std::string dir = a.name + "/" + b.name;
      auto files = sys::list_dir(root + "/" + dir);
      if (!files) continue;
      for (const auto& f : *files) {
        // Presence is judged by a stat that follows links.
        struct stat st;
        const std::string rel = dir + "/" + f.name;
        if (::stat((root + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode))
          objects.emplace_back(rel, std::to_string(st.st_size));
      }
    }
  }
  return schema::hex32(keys::content_identity_fingerprint(keys::TAG_AVAILABILITY, objects));
}

std::vector<std::pair<std::string, std::string>> mode_entries() {
  return {{"rename-budget", std::to_string(layers::rename_budget())}};
}

Result<VrelListing> list_vrel_files(const git::Repository& repo, std::string_view root) {
  const vrel_file_reader::VrelFileReader reader(repo, root);
  VrelListing out;
  out.committed = reader.committed_vrel_names();
  if (auto work = repo.work_dir_path()) {
    auto walk = TRY(vrel_file_reader::walk_storage(*work + "/" + std::string(root), false));
    out.leftovers = walk.has_leftovers();
    out.worktree = std::move(walk.names);
    std::sort(out.worktree.begin(), out.worktree.end());
    out.worktree.erase(std::unique(out.worktree.begin(), out.worktree.end()), out.worktree.end());
  }
  return out;
}

std::vector<std::string> uncommitted_vrel_paths(const VrelListing& listing, std::string_view root) {
  // Both lists are sorted: one walk over the two, ten thousand names in one
  // pass and no search of the committed list for each.
  std::vector<std::string> out;
  auto committed = listing.committed.begin();
  for (const auto& name : listing.worktree) {
    while (committed != listing.committed.end() && *committed < name) ++committed;
    if (committed == listing.committed.end() || *committed != name) out.push_back(std::string(root) + "/" + name);
  }
  return out;
}

bool has_gitattributes_component(const std::set<std::string>& dirty) {
  for (const auto& path : dirty) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string_view part =
          std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part == ".gitattributes") return true;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

std::set<std::string> dirty_vrel_names(const std::set<std::string>& dirty, std::string_view root) {
  std::set<std::string> out;
  const std::string prefix = std::string(root) + "/";
  for (const auto& path : dirty)
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
      out.insert(path.substr(prefix.size()));
  return out;
}

Result<Affected> vrels_affected_given(const git::Repository& repo, const std::set<std::string>& dirty,
                                      std::string_view root, Affected committed) {
  Affected out = std::move(committed);
  out.dirty_files_read = true;
  for (const auto& name : dirty_vrel_names(dirty, root)) {
    out.names.insert(name);
    auto vrel = vrel::read::read_vrel_in(repo, name, root);
    if (!vrel) {
      // Deleted, or in a merge conflict: nothing anchored that counts.
      if (vrel.error().is(types::ErrorKind::VrelNotFound)) continue;
      if (vrel.error().is(types::ErrorKind::VrelConflict)) {
        out.dirty_conflict = true;
        continue;
      }
      return vrel.error();
    }
    out.dirty_totals[name] = vrel->anchors.size();
    for (const auto& [id, anchor] : vrel->anchors) {
      out.anchor_paths.insert(anchor.path);
      if (vrel_root::classify_interior_anchor(root, anchor.path)) out.dirty_interior = true;
    }
  }
  return out;
}

Result<Affected> vrels_affected_by(const git::Repository& repo, const std::set<std::string>& dirty,
                                   std::string_view root) {
  Affected out;
  out.names = dirty_vrel_names(dirty, root);
  if (dirty.empty()) return out;
  auto loaded = TRY(vrel::read::load_all_vrels_in(repo, root));
  for (const auto& [name, vrel] : loaded.vrels) {
    bool affected = out.names.count(name) > 0;
    for (const auto& [id, anchor] : vrel.anchors)
      if (!affected && dirty.count(anchor.path)) affected = true;
    if (!affected) continue;
    out.names.insert(name);
    for (const auto& [id, anchor] : vrel.anchors) out.anchor_paths.insert(anchor.path);
  }
  return out;
}

std::string file_content_identity(const git::Repository& repo, const std::string& path) {
  auto entry = git::read_worktree_entry(repo, path);
  if (!entry) return std::string(kAbsent);
  switch (entry->kind) {
    case git::WorktreeEntry::Kind::Regular: return blake3::hex(blake3::digest(entry->bytes));
    case git::WorktreeEntry::Kind::Symlink: return "symlink:" + blake3::hex(blake3::digest(entry->bytes));
    default: return std::string(kAbsent);
  }
}

}  // namespace resolver::cache_v2::inputs
