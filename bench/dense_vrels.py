#!/usr/bin/env python3
"""Writes a dense co-anchoring corpus for timing `git vrel tree`: VRELS vrel
files under ROOT/.vrel, each anchoring PER_VREL files drawn (seeded) from a
pool of FILES paths, so that files share vrels heavily.

usage: dense_vrels.py ROOT [VRELS=200] [FILES=60] [PER_VREL=8] [SEED=1]
"""
import os
import random
import sys


def main():
    root = sys.argv[1]
    vrels, files, per_vrel, seed = (int(a) for a in (sys.argv[2:] + ["200", "60", "8", "1"][len(sys.argv) - 2:]))
    rng = random.Random(seed)
    pool = [f"src/mod{i // 10}/file{i:03}.rs" for i in range(files)]
    os.makedirs(os.path.join(root, ".vrel"), exist_ok=True)
    for v in range(vrels):
        lines = []
        for path in rng.sample(pool, per_vrel):
            start = rng.randint(1, 200)
            lines.append(f"{path}#L{start}-L{start + rng.randint(0, 20)} rk64:0000000000000000\n")
        with open(os.path.join(root, ".vrel", f"v{v:04}"), "w") as f:
            f.write("".join(sorted(lines)) + "\nDense corpus.\n")


if __name__ == "__main__":
    main()
