#!/usr/bin/python3
"""How much paired layouts (zelka-run --layouts=K) save when two parameter lines are compared.

    bench/paired_layouts.py [BIN_DIR] [--replicates R] [--layouts K] [--lines A B] [--scores COLUMN...]

The sample avoider on batch.sdf made random (random start x and heading, six random cylinders drawn
anew for every match, a little sensor noise). Each replicate plays the two lines A and B as a batch of
two runs of K matches under its own seed: once as today (every match its own start pose, layout and
noise) and once with --layouts=K (both runs on the same K layouts). A line's score is its mean over
the K matches; the difference of the lines is what a sweep ranks them by. The variance of that
difference across the replicates, unpaired over paired, is how many times more matches an unpaired
sweep needs for the same confidence on which line is better.
"""

import argparse
import concurrent.futures
import csv
import io
import math
import os
import re
import subprocess
import sys
import tempfile


def random_definition(batch_sdf, matches):
    text = open(batch_sdf, encoding="latin-1").read()
    # Played from another folder: the plugins beside the example, the lines from the command line.
    bin_dir = os.path.dirname(os.path.abspath(batch_sdf))
    text = re.sub(r"(?m)^(plugin|dllpath) = \./", lambda m: f"{m.group(1)} = {bin_dir}/", text)
    text = re.sub(r"(?m)^infile = .*$", "infile = ab.params", text)
    text = re.sub(r"(?m)^start\.x = .*$", "start.x.min = -80\nstart.x.max = 0", text)
    text = re.sub(r"(?m)^start\.heading = .*$", "start.heading.min = 60\nstart.heading.max = 120", text)
    text = re.sub(r"(?m)^randomterrain = 0$", f"randomterrain = 1\nmatchesperrun = {matches}", text)
    text = re.sub(r"(?m)^\[sensor-profile\.ir\]$", "[sensor-profile.ir]\nnoise.gauss = 4", text)
    # A random section is read only when it holds a key.
    return text + "\n[obstacles.random]\ngridstep.x = 30\n[obstacles.random.cylinder]\ncount = 6\n"


def play(zelka_run, folder, seed, layouts, scores):
    """The two lines' scores (mean over their matches) in one replicate, for each score column."""
    table = os.path.join(folder, f"t-{seed}-{layouts}.csv")
    extra = [f"--layouts={layouts}"] if layouts else []
    subprocess.run([zelka_run, "random.sdf", "--params=ab.params", "--runcount=2", f"--out=o-{seed}-{layouts}.txt",
                    f"--csv={table}", f"--seed={seed}", "-quiet", *extra], cwd=folder, check=True)
    by_run = {}
    with open(table, newline="") as f:
        for row in csv.DictReader(f):
            by_run.setdefault(int(row["run"]), []).append([float(row[score]) for score in scores])
    return {score: [sum(m[i] for m in matches) / len(matches) for _, matches in sorted(by_run.items())]
            for i, score in enumerate(scores)}


def variance(values):
    mean = sum(values) / len(values)
    return sum((v - mean) ** 2 for v in values) / (len(values) - 1)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(here, "..", "build", "release", "bin"))
    parser.add_argument("--replicates", type=int, default=40)
    parser.add_argument("--layouts", type=int, default=4)
    parser.add_argument("--lines", nargs=2, default=["speed=0.6 turn=0.8", "speed=0.8 turn=0.8"])
    parser.add_argument("--scores", nargs="+", default=["coverage", "result.distance"])
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    zelka_run = os.path.abspath(os.path.join(args.bin_dir, "zelka-run"))
    with tempfile.TemporaryDirectory(prefix="zelka-paired-") as folder:
        with open(os.path.join(folder, "random.sdf"), "w", encoding="latin-1") as f:
            f.write(random_definition(os.path.join(args.bin_dir, "batch.sdf"), args.layouts))
        with open(os.path.join(folder, "ab.params"), "w", newline="") as f:
            f.write("".join(line + "\r\n" for line in args.lines))
        seeds = range(1, args.replicates + 1)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            unpaired = list(pool.map(lambda s: play(zelka_run, folder, s, 0, args.scores), seeds))
            paired = list(pool.map(lambda s: play(zelka_run, folder, s, args.layouts, args.scores), seeds))
    print(f"{args.replicates} replicates of lines A = '{args.lines[0]}' and B = '{args.lines[1]}', "
          f"{args.layouts} matches each; a line's score is its mean over them")
    for score in args.scores:
        print(f"{score}:")
        spread = {}
        for name, replicates in (("unpaired", unpaired), ("paired", paired)):
            a, b = [r[score][0] for r in replicates], [r[score][1] for r in replicates]
            d = [x - y for x, y in zip(a, b)]
            va, vb, vd = variance(a), variance(b), variance(d)
            correlation = (va + vb - vd) / (2 * math.sqrt(va * vb)) if va > 0 and vb > 0 else float("nan")
            spread[name] = vd
            print(f"  {name:9s} var(A) {va:9.2f}  var(B) {vb:9.2f}  mean A-B {sum(d) / len(d):+8.2f}  "
                  f"var(A-B) {vd:9.2f}  corr(A,B) {correlation:+.2f}")
        if spread["paired"] > 0:
            print(f"  var(A-B) unpaired / paired = {spread['unpaired'] / spread['paired']:.1f}: that many times fewer "
                  "matches give the same confidence on the difference")
        else:
            print("  paired differences do not vary at all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
