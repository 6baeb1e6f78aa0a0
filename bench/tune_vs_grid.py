#!/usr/bin/python3
"""The tuner against a full grid of as many runs, on tune.sdf (random starts, random obstacles).

    /usr/bin/python3 bench/tune_vs_grid.py [BIN_DIR] [--seed=S] [--jobs=N]

Tunes the sample avoider's four parameters (60 trials on 8 paired layouts, TPE), plays a grid of 60
lines on the same 8 layouts, and reports the hold-out (20 fresh layouts, the same for both) of each
one's best line and of the defaults: mean ± 95 % interval, the paired gain on the defaults and the
wall time of each search.
"""

import argparse
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import time

SPACE = "speed=0.2:1 turn=0.2:1 near=40:250:int backoff=0:120:int"
# 5 x 3 x 2 x 2 = 60 lines, the tuner's number of runs.
GRID = "speed=0.2:1.0:0.2 turn=0.4,0.7,1.0 near=60,150 backoff=30,90"
OBJECTIVE = "coverage - 5*collisions"
TRIALS, LAYOUTS, VALIDATE = 60, 8, 20


def load_tuning(bin_dir):
    loader = importlib.machinery.SourceFileLoader("zelka_tuning", os.path.join(bin_dir, "zelka-tune"))
    spec = importlib.util.spec_from_loader("zelka_tuning", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                                    "release", "bin"))
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=0)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    tuning = load_tuning(bin_dir)
    definition = os.path.join(bin_dir, "tune.sdf")
    with tempfile.TemporaryDirectory(prefix="zelka-bench-") as tmp:
        clock = time.monotonic()
        table = tuning.tune(definition, space=SPACE, maximize=OBJECTIVE, trials=TRIALS, layouts=LAYOUTS,
                            validate=VALIDATE, jobs=args.jobs, seed=args.seed, study=os.path.join(tmp, "t.db"),
                            workdir=tmp, quiet=True, stream=open(os.devnull, "w"))
        tuned_time = time.monotonic() - clock

        clock = time.monotonic()
        grid_file = os.path.join(tmp, "grid.params")
        subprocess.run([os.path.join(bin_dir, "zelka-run"), f"--grid={GRID}", f"--out={grid_file}"], check=True,
                       capture_output=True)
        lines = open(grid_file).read().splitlines()
        assert len(lines) == TRIALS, len(lines)
        player = tuning.Player(definition, bin_dir=bin_dir, jobs=args.jobs, workdir=tmp)
        objective = tuning.Objective(OBJECTIVE)
        header, rows = player.play(lines, args.seed, LAYOUTS)
        means = [tuning._score(objective, r, header, i, lambda text: None)[1] for i, r in enumerate(rows)]
        best = max((m, -i) for i, m in enumerate(means) if m is not None)
        grid_line, grid_value = lines[-best[1]], best[0]
        settings = {"seed": args.seed, "objective": OBJECTIVE}
        grid_holdout = tuning._holdout(player, grid_line, settings, VALIDATE)
        grid_time = time.monotonic() - clock

    h = table.holdout
    print(f"objective {OBJECTIVE}; {TRIALS} runs of {LAYOUTS} paired layouts each; hold-out on {VALIDATE} "
          f"fresh layouts (seed {h['seed']}), mean ± 95 % interval")
    print(f"{'':9}{'tuning (8 layouts)':>20}{'hold-out':>22}{'gain on defaults':>24}  wall    line")
    for name, value, check, seconds, line in (("tuner", table.best["value"], h, tuned_time, table.best["params"]),
                                              ("grid", grid_value, grid_holdout, grid_time, grid_line)):
        print(f"{name:9}{value:>20.3f}{check['best']:>13.3f} ± {check['best_interval']:<6.3f}"
              f"{check['gain']:>15.3f} ± {check['gain_interval']:<6.3f}  {seconds:5.0f} s  {line}")
    defaults = table[0]["value"]
    print(f"{'defaults':9}{defaults:>20.3f}{h['defaults']:>13.3f} ± {h['defaults_interval']:<6.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
