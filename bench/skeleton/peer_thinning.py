#!/usr/bin/env python3
"""Side-by-side run of bench_thinning and scikit-image's 3-D skeletonize on the same volumes.

Run by hand only (needs python3-skimage); never part of the build or the tests.

    bench/skeleton/peer_thinning.py [path/to/bench_thinning] [--repeat N]

Volumes: bench_thinning's balls (a union of balls over 30% of the voxels) and tubes, and scikit-image's
binary_blobs at a volume fraction of 0.3, each at 128^3 and 256^3. bench_thinning generates or reads the
volume, thins it and writes both as raw bytes (x fastest); scikit-image thins the same volume (indexed
[z][y][x]). The script prints the best time of N runs of bench_thinning on one thread and on all threads
(ITK's default count), and of scikit-image, the speed ratios and whether the non-zero voxels agree exactly.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
from skimage.data import binary_blobs
from skimage.morphology import skeletonize_3d


def run_ours(binary, kind, size, threads, workdir, source=None):
    """Seconds and thread count of one run, with the paths of the input and output volumes."""
    inp = source or os.path.join(workdir, f"{kind}{size}.in")
    out = os.path.join(workdir, f"{kind}{size}.out")
    command = [binary, "--size", str(size), "--write-output", out]
    command += ["--kind", "file", "--read-input", source] if source else ["--kind", kind, "--write-input", inp]
    if threads:
        command += ["--threads", str(threads)]
    text = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    seconds = float(re.search(r"([0-9.]+) s ", text).group(1))
    used = int(re.search(r"threads +([0-9]+)", text).group(1))
    return seconds, used, inp, out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build-bench", "bench", "skeleton", "bench_thinning")
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=default)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    print(f"cores: {os.cpu_count()}")
    print(f"{'volume':<13}{'1 thread s':>11}{'all s':>8}{'threads':>8}{'skimage s':>11}"
          f"{'ratio 1':>9}{'ratio all':>10}  identical")
    ok = True
    with tempfile.TemporaryDirectory() as workdir:
        for kind in ("balls", "blobs", "tubes"):
            for size in (128, 256):
                source = None
                if kind == "blobs":
                    source = os.path.join(workdir, f"blobs{size}.raw")
                    blobs = binary_blobs(length=size, n_dim=3, volume_fraction=0.3, seed=1)
                    blobs.astype(np.uint8).tofile(source)
                single, every = [], []
                for _ in range(args.repeat):
                    single.append(run_ours(args.binary, kind, size, 1, workdir, source)[0])
                    seconds, threads, inp, out = run_ours(args.binary, kind, size, 0, workdir, source)
                    every.append(seconds)
                volume = np.fromfile(inp, dtype=np.uint8).reshape(size, size, size)
                mine = np.fromfile(out, dtype=np.uint8).reshape(size, size, size)
                peer = []
                for _ in range(args.repeat):
                    start = time.perf_counter()
                    result = skeletonize_3d(volume)
                    peer.append(time.perf_counter() - start)
                same = np.array_equal(result != 0, mine != 0)
                ok &= same
                print(f"{kind + ' ' + str(size) + '^3':<13}{min(single):>11.3f}{min(every):>8.3f}{threads:>8}"
                      f"{min(peer):>11.3f}{min(peer) / min(single):>9.1f}{min(peer) / min(every):>10.1f}"
                      f"  {'yes' if same else 'NO'}  ({int((mine != 0).sum())} vs {int((result != 0).sum())} voxels)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
