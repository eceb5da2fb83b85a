#include "resolver/walker/path_log.hpp"

#include <algorithm>
#include <queue>
#include <unordered_set>

#include "git/config.hpp"
#include "git/error.hpp"
#include "git/object_reader.hpp"
#include "git/revisions.hpp"
#include "resolver/bloom/commit_graph.hpp"
#include "resolver/walker/tree_paths.hpp"
#include "sys/file.hpp"
#include "vrel_core/open_table.hpp"

namespace resolver::walker {

namespace {

using git::RawOid;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// How many commits go by between two looks at the clock.
constexpr std::size_t CLOCK_EVERY = 256;

struct IdHash {
  std::size_t operator()(const RawOid& id) const { return git::id_hash(id); }
};

// The file at a commit, once looked up.
enum class Presence : std::uint8_t { Unknown, Absent, Present };

struct Node {
  RawOid id{};
  RawOid tree{};
  std::int64_t time = 0;
  std::uint32_t parents_begin = 0;
  std::uint32_t parent_count = 0;
  std::uint32_t graph_position = NONE;
  std::uint32_t children = 0;  // reachable commits that have this one as a parent
  bool cut = false;            // a shallow boundary: its parents are not in the clone
  Presence presence = Presence::Unknown;
  RawOid blob{};
};

// The commits reachable from HEAD with their links, in the order they were
// found, and an index from id to place (open addressing over a flat table:
// one probe of one array per lookup, no node per commit).
struct Graph {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> parents;  // every node's parents, one run per node
  std::vector<std::uint32_t> slots;    // node index + 1, 0 for a free slot

  void reserve(std::size_t commits) {
    nodes.reserve(commits);
    parents.reserve(commits + commits / 4);
    vrel_core::open_table::reserve(slots, commits, used,
                                   [this](std::uint32_t s) { return git::id_hash(nodes[s - 1].id); });
  }

  static bool used(std::uint32_t slot) { return slot != 0; }
  auto holds(const RawOid& id) const {
    return [this, &id](std::uint32_t slot) { return nodes[slot - 1].id == id; };
  }

  std::optional<std::uint32_t> find(const RawOid& id) const {
    const std::uint32_t* slot = vrel_core::open_table::find(slots, git::id_hash(id), used, holds(id));
    if (!slot) return std::nullopt;
    return *slot - 1;
  }

  std::uint32_t add(const RawOid& id, std::uint32_t graph_position, std::vector<std::uint32_t>& pending) {
    if (2 * (nodes.size() + 1) > slots.size()) reserve(std::max<std::size_t>(2 * nodes.size(), 1024));
    const std::size_t at = vrel_core::open_table::probe(slots, git::id_hash(id), used, holds(id));
    if (used(slots[at])) return slots[at] - 1;
    const auto index = static_cast<std::uint32_t>(nodes.size());
    Node n;
    n.id = id;
    n.graph_position = graph_position;
    nodes.push_back(n);
    slots[at] = index + 1;
    pending.push_back(index);
    return index;
  }
  std::span<const std::uint32_t> parents_of(const Node& n) const {
    return {parents.data() + n.parents_begin, n.parent_count};
  }
};

RawOid raw(std::span<const std::uint8_t, 20> bytes) {
  RawOid id;
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

// The commit graph, as Git itself would use it for this repository: not in
// a shallow clone (its parents would reach past the boundary) and not when
// `core.commitGraph` is false.
std::shared_ptr<const bloom::CommitGraphBloom> usable_graph(const git::Repository& repo, bool shallow) {
  if (shallow) return nullptr;
  if (auto setting = git::config_string(repo, "core.commitgraph")) {
    if (auto on = git::bool_word(*setting); on && !*on) return nullptr;
  }
  auto opened = bloom::CommitGraphBloom::open(repo, bloom::GraphNeeds::CommitData);
  if (!opened) return nullptr;
  return std::make_shared<const bloom::CommitGraphBloom>(std::move(opened).value());
}

class Walk {
 public:
  Walk(const git::Repository& repo, const PathLogRequest& request, TreePaths& trees, PathLogStats& stats)
      : repo_(repo), request_(request), trees_(trees), stats_(stats), path_(trees_.prepare(request.path)) {}

  Result<PathLog> run() {
    PathLog log;
    const auto boundary = shallow_boundary(repo_);
    shallow_.insert(boundary.begin(), boundary.end());
    graph_ = usable_graph(repo_, !shallow_.empty());
    if (graph_) keys_ = bloom::path_keys(request_.path);
    g_.reserve(graph_ ? graph_->num_commits() : 1 << 14);

    const std::string head_hex = TRY(git::head_oid(repo_));
    const auto head = git::raw_from_hex(head_hex);
    if (!head) return types::Error::git("resolve HEAD: `" + head_hex + "` is no commit id");
    if (!TRY(discover(*head))) return incomplete(log);
    const std::vector<std::uint32_t> order = topological_order();

    for (std::size_t i = 0; i < order.size() && log.commits.size() < request_.limit; ++i) {
      if (i % CLOCK_EVERY == 0 && request_.budget.spent()) return incomplete(log);
      Node& n = graph_nodes()[order[i]];
      if (!TRY(listed(n))) continue;
      log.commits.push_back(TRY(logged(n)));
      // The timeline looks the anchored files up in these two trees next.
      trees_.keep(n.tree);
      if (n.parent_count > 0) trees_.keep(g_.nodes[g_.parents_of(n)[0]].tree);
    }
    if (request_.since) keep_descendants(log, order, *request_.since);
    if (graph_ && graph_->has_filters()) log.filters = graph_;
    for (Node& n : graph_nodes()) {
      if (!n.cut) continue;
      if (request_.budget.spent()) return incomplete(log);
      if (TRY(presence(n)) == Presence::Present) log.cut_short = true;
    }
    return log;
  }

 private:
  std::vector<Node>& graph_nodes() { return g_.nodes; }

  static Result<PathLog> incomplete(PathLog& log) {
    log.commits.clear();
    log.complete = false;
    return std::move(log);
  }

  // Every commit reachable from HEAD, each with its tree, time and parents.
  // False when the budget ran out.
  Result<bool> discover(const RawOid& head) {
    std::vector<std::uint32_t> pending;
    g_.add(head, graph_ ? position_of(head) : NONE, pending);
    std::vector<std::uint32_t> extra;
    for (std::size_t seen = 0; !pending.empty(); ++seen) {
      if (seen % CLOCK_EVERY == 0 && request_.budget.spent()) return false;
      const std::uint32_t at = pending.back();
      pending.pop_back();
      ++stats_.commits;
      const std::uint32_t begin = static_cast<std::uint32_t>(g_.parents.size());
      if (!TRY(links_from_graph(at, pending, extra))) TRY(links_from_object(at, pending));
      Node& n = g_.nodes[at];
      n.parents_begin = begin;
      n.parent_count = static_cast<std::uint32_t>(g_.parents.size()) - begin;
      for (std::uint32_t p : g_.parents_of(n)) ++g_.nodes[p].children;
    }
    return true;
  }

  std::uint32_t position_of(const RawOid& id) const {
    auto pos = graph_->commit_position(std::span<const std::uint8_t, 20>(id.data(), 20));
    return pos ? *pos : NONE;
  }

  // The links of a commit the graph holds; false when it holds none (the
  // commit is newer than the file, or its record is damaged).
  Result<bool> links_from_graph(std::uint32_t at, std::vector<std::uint32_t>& pending,
                                std::vector<std::uint32_t>& extra) {
    const std::uint32_t position = g_.nodes[at].graph_position;
    if (!graph_ || position == NONE) return false;
    auto record = graph_->commit_at(position);
    extra.clear();
    if (!record || !graph_->extra_parents(*record, extra)) return false;
    std::vector<std::uint32_t> positions(record->parents, record->parents + record->parent_count);
    positions.insert(positions.end(), extra.begin(), extra.end());
    std::vector<RawOid> ids;
    for (std::uint32_t p : positions) {
      auto id = graph_->id_at(p);
      if (!id) return false;
      ids.push_back(raw(*id));
    }
    Node& n = g_.nodes[at];
    n.tree = raw(record->tree);
    n.time = record->time;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::uint32_t p = g_.add(ids[i], positions[i], pending);
      g_.parents.push_back(p);
    }
    ++stats_.from_graph;
    return true;
  }

  Result<void> links_from_object(std::uint32_t at, std::vector<std::uint32_t>& pending) {
    const RawOid id = g_.nodes[at].id;
    git::CommitLinks links = TRY(trees_.reader().commit_links(id));
    g_.nodes[at].tree = links.tree;
    g_.nodes[at].time = links.time;
    if (shallow_.count(id)) {
      g_.nodes[at].cut = true;
      return {};
    }
    for (const RawOid& parent : links.parents) {
      const std::uint32_t p = g_.add(parent, graph_ ? position_of(parent) : NONE, pending);
      g_.parents.push_back(p);
    }
    return {};
  }

  // Newest first by commit time, each commit after all its children (as
  // `git log --date-order`): the commits whose children are all out, the
  // newest of them next; among equal times the one found first.
  std::vector<std::uint32_t> topological_order() {
    auto newer = [this](std::uint32_t a, std::uint32_t b) {
      const Node &x = g_.nodes[a], &y = g_.nodes[b];
      return x.time != y.time ? x.time < y.time : a > b;
    };
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(newer)> ready(newer);
    std::vector<std::uint32_t> waiting(g_.nodes.size());
    for (std::uint32_t i = 0; i < g_.nodes.size(); ++i) {
      waiting[i] = g_.nodes[i].children;
      if (waiting[i] == 0) ready.push(i);
    }
    std::vector<std::uint32_t> order;
    order.reserve(g_.nodes.size());
    while (!ready.empty()) {
      const std::uint32_t at = ready.top();
      ready.pop();
      order.push_back(at);
      const Node& n = g_.nodes[at];
      // A parent named twice (a merge of a commit with itself) waits for both.
      for (std::uint32_t p : g_.parents_of(n))
        if (--waiting[p] == 0) ready.push(p);
    }
    return order;
  }

  // Whether the commit's filter proves that the file is the same as at its
  // first parent (for a root: that the commit has no such file).
  bool unchanged(const Node& n) const {
    return graph_ && n.graph_position != NONE && graph_->has_filters() &&
           !graph_->maybe_contains(n.graph_position, keys_);
  }
  bool ruled_out(const Node& n) {
    if (!unchanged(n)) return false;
    ++stats_.filter_skips;
    return true;
  }

  Result<bool> listed(Node& n) {
    if (ruled_out(n)) return false;
    const Presence here = TRY(presence(n));
    auto differs = [&](const Node& other) {
      return other.presence != here || (here == Presence::Present && other.blob != n.blob);
    };
    if (n.parent_count == 0) return here == Presence::Present;
    for (std::uint32_t p : g_.parents_of(n)) {
      TRY(presence(g_.nodes[p]));
      if (!differs(g_.nodes[p])) return false;
    }
    return true;
  }

  Result<LoggedCommit> logged(const Node& n) {
    LoggedCommit out;
    out.commit = git::to_hex(n.id);
    if (n.presence == Presence::Present) out.blob = git::to_hex(n.blob);
    out.merge = n.parent_count > 1;
    out.tree = n.tree;
    if (n.graph_position != NONE) out.graph_position = n.graph_position;
    if (n.parent_count > 0) {
      Node& parent = g_.nodes[g_.parents_of(n)[0]];
      out.first_parent = git::to_hex(parent.id);
      out.parent_tree = parent.tree;
      if (TRY(presence(parent)) == Presence::Present) out.parent_blob = git::to_hex(parent.blob);
    }
    return out;
  }

  // The file's blob at a commit, looked up along its path one directory at
  // a time; a directory (or the root) met before answers from memory.
  // A commit whose filter says the file is its first parent's has the
  // parent's file: down such a chain only the first commit the filters let
  // through is read (a root they rule out has no file).
  Result<Presence> presence(Node& n) {
    std::vector<std::uint32_t> same;
    Node* at = &n;
    while (at->presence == Presence::Unknown && unchanged(*at)) {
      if (at->parent_count == 0) {
        at->presence = Presence::Absent;
        break;
      }
      same.push_back(static_cast<std::uint32_t>(at - g_.nodes.data()));
      at = &g_.nodes[g_.parents_of(*at)[0]];
    }
    if (at->presence == Presence::Unknown) {
      auto entry = TRY(trees_.entry(at->tree, path_));
      stats_.trees_read = trees_.trees_read();
      at->presence = entry && git::is_file_mode(entry->mode) ? Presence::Present : Presence::Absent;
      if (at->presence == Presence::Present) at->blob = entry->id;
    }
    for (std::uint32_t i : same) {
      g_.nodes[i].presence = at->presence;
      g_.nodes[i].blob = at->blob;
    }
    return n.presence;
  }

  // Drops the listed commits that neither are `since` nor descend from it.
  void keep_descendants(PathLog& log, const std::vector<std::uint32_t>& order, const RawOid& since) {
    std::vector<bool> descends(g_.nodes.size(), false);
    // Parents come after their children in `order`: walk it backwards.
    for (std::size_t i = order.size(); i-- > 0;) {
      const Node& n = g_.nodes[order[i]];
      bool d = n.id == since;
      for (std::uint32_t p : g_.parents_of(n)) d = d || descends[p];
      descends[order[i]] = d;
    }
    std::erase_if(log.commits, [&](const LoggedCommit& c) {
      auto id = git::raw_from_hex(c.commit);
      const auto at = id ? g_.find(*id) : std::nullopt;
      return !at || !descends[*at];
    });
  }

  const git::Repository& repo_;
  const PathLogRequest& request_;
  TreePaths& trees_;
  PathLogStats& stats_;
  TreePaths::Path path_;
  std::unordered_set<RawOid, IdHash> shallow_;
  std::shared_ptr<const bloom::CommitGraphBloom> graph_;
  bloom::PathKeys keys_;
  Graph g_;
};

}  // namespace

std::vector<git::RawOid> shallow_boundary(const git::Repository& repo) {
  std::vector<git::RawOid> out;
  auto text = sys::read_file(repo.common_dir() + "/shallow");
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (auto id = git::raw_from_hex(line)) out.push_back(*id);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

Result<PathLog> path_log(const git::Repository& repo, const PathLogRequest& request, TreePaths& trees,
                         PathLogStats* stats) {
  PathLogStats local;
  if (request.limit == 0 || request.path.empty()) return PathLog{};
  // Every object of the walk is read once: the library's cache would only
  // evict, over and over, once it is full.
  git::ObjectCachePause pause;
  Walk walk(repo, request, trees, stats ? *stats : local);
  return walk.run();
}

Result<PathLog> path_log(const git::Repository& repo, const PathLogRequest& request) {
  TreePaths trees(TRY(git::ObjectReader::open(repo)));
  return path_log(repo, request, trees);
}

}  // namespace resolver::walker
