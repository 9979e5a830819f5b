#!/usr/bin/env python3
"""Side-by-side run of bench_thinning and scikit-image's 3-D skeletonize on the same volumes.

Run by hand only (needs python3-skimage); never part of the build or the tests.

    bench/skeleton/peer_thinning.py [path/to/bench_thinning] [--repeat N]

For each volume kind and size, bench_thinning generates the volume, thins it and writes both as raw
bytes (x fastest); scikit-image thins the same volume (indexed [z][y][x]). The script prints the best
time of N runs of each, the speed ratio and whether the non-zero voxels agree exactly.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
from skimage.morphology import skeletonize_3d


def run_ours(binary, kind, size, workdir):
    inp = os.path.join(workdir, f"{kind}{size}.in")
    out = os.path.join(workdir, f"{kind}{size}.out")
    text = subprocess.run([binary, "--kind", kind, "--size", str(size), "--write-input", inp,
                           "--write-output", out], check=True, capture_output=True, text=True).stdout
    seconds = float(re.search(r"([0-9.]+) s ", text).group(1))
    return seconds, inp, out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build-rel", "bench", "skeleton", "bench_thinning")
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=default)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    print(f"{'volume':<13}{'ours s':>9}{'skimage s':>11}{'ratio':>8}  identical")
    ok = True
    with tempfile.TemporaryDirectory() as workdir:
        for kind in ("balls", "tubes"):
            for size in (128, 256):
                ours = []
                for _ in range(args.repeat):
                    seconds, inp, out = run_ours(args.binary, kind, size, workdir)
                    ours.append(seconds)
                volume = np.fromfile(inp, dtype=np.uint8).reshape(size, size, size)
                mine = np.fromfile(out, dtype=np.uint8).reshape(size, size, size)
                peer = []
                for _ in range(args.repeat):
                    start = time.perf_counter()
                    result = skeletonize_3d(volume)
                    peer.append(time.perf_counter() - start)
                same = np.array_equal(result != 0, mine != 0)
                ok &= same
                print(f"{kind + ' ' + str(size) + '^3':<13}{min(ours):>9.3f}{min(peer):>11.3f}"
                      f"{min(peer) / min(ours):>8.1f}  {'yes' if same else 'NO'}"
                      f"  ({int((mine != 0).sum())} vs {int((result != 0).sum())} voxels)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
