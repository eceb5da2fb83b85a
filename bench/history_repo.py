#!/usr/bin/env python3
"""Makes a repository for timing `git vrel history`, shaped like a real
project's history: COMMITS commits (merges among them) over FILES files, a
root tree of about ROOT_ENTRIES entries, topic branches forked from main and
merged back with merge commits, and the vrel file .vrel/billing rewritten in
about VREL_COMMITS of the commits, on main and on topics alike (a range
moves, an anchor comes or goes, the why changes), some merges settling the
why themselves. Written in one `git fast-import` stream, then packed as a
clone's pack is, and checked out.

usage: history_repo.py ROOT [COMMITS=80000] [VREL_COMMITS=1000] [FILES=5000] [ROOT_ENTRIES=500]

Then compare, in ROOT, without and with a commit-graph
(git commit-graph write --reachable --changed-paths):
    git vrel history billing > /dev/null
    git log --format=%H -- .vrel/billing > /dev/null
"""
import os
import random
import subprocess
import sys

LINES = 30  # lines per source file
TOPICS = 4  # topic branches open at once
VREL = ".vrel/billing"


def layout(files, root_entries):
    """The file paths: some files at the top, the rest in directories of the
    top (each with a few subdirectories), the top holding about
    `root_entries` entries (.vrel among them)."""
    dirs = max(1, root_entries // 10)
    top = max(0, min(files, root_entries - dirs - 1))
    paths = [f"f{i:04}.c" for i in range(top)]
    rest = files - top
    for i in range(rest):
        d, s = i % dirs, (i // dirs) % 7
        paths.append(f"d{d:03}/s{s}/f{i:05}.c")
    return paths


def source(path, version):
    # One line says which version this is and moves with it, so an anchored
    # range sometimes changes and sometimes does not.
    at = version % LINES
    return "".join(f"{path} line {i}{' v%d' % version if i == at else ''}\n" for i in range(LINES)).encode()


class Vrel:
    """The vrel file's state: its anchor lines and its why."""

    def __init__(self, anchors, why):
        self.anchors = tuple(sorted(set(anchors)))
        self.why = why

    def text(self):
        return ("".join(a + "\n" for a in self.anchors) + "\n" + self.why + "\n").encode()


def anchor_line(path, start, length, k):
    return f"{path}#L{start}-L{start + length} rk64:{k:016x}"


def main():
    args = sys.argv[1:]
    if not args or len(args) > 5:
        sys.exit(__doc__)
    root = args[0]
    defaults = [80000, 1000, 5000, 500]
    commits, vrel_commits, files, root_entries = (int(a) for a in (args[1:] + [str(d) for d in defaults][len(args) - 1:]))
    rng = random.Random(28)
    paths = layout(files, root_entries)
    # A few files change often, most rarely, as in a real project.
    weights = [1.0 / (1 + i) ** 0.9 for i in range(len(paths))]
    hot = paths[:40]
    vrel_every = max(1, commits // max(1, vrel_commits))

    out = []
    version = {}  # path -> latest version number handed out
    marks = 0
    when = 1_600_000_000

    def new_version(path):
        version[path] = version.get(path, 0) + 1
        return version[path]

    def commit(ref, changes, message, fork=None, merge=None):
        """Writes one commit of `changes` (path -> bytes) on `ref`, whose tip is
        its first parent (a new branch starts from the branch `fork`), merging
        the commit marked `merge` when given; returns its mark. Naming the
        parent as a branch, or not at all, lets fast-import keep its tree in
        memory instead of reading it back from the pack it writes."""
        nonlocal marks, when
        marks += 1
        when += rng.randint(20, 120)
        out.append(b"commit %s\nmark :%d\n" % (ref.encode(), marks))
        out.append(b"author A U Thor <a@example.com> %d +0000\ncommitter C O Mitter <c@example.com> %d +0000\n"
                   % (when, when))
        msg = message.encode()
        out.append(b"data %d\n%s\n" % (len(msg), msg))
        if fork:
            out.append(b"from %s\n" % fork.encode())
        if merge:
            out.append(b"merge :%d\n" % merge)
        for path, data in changes.items():
            out.append(b"M 100644 inline %s\ndata %d\n%s\n" % (path.encode(), len(data), data))
        out.append(b"\n")
        return marks

    # Branch state: its tip mark, the version of every file, the vrel, and
    # what it changed since it forked (for the merge).
    main_files = {p: 0 for p in paths}
    first = {p: source(p, 0) for p in paths}
    vrel = Vrel([anchor_line(hot[j], 1 + 3 * j, 4, j) for j in range(5)], "Billing, ledger and refunds agree.")
    first[VREL] = vrel.text()
    main = {"tip": commit("refs/heads/main", first, "initial import"), "files": main_files, "vrel": vrel}
    topics = []
    made = 1
    vrel_k = 0

    def edit(branch, touched):
        changes = {}
        for path in set(rng.choices(paths, weights, k=rng.choice((1, 1, 2, 3)))):
            v = new_version(path)
            branch["files"][path] = v
            changes[path] = source(path, v)
            touched.add(path)
        return changes

    def vrel_edit(branch, k):
        old = branch["vrel"]
        anchors = list(old.anchors)
        why = old.why
        kind = k % 4
        if kind == 0 and len(anchors) > 2:
            anchors.pop(rng.randrange(len(anchors)))
        elif kind == 1 or len(anchors) <= 2:
            path = rng.choice(hot)
            anchors.append(anchor_line(path, rng.randint(1, LINES - 8), rng.randint(0, 6), 1000 + k))
        elif kind == 2:
            i = rng.randrange(len(anchors))
            path = anchors[i].split("#")[0]
            anchors[i] = anchor_line(path, rng.randint(1, LINES - 8), rng.randint(0, 6), 2000 + k)
        else:
            why = f"Billing, ledger and refunds agree (revision {k})."
        branch["vrel"] = Vrel(anchors, why)
        return {VREL: branch["vrel"].text()}

    def merge(t):
        """Merges topic `t` into main with a merge commit."""
        nonlocal made
        topics.remove(t)
        changes = {}
        for path in sorted(t["touched"]):
            if path == VREL:
                continue
            if main["files"][path] != t["base"][path]:
                # Both sides changed it: the merge writes a version of its own.
                v = new_version(path)
                main["files"][path] = v
                changes[path] = source(path, v)
            elif main["files"][path] != t["files"][path]:
                main["files"][path] = t["files"][path]
                changes[path] = source(path, t["files"][path])
        if VREL in t["touched"]:
            ours, theirs, base = main["vrel"], t["vrel"], t["base_vrel"]
            if ours.text() == base.text():
                merged = theirs
            else:
                # Both sides changed the vrel: the union of their anchors,
                # and the merge settles the why when the two differ.
                why = ours.why if ours.why == theirs.why else f"Settled in merge {made}: both sides agree."
                merged = Vrel(ours.anchors + theirs.anchors, why)
            if rng.random() < 0.35:
                # The merge itself settles the why: its vrel file is neither side's.
                merged = Vrel(merged.anchors, f"Settled in merge {made}.")
            if merged.text() != main["vrel"].text():
                main["vrel"] = merged
                changes[VREL] = merged.text()
        main["tip"] = commit("refs/heads/main", changes, f"Merge topic {t['name']}", merge=t["tip"])
        made += 1

    while made < commits:
        action = rng.random()
        if topics and (action < 0.2 or len(topics) >= TOPICS and action < 0.45):
            merge(topics[0])  # the oldest topic (every topic has a commit)
            continue
        fork = None
        if action < 0.3 and len(topics) < TOPICS:
            # A new topic forks from main with its first commit.
            branch = {"name": f"t{made}", "files": dict(main["files"]), "base": dict(main["files"]),
                      "vrel": main["vrel"], "base_vrel": main["vrel"], "touched": set()}
            topics.append(branch)
            fork = "refs/heads/main"
        else:
            branch = main if not topics or action < 0.35 else rng.choice(topics)
        touched = set() if branch is main else branch["touched"]
        changes = edit(branch, touched)
        if made % vrel_every == 0:
            changes.update(vrel_edit(branch, vrel_k))
            touched.add(VREL)
            vrel_k += 1
        ref = "refs/heads/main" if branch is main else f"refs/heads/{branch['name']}"
        branch["tip"] = commit(ref, changes, f"change {made}", fork)
        made += 1
    # Topics still open are merged too: every commit made is main's history.
    while topics:
        merge(topics[0])

    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    subprocess.run(["git", "init", "-q", "-b", "main", root], check=True, env=env)
    for key, value in (("gc.auto", "0"), ("core.commitGraph", "true"), ("fetch.writeCommitGraph", "false")):
        subprocess.run(["git", "-C", root, "config", key, value], check=True, env=env)
    # glibc gives memory back to the system after almost every commit
    # fast-import writes, and where that is slow the import takes an hour;
    # a high trim threshold keeps the heap.
    fast = dict(env, MALLOC_TOP_PAD_=str(256 << 20), MALLOC_TRIM_THRESHOLD_=str(1 << 30))
    subprocess.run(["git", "fast-import", "--quiet", "--depth=50", f"--active-branches={TOPICS + 2}"],
                   input=b"".join(out), cwd=root, check=True, env=fast)
    # Only main's ref is kept; the topic refs fast-import left are dropped.
    refs = subprocess.run(["git", "for-each-ref", "--format=%(refname)", "refs/heads/t*"], cwd=root, check=True,
                          env=env, stdout=subprocess.PIPE).stdout.decode().split()
    if refs:
        subprocess.run(["git", "update-ref", "--stdin"], input="".join(f"delete {r}\n" for r in refs).encode(),
                       cwd=root, check=True, env=env)
    # Packed as a clone's pack is (fast-import chains each tree's deltas the
    # other way round, oldest first), so that reading the history costs what
    # it costs in a real clone.
    subprocess.run(["git", "repack", "-a", "-d", "-f", "-q", "--window=10", "--depth=50"], cwd=root, check=True,
                   env=env)
    subprocess.run(["git", "reset", "-q", "--hard", "main"], cwd=root, check=True, env=env)


if __name__ == "__main__":
    main()
