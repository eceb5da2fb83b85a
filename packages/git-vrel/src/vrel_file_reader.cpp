#include "vrel_file_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "git/hash.hpp"
#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "git/text.hpp"
#include "git/tree_walk.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "sys/replace.hpp"
#include "sys/file.hpp"
#include "sys/lock.hpp"
#include "sys/parallel.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_core/text.hpp"
#include "vrel_core/utf8.hpp"
#include "vrel_core/validation.hpp"

namespace vrel_file_reader {

std::string escaped_for_message(std::string_view text) {
  return vrel_core::text::escape_controls(text, {.invalid_bytes = true});
}

std::optional<types::Error> unusable_name(std::string_view name) {
  if (!vrel_core::utf8::is_valid(name))
    return types::Error::invalid_name(fmt::format("`{}` is not valid UTF-8", escaped_for_message(name)));
  auto valid = vrel_core::validation::validate_vrel_name(name);
  if (valid.ok()) return std::nullopt;
  // The rule's message quotes the name; a line feed in it must not end the line.
  if (valid.error().kind == vrel_core::error::Kind::ReservedName) return types::Error::reserved_name(std::string(name));
  return types::Error::invalid_name(escaped_for_message(valid.error().text));
}

bool is_skipped_component(std::string_view name) {
  if (name.empty()) return false;
  return name.front() == '.' || (name.size() >= 8 && name.ends_with(".EDITMSG"));
}

namespace {
constexpr std::string_view kSetAside = ".moving";
// For a file whose name leaves no room for the long suffix under the
// file-name limit.
constexpr std::string_view kSetAsideShort = ".mv";
}  // namespace

std::string set_aside_name(std::string_view file) {
  bool fits = 1 + file.size() + kSetAside.size() <= sys::kNameMax;
  return fmt::format(".{}{}", file, fits ? kSetAside : kSetAsideShort);
}

std::optional<std::string> set_aside_owner(std::string_view entry) {
  if (entry.size() < 2 || entry.front() != '.') return std::nullopt;
  entry.remove_prefix(1);
  if (entry.size() > kSetAsideShort.size() && entry.ends_with(kSetAsideShort))
    return std::string(entry.substr(0, entry.size() - kSetAsideShort.size()));
  std::size_t at = entry.rfind(kSetAside);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view tail = entry.substr(at + kSetAside.size());
  if (!tail.empty() && tail.front() != '-') return std::nullopt;
  return std::string(entry.substr(0, at));
}

HiddenEntry classify_hidden(std::string_view entry) {
  if (entry.empty() || entry.front() != '.') return HiddenEntry::Other;
  if (set_aside_owner(entry)) return HiddenEntry::SetAside;
  if (is_lock_name(entry) || sys::is_temp_name(entry)) return HiddenEntry::LockOrTemporary;
  return HiddenEntry::Other;
}

bool is_lock_name(std::string_view entry) {
  auto stem = sys::helper_file_stem(entry, ".", ".lock");
  return stem && vrel_core::validation::validate_vrel_name_shape(*stem).ok();
}

Result<StorageWalk> walk_storage(const std::string& dir, bool clock) {
  StorageWalk walk;
  if (clock) walk.began = sys::file_clock_now(dir);
  struct stat st;
  // A root that is a symbolic link is never followed.
  if (::lstat(dir.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return walk;
  if (!S_ISDIR(st.st_mode)) return sys::os_error("open directory", dir, ENOTDIR);
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    auto entries = TRY(sys::list_dir(rel.empty() ? dir : dir + "/" + rel));
    for (auto& e : entries) {
      // The bytes as they are: a name that is not UTF-8 is reported where it
      // is read, never turned into another name.
      std::string name = std::move(e.name);
      std::string path = rel.empty() ? name : rel + "/" + name;
      if (is_skipped_component(name)) {
        if (e.type != sys::EntryType::Regular) continue;
        switch (classify_hidden(name)) {
          case HiddenEntry::SetAside: walk.set_aside.push_back(std::move(path)); break;
          case HiddenEntry::LockOrTemporary: walk.abandonable.push_back(std::move(path)); break;
          case HiddenEntry::Other: break;
        }
        continue;
      }
      if (e.type == sys::EntryType::Directory) {
        walk.dirs.push_back(path);
        pending.push_back(std::move(path));
      } else {
        walk.names.push_back(std::move(path));
      }
    }
  }
  return walk;
}

namespace {

// In byte order, as a set of the names would hold them, once each.
void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool any_component_skipped(std::string_view rel) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    if (is_skipped_component(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

types::Error refused_link(const std::string& rel) {
  return types::Error::io_message(
      fmt::format("vrel file `{}` is or lies beyond a symbolic link; refusing to follow it", rel), ELOOP);
}

// Hands `add` each entry of `top` and its subtrees that is not a tree, under
// its path below `top`, passing over skipped names (and all below them).
// A subtree that cannot be read is handed over as an entry.
void walk_tree_entries(const git::Repository& repo, const git::TreePtr& top,
                       const std::function<void(std::string path, const git_oid& id)>& add) {
  git::walk_files(repo, top.get(), is_skipped_component, add);
}

// With `oids`, each name's blob id as well.
void collect_tree_entry_names(const git::Repository& repo, git::TreePtr top, std::set<std::string>& out,
                              std::map<std::string, std::string>* oids = nullptr) {
  walk_tree_entries(repo, top, [&](std::string rel, const git_oid& id) {
    if (oids) (*oids)[rel] = git::to_hex(id);
    out.insert(std::move(rel));
  });
}

}  // namespace

RootIndex RootIndex::load(const git::Repository& repo, std::string_view root) {
  RootIndex out;
  // The handle's shared parse of the index file: a large index is read once
  // per command, whoever asks.
  auto index = git::IndexSnapshot::current(repo);
  if (!index.ok()) {
    out.error_ = std::move(index).error();
    return out;
  }
  std::string prefix = std::string(root) + "/";
  for (const auto& e : (*index)->entries()) {
    std::string_view path = e.path_view();
    if (!path.starts_with(prefix)) continue;
    (e.stage == 0 ? out.merged_ : out.conflicted_).emplace(path);
    std::string rest(path.substr(prefix.size()));
    if (!any_component_skipped(rest)) out.names_.push_back(std::move(rest));
  }
  return out;
}

Result<bool> RootIndex::has_merged_entry(std::string_view path) const {
  if (error_) return *error_;
  return merged_.contains(path);
}

std::string VrelFileReader::vrel_path(std::string_view name) const {
  std::string path;
  path.reserve(root_.size() + 1 + name.size());
  path.append(root_).append(1, '/').append(name);
  return path;
}

const RootIndex& VrelFileReader::index_or_load(std::optional<RootIndex>& own) const {
  return index_ ? *index_ : own.emplace(RootIndex::load(repo_, root_));
}

Result<VrelFile> VrelFileReader::parse_counted(std::string_view name, const std::string& text) const {
  if (perf::enabled()) {
    perf::add(perf::LIST_LAYER_READS, 1);
    perf::add(perf::LIST_BYTES_PARSED, text.size());
  }
  auto parsed = VrelFile::parse(text);
  if (!parsed.ok()) return types::from_core_error(parsed.error(), name);
  return std::move(parsed).value();
}

Result<std::optional<VrelFile>> VrelFileReader::parsed_worktree(std::string_view name, const std::string& text,
                                                                git::RawOid* blob_id) const {
  if (git::utf8_error(text)) return types::Error::io_message("stream did not contain valid UTF-8", EILSEQ);
  auto parsed = TRY(parse_counted(name, text));
  // An id that cannot be made is one no blob has: it proves nothing.
  if (blob_id) *blob_id = git::hash_blob(text).value_or(git::RawOid{});
  return std::optional<VrelFile>(std::move(parsed));
}

OpenStorage OpenStorage::open(const git::Repository& repo, std::string_view root) {
  OpenStorage out;
  out.work_ = repo.work_dir_path();
  if (auto dir = VrelFileReader(repo, root).storage_dir()) out.dir_ = sys::open_dir_without_links(*dir);
  return out;
}

Result<const std::string*> VrelFileReader::work_dir(std::string& own) const {
  if (storage_ && storage_->work_) return &*storage_->work_;
  own = TRY(git::work_dir(repo_));
  return &own;
}

Result<std::optional<VrelFile>> VrelFileReader::read_worktree(std::string_view name) const {
  std::string own;
  const std::string* work = TRY(work_dir(own));
  return read_worktree_in(*work, name, vrel_path(name));
}

Result<std::optional<VrelFile>> VrelFileReader::read_worktree_in(const std::string& work, std::string_view name,
                                                                 const std::string& rel, git::RawOid* blob_id) const {
  if (!git::is_safe_relative_path(rel))
    return types::Error::io_message(fmt::format("refusing to read unsafe vrel path `{}`", rel), EINVAL);
  // Nothing is looked up through a symbolic link, not even the file's
  // metadata. A file reached without meeting one is read at once; anything
  // else is looked at step by step. Below the held storage directory the
  // name is the tail of `rel`.
  std::optional<std::string> text = storage_ && storage_->dir_
                                        ? sys::read_regular_beneath(storage_->dir_, rel.c_str() + root_.size() + 1)
                                        : sys::read_regular_without_links(work + "/" + rel);
  if (text) return parsed_worktree(name, *text, blob_id);
  std::string full = work + "/" + rel;
  switch (git::leading_dirs_of(work, rel)) {
    case git::LeadingDirs::Link: return refused_link(rel);
    case git::LeadingDirs::Missing: return std::optional<VrelFile>();
    case git::LeadingDirs::Real: break;
  }
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<VrelFile>();
    return sys::os_error("stat", full, errno);
  }
  if (S_ISLNK(st.st_mode)) return refused_link(rel);
  // A directory holds nested vrels and is none itself; anything else that is
  // not a regular file (a FIFO) is refused by the open, never waited on.
  if (S_ISDIR(st.st_mode)) return std::optional<VrelFile>();
  return parsed_worktree(name, TRY(sys::read_file(full, sys::Follow::No)), blob_id);
}

Result<std::optional<VrelFile>> VrelFileReader::read_effective(std::string_view name, git::RawOid* blob_id) const {
  std::optional<RootIndex> own;
  const RootIndex& index = index_or_load(own);
  std::string rel = vrel_path(name);
  // The storage can hold any file name: one that no vrel can have is
  // reported whenever there is something to read, and never used.
  auto unusable = unusable_name(name);
  if (index.is_conflicted(rel)) return unusable ? *unusable : types::Error::vrel_conflict(std::string(name));
  std::string own_work;
  const std::string* work = TRY(work_dir(own_work));
  auto read = read_worktree_in(*work, name, rel, blob_id);
  if (unusable && (!read.ok() || *read)) return *unusable;
  auto found = TRY(std::move(read));
  if (found) return found;
  // Absent in the work tree means deleted, whatever the index or HEAD hold;
  // their lookups only surface a broken repository.
  if (!TRY(index.has_merged_entry(rel))) TRY(git::tree_entry_at(repo_, "HEAD", rel));
  return std::optional<VrelFile>();
}

Result<std::optional<VrelFile>> VrelFileReader::read_head(std::string_view name) const {
  auto entry = TRY(git::tree_entry_at(repo_, "HEAD", vrel_path(name)));
  if (!entry) return std::optional<VrelFile>();
  if (auto unusable = unusable_name(name)) return *unusable;
  std::string text = TRY(git::read_git_text(repo_, entry->oid));
  return std::optional<VrelFile>(TRY(parse_counted(name, text)));
}

std::optional<std::string> VrelFileReader::storage_dir() const {
  auto work = repo_.work_dir_path();
  if (!work) return std::nullopt;
  return *work + "/" + std::string(root_);
}

void VrelFileReader::take_walk(StorageWalk&& walk, std::vector<std::string>& out, StorageWalk* leftovers) {
  out.insert(out.end(), std::make_move_iterator(walk.names.begin()), std::make_move_iterator(walk.names.end()));
  if (leftovers) {
    leftovers->set_aside = std::move(walk.set_aside);
    leftovers->abandonable = std::move(walk.abandonable);
    leftovers->began = walk.began;
  }
}

Result<void> VrelFileReader::collect_worktree_names(std::vector<std::string>& out, StorageWalk* leftovers) const {
  auto dir = storage_dir();
  if (!dir) return {};
  take_walk(TRY(walk_storage(*dir)), out, leftovers);
  return {};
}

git::TreePtr VrelFileReader::head_root_tree() const { return git::head_subtree(repo_, root_); }

void VrelFileReader::collect_head_names(std::set<std::string>& out, std::map<std::string, std::string>* oids) const {
  if (auto tree = head_root_tree()) collect_tree_entry_names(repo_, std::move(tree), out, oids);
}

// The three sources name mostly the same vrels, ten thousand each in a large
// repository: gathered in one list and sorted once, not put into a tree one
// by one.
Result<std::vector<std::string>> VrelFileReader::list_vrel_names(StorageWalk* leftovers) const {
  std::vector<std::string> names;
  TRY(collect_worktree_names(names, leftovers));
  append_committed_names(names);
  std::optional<RootIndex> own;
  const RootIndex& index = index_or_load(own);
  names.insert(names.end(), index.names().begin(), index.names().end());
  sort_unique(names);
  return names;
}

Result<std::vector<std::string>> VrelFileReader::effective_vrel_names(StorageWalk* leftovers) const {
  auto dir = storage_dir();
  return effective_vrel_names(dir ? walk_storage(*dir) : Result<StorageWalk>(StorageWalk{}), leftovers);
}

Result<std::vector<std::string>> VrelFileReader::effective_vrel_names(Result<StorageWalk> walked,
                                                                      StorageWalk* leftovers) const {
  std::optional<RootIndex> own;
  const RootIndex& index = index_or_load(own);
  if (index.failed()) return list_vrel_names(leftovers);
  std::vector<std::string> names;
  take_walk(TRY(std::move(walked)), names, leftovers);
  sort_unique(names);
  // The index lists mostly the same names, in byte order already: most
  // often it adds none, and the list is not sorted again.
  std::vector<std::string> extra;
  const auto& listed = index.names();
  if (std::is_sorted(listed.begin(), listed.end()))
    std::set_difference(listed.begin(), listed.end(), names.begin(), names.end(), std::back_inserter(extra));
  else
    extra = listed;
  if (extra.empty()) return names;
  names.insert(names.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  sort_unique(names);
  return names;
}

Result<std::vector<std::string>> VrelFileReader::worktree_vrel_names() const {
  std::vector<std::string> names;
  TRY(collect_worktree_names(names, nullptr));
  sort_unique(names);
  return names;
}

// Workers for reading every committed vrel file at once.
constexpr std::size_t kHeadReadWorkers = 8;

Result<std::vector<std::pair<std::string, VrelFile>>> VrelFileReader::read_head_all() const {
  return read_head_blobs(committed_vrel_blobs());
}

VrelFileReader::CommittedBlobs VrelFileReader::committed_vrel_blobs() const {
  std::set<std::string> names;
  std::map<std::string, std::string> oids;
  collect_head_names(names, &oids);
  CommittedBlobs out;
  out.reserve(names.size());
  for (const auto& name : names)
    if (auto oid = oids.find(name); oid != oids.end()) out.emplace_back(name, std::move(oid->second));
    // else: a name the tree holds as something else than a file
  return out;
}

Result<std::vector<std::pair<std::string, VrelFile>>> VrelFileReader::read_head_blobs(
    const CommittedBlobs& files) const {
  // Thousands of small blobs, each inflated and parsed: spread over workers
  // with handles of their own. The first failure in name order is the
  // answer, as one reader going through the names would give it.
  std::vector<std::optional<Result<VrelFile>>> read(files.size());
  const auto read_one = [&](const git::Repository& handle, std::size_t i) {
    if (auto unusable = unusable_name(files[i].first)) {
      read[i] = std::move(*unusable);
      return true;
    }
    auto text = git::read_git_text(handle, files[i].second);
    read[i] = text ? VrelFileReader(handle, root_).parse_counted(files[i].first, *text)
                   : Result<VrelFile>(std::move(text).error());
    return true;
  };
  git::for_each_with_handles(repo_, files.size(), sys::worker_count(files.size(), kHeadReadWorkers), read_one);
  std::vector<std::pair<std::string, VrelFile>> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) out.emplace_back(files[i].first, TRY(std::move(*read[i])));
  return out;
}

void VrelFileReader::append_committed_names(std::vector<std::string>& out) const {
  if (auto tree = head_root_tree())
    walk_tree_entries(repo_, tree, [&](std::string rel, const git_oid&) {
      out.push_back(std::move(rel));
    });
}

std::vector<std::string> VrelFileReader::committed_vrel_names() const {
  // Gathered in a list and sorted once: ten thousand names put into a tree
  // one by one, then copied out, cost twice as much.
  std::vector<std::string> names;
  append_committed_names(names);
  sort_unique(names);
  return names;
}

}  // namespace vrel_file_reader
