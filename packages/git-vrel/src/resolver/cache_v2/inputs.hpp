#pragma once
// What a stored answer depends on beyond HEAD: which kinds of content can be
// read (Git LFS, sparse checkout, promisor objects), the attribute files and
// settings that change how content is read, the vrel files and paths a dirty
// state touches, and the identity of a work-tree file. Everything here only
// reads; the probes never fail.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "git/stat_clean.hpp"
#include "git/worktree.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"
#include "vrel_core/blake3.hpp"

namespace resolver::cache_v2::inputs {

// The vrels committed at HEAD, by name, as their HEAD files hold them.
using CommittedRecords = std::map<std::string, types::Vrel>;

// Which kinds of content could be read, and (when Git LFS is relevant)
// which LFS objects of anchored pointer files the local store holds: a
// stored answer that read such content holds only while the store does.
struct Availability {
  bool lfs = false;
  bool sparse = false;
  bool promisor = false;
  std::string lfs_objects;  // empty, or the hex digest of the anchored pointers' presence
  // The text the baseline manifest is keyed by.
  std::string key_text() const;
};

// What the committed vrels need of HEAD on every run, worked out once per
// committed state and stored: whether Git LFS is relevant to them, the
// directories on the way to every anchored path (their attribute files shape
// how content is read), and the anchored paths that are LFS pointer files.
struct CommittedFacts {
  bool lfs_relevant = false;
  std::set<std::string> anchored_dirs;  // "" for the top level
  struct Pointer {
    std::string path, oid;
    std::optional<std::uint64_t> size;
    bool operator==(const Pointer&) const = default;
  };
  std::vector<Pointer> pointers;  // only when LFS is relevant
  // Whether the anchored HEAD blobs were searched for pointer files. They
  // are only where a rule could make an anchored path an LFS path: a run
  // that finds such a rule outside HEAD searches them then.
  bool pointers_searched = false;
  // A 64-bit hash of every anchored path, sorted, when the records could be
  // read: whether a path is anchored can be told without them (a hash that
  // collides says yes, never no).
  bool anchored_known = false;
  std::vector<std::uint64_t> anchored_hashes;
  static std::uint64_t path_hash(std::string_view path);
  bool may_be_anchored(std::string_view path) const;
  bool operator==(const CommittedFacts&) const = default;
};
// From the HEAD versions of the vrel files; null `records` (they cannot be
// read) makes LFS relevant. LFS is relevant when a committed attributes file
// on the way to an anchored path (the top-level one included) mentions
// "filter=lfs", or an anchored path is a committed pointer file.
CommittedFacts committed_facts(const git::Repository& repo, const std::string& head_tree,
                               const CommittedRecords* records);
// The same in steps, for a caller with other work to do while the pointer
// files are found (which reads every anchored HEAD blob): the facts that the
// attribute files give (`anchored` holds the records' anchored paths), the
// pointer files among the anchored paths (none when HEAD's tree cannot be
// read; any handle of the repository will do; read by at most `workers`
// threads), and the two put together.
CommittedFacts committed_facts_from_attributes(const git::Repository& repo, const std::string& head_tree,
                                              const CommittedRecords* records, const std::set<std::string>& anchored);
std::optional<std::vector<CommittedFacts::Pointer>> committed_pointers(const git::Repository& repo,
                                                                       const std::string& head_tree,
                                                                       const std::set<std::string>& anchored,
                                                                       std::size_t workers = 8);
void add_pointers(CommittedFacts& facts, std::optional<std::vector<CommittedFacts::Pointer>> pointers);
std::string encode_facts(const CommittedFacts& facts);
std::optional<CommittedFacts> decode_facts(std::string_view bytes);

// The committed vrels with an anchor on a path that Git does not read as
// HEAD holds it, so that a clean tree does not vouch for them: their
// answers hold only while those files hold the bytes they were computed
// from. `paths` are those anchored paths; `filtered` names the vrels among
// them read through a filter driver, whose health no key can hold.
struct Converted {
  std::set<std::string> names;
  std::set<std::string> filtered;
  std::set<std::string> paths;
  bool operator==(const Converted&) const = default;
};
std::string encode_converted(const Converted& converted);
std::optional<Converted> decode_converted(std::string_view bytes);
// The work-tree identities of the converted paths, as one digest (hex):
// what a stored answer over them was computed from. A file is identified by
// what `lstat` says of it where its times lie before `racy_from`, else by
// its bytes; one identity taken before an answer is computed and found the
// same afterwards vouches for the bytes the answer read.
// `looked`, where given, is every tracked file as the index check found it
// moments before: what it says of a file stands for `lstat`'s.
std::string converted_identity(const git::Repository& repo, const Converted& converted,
                               const git::StatCleanCheck::LookedAt* looked = nullptr);
// The stat-based identity of the work-tree entry at `path` under `work`
// ("absent" for anything but a regular file or a link, and for a path that
// cannot name a work-tree file), or empty when the entry changed at or
// after `racy_from` (nanoseconds of the real-time clock), too recently for
// its times to tell.
// `dirs`, when given, answers for the leading directories of every path of
// one pass, and looks at each path through its directory.
std::string stat_identity(const std::string& work, const std::string& path, std::int64_t racy_from,
                          git::LeadingDirsMemo* dirs = nullptr);

// All three flags; `git lfs version` runs (standard input from /dev/null)
// only when LFS is relevant.
Availability probe_availability(const git::Repository& repo, const CommittedFacts& facts);
// A sparse-checkout file (or anything) at info/sparse-checkout of the work
// tree's own Git directory: a linked work tree has its own.
bool sparse_probe(const git::Repository& repo);
// A name beginning with "promisor" in objects/info of the common Git directory.
bool promisor_probe(const git::Repository& repo);
// Whether HEAD's regular file at `path` contains the bytes "filter=lfs".
bool gitattributes_blob_has_lfs(const git::Repository& repo, const std::string& path);

// The directories on the way to each path, nearest first per path; "" for the top level.
std::set<std::string> ancestor_dirs_of(const std::set<std::string>& paths);
// The digest of what shapes every answer but is not in HEAD: the program's
// version, the fuzzy threshold, the filter configuration, and the attribute
// sources outside HEAD (info/attributes, core.attributesFile or its
// default, the system file, and the work-tree ".gitattributes" of each of
// the directories, tracked or not; each as read through symbolic links).
// `seen` keeps the work-tree rule files' identities by directory across
// calls, so that a run digesting twice (its committed key, then its dirty
// state's) looks at each file once.
struct RuleFile {
  std::string identity;
  bool names_lfs = false;  // it spells "filter=lfs"
};
using RuleFileIdentities = std::map<std::string, RuleFile>;
vrel_core::blake3::Digest answer_digest(const git::Repository& repo, const engine::ResolveOptions& options,
                                        const std::set<std::string>& dirs, RuleFileIdentities* seen = nullptr);
// Whether a rule file that HEAD does not vouch for names the LFS filter: one
// outside the work tree (the Git directories', the system's, the global
// one) or the work tree's own in one of `dirs`, tracked or not. Where none
// does, and no committed one on the way does either, no anchored path is an
// LFS path, whatever its HEAD blob holds. `seen` as for `answer_digest`.
bool lfs_named_outside_head(const git::Repository& repo, const std::set<std::string>& dirs,
                            RuleFileIdentities* seen = nullptr);
// The anchored paths of the records, each once.
std::set<std::string> anchored_paths(const CommittedRecords& records);

// What the local LFS store holds: every object file with its size, or
// "absent" without a store. A search for moved content reads the object of
// any LFS file it meets, so a dirty state's answer holds only while the
// store does.
std::string lfs_store_identity(const git::Repository& repo);

// The mode entries of a dirty state's key: what the uncommitted layers are
// read with (the rename budget).
std::vector<std::pair<std::string, std::string>> mode_entries();

// The vrel files HEAD and the work tree hold, by name (sorted), and whether
// the work tree holds leftovers of an interrupted write (a full load settles
// those first). Errors of the work-tree walk.
struct VrelListing {
  std::vector<std::string> committed;
  std::vector<std::string> worktree;
  bool leftovers = false;
};
Result<VrelListing> list_vrel_files(const git::Repository& repo, std::string_view root);
// Paths of the vrel files in the work tree that HEAD does not hold
// ("{root}/{name}").
std::vector<std::string> uncommitted_vrel_paths(const VrelListing& listing, std::string_view root);
// Whether a path of the set has a component ".gitattributes".
bool has_gitattributes_component(const std::set<std::string>& dirty);
// Vrels named by a dirty path under the root, and every loaded vrel with an
// anchor on a dirty path; ordered by name. Also the anchored paths of the
// affected vrels as the work tree holds them (their attribute files are part
// of the dirty state's key). Errors of loading the vrels.
struct Affected {
  std::set<std::string> names;
  std::set<std::string> anchor_paths;
  // Filled by `vrels_affected_given` for the vrel files that are dirty: the
  // anchors of each one the work tree holds, and whether one is in a merge
  // conflict or anchors a path inside the root.
  std::map<std::string, std::uint64_t> dirty_totals;
  bool dirty_files_read = false;
  bool dirty_conflict = false;
  bool dirty_interior = false;
};
Result<Affected> vrels_affected_by(const git::Repository& repo, const std::set<std::string>& dirty,
                                   std::string_view root);
// The vrels named by dirty paths under the root.
std::set<std::string> dirty_vrel_names(const std::set<std::string>& dirty, std::string_view root);
// The same answer as `vrels_affected_by` when what the committed vrel files
// say is known: `committed` holds the committed vrels with an anchor on a
// dirty path and the anchored paths of those whose files are not dirty (a
// vrel file git does not report holds what HEAD holds). Only the vrel files
// that are themselves dirty are read. Errors: reading one of them.
Result<Affected> vrels_affected_given(const git::Repository& repo, const std::set<std::string>& dirty,
                                      std::string_view root, Affected committed);
// The work-tree entry as Git sees it, never followed through a link: a
// regular file's BLAKE3 (hex), "symlink:" and the BLAKE3 of a link's target
// text, or "absent" for anything else and any failure.
std::string file_content_identity(const git::Repository& repo, const std::string& path);

}  // namespace resolver::cache_v2::inputs
