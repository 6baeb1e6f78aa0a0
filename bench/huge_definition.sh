#!/usr/bin/env bash
# Measures a huge definition: N listed obstacles (boxes, cylinders and balls in turn) plus N random
# obstacles of each kind, loaded by zelka-run, one 1-second match played, and the program's exit
# (teardown included). Prints the wall-clock and CPU times and the peak resident memory.
#
# With CROWDED=1 every listed obstacle stands on the robot's start, all touching each other and
# the robot (the worst case of the collision grid: every step reports N contacts).
#
#   [CROWDED=1] bench/huge_definition.sh [BIN_DIR] [N] [RANDOM_N]
#
# BIN_DIR holds zelka-run and the sample plugins (default: build/release/bin); N defaults to
# 100000 listed obstacles, RANDOM_N to 100000 random obstacles of each kind.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release/bin}" && pwd)
count=${2:-100000}
random=${3:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/huge.sdf" "$count" "$random" "$bin/minimal_controller.so" "${CROWDED:-0}" <<'PY'
import sys
path, count, random, controller = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
crowded = sys.argv[5] == "1"
kinds = ["box", "cylinder", "sphere"]
with open(path, "w") as f:
    f.write("[simulation]\ntimetolive=1\nrandomterrain=1\nmatchesperrun=1\n[terrain]\ndim.x=100000\ndim.y=100000\n")
    f.write(f"[robot]\nlength=20\n[robot.controller]\ntype=dll\ndllpath={controller}\n")
    f.write(f"[obstacles]\ncount={count}\n")
    for i in range(count):
        x, y = (0, 0) if crowded else ((i % 300) * 100 - 15000, (i // 300) * 100 + 200)
        f.write(f"[obstacle.{i}]\ntype={kinds[i % 3]}\npos.x={x}\npos.y={y}\n")
    if random:
        f.write("[obstacles.random]\ngridstep.x=10\ngridstep.y=10\n")
        for k in kinds:
            f.write(f"[obstacles.random.{k}]\ncount={random}\narea.xmin=-40000\narea.xmax=40000\n"
                    f"area.ymin=-40000\narea.ymax=-1000\n")
PY
report=$(mktemp)
/usr/bin/time -v "$bin/zelka-run" "$work/huge.sdf" --seed=1 -quiet 2>"$report" || { cat "$report"; exit 1; }
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' "$report")
user=$(awk -F': ' '/User time/ {print $2}' "$report")
sys=$(awk -F': ' '/System time/ {print $2}' "$report")
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
rm -f "$report"
awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v n="$count" -v m="$random" -v crowded="${CROWDED:-0}" 'BEGIN {
  printf "%d listed%s + 3 x %d random obstacles, load + 1-second match + exit: wall %.2f s, cpu %.2f s, peak RSS %.1f MB\n",
         n, crowded ? " (crowded)" : "", m, w, u + s, r / 1024
}'
