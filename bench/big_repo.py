#!/usr/bin/env python3
"""Makes a large repository for whole-process timing of git-vrel against git:
FILES small text files (committed, so the index holds them all) and VRELS
committed vrel files under .vrel, each anchoring ANCHORS line ranges of those
files. Nothing is committed to this project; the repository is made afresh.

usage: big_repo.py DIR [FILES=80000] [VRELS=10000] [ANCHORS=3] [SEED=1]
"""
import os
import random
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    defaults = [80000, 10000, 3, 1]
    given = [int(a) for a in sys.argv[2:]]
    files, vrels, anchors, seed = given + defaults[len(given):]
    rng = random.Random(seed)

    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.com",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.com")
    subprocess.run(["git", "init", "-q", root], check=True, env=env)

    paths = [f"src/d{i // 200:03}/f{i:05}.txt" for i in range(files)]
    for i, path in enumerate(paths):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("".join(f"line {n} of file {i}\n" for n in range(1, 21)))

    for v in range(vrels):
        name = f"team{v % 50:02}/v{v:05}"
        lines = []
        for path in sorted(rng.sample(paths, min(anchors, files))):
            start = rng.randint(1, 15)
            lines.append(f"{path}#L{start}-L{start + rng.randint(0, 5)} rk64:0123456789abcdef\n")
        full = os.path.join(root, ".vrel", name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("".join(lines) + f"\nCoupling number {v}.\n")
    if vrels:
        with open(os.path.join(root, ".vrel", ".gitattributes"), "w") as f:
            f.write("* text eol=lf\n")

    subprocess.run(["git", "-C", root, "add", "-A"], check=True, env=env)
    subprocess.run(["git", "-C", root, "commit", "-q", "-m", "big repository"], check=True, env=env)


if __name__ == "__main__":
    main()
