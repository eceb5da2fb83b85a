#!/usr/bin/env python3
"""Makes a repository for timing `git vrel history`: COMMITS commits on main,
each editing one of FILES source files, every (COMMITS / VREL_COMMITS)-th also
rewriting the vrel file .vrel/billing (a range moves, an anchor comes or goes,
or the why changes), written in one `git fast-import` stream and checked out.

usage: history_repo.py ROOT [COMMITS=20000] [VREL_COMMITS=1000] [FILES=50]

Then compare, in ROOT:
    git vrel history billing > /dev/null
    git log --format=%H -- .vrel/billing > /dev/null
"""
import os
import subprocess
import sys

LINES = 100  # lines per source file


def blob(out, data):
    raw = data.encode()
    out.append(b"data %d\n" % len(raw))
    out.append(raw + b"\n")


def source(n, edits):
    return "".join(f"fn f{n}_{i}() {{ {edits if i == edits % LINES else i} }}\n" for i in range(LINES))


def vrel_file(k, files):
    anchors = []
    for j in range(5):
        path = f"src/f{(j * 7 + k) % files:02}.rs"
        start = 1 + (k * 3 + j * 11) % (LINES - 10)
        anchors.append(f"{path}#L{start}-L{start + 4 + j} rk64:{k * 5 + j:016x}\n")
    if k % 3 == 0:
        anchors.pop()
    return "".join(sorted(anchors)) + f"\nBilling, ledger and refunds agree (revision {k // 4}).\n"


def main():
    root = sys.argv[1]
    commits, vrel_commits, files = (int(a) for a in (sys.argv[2:] + ["20000", "1000", "50"][len(sys.argv) - 2:]))
    every = max(1, commits // max(1, vrel_commits))
    edits = [0] * files
    out = []
    k = 0
    for c in range(commits):
        n = c % files
        edits[n] += 1
        out.append(b"commit refs/heads/main\nmark :%d\n" % (c + 1))
        when = 1_700_000_000 + c * 60
        out.append(b"author A <a@example.com> %d +0000\ncommitter C <c@example.com> %d +0000\n" % (when, when))
        blob(out, f"commit {c}")
        if c:
            out.append(b"from :%d\n" % c)
        out.append(f"M 100644 inline src/f{n:02}.rs\n".encode())
        blob(out, source(n, edits[n]))
        if c == 0:
            for m in range(1, files):
                out.append(f"M 100644 inline src/f{m:02}.rs\n".encode())
                blob(out, source(m, 0))
        if c % every == 0 and k < vrel_commits:
            out.append(b"M 100644 inline .vrel/billing\n")
            blob(out, vrel_file(k, files))
            k += 1
        out.append(b"\n")
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    subprocess.run(["git", "init", "-q", "-b", "main", root], check=True, env=env)
    subprocess.run(["git", "fast-import", "--quiet"], input=b"".join(out), cwd=root, check=True, env=env)
    subprocess.run(["git", "reset", "-q", "--hard", "main"], cwd=root, check=True, env=env)


if __name__ == "__main__":
    main()
