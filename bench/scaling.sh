#!/usr/bin/env bash
# Measures how the cost of a step grows with the number of obstacles: the benchmark arena
# (bench.sdf, 30 obstacles) against the same arena with 300 obstacles (its 10 fixed ones and 290
# random ones) on a table ten times larger, so that the robot meets the same crowd around it and
# only the count of obstacles differs. Both 600-second matches are played by zelka-run, RUNS times
# each, interleaved; prints the median CPU time of each, the spread and their ratio.
#
#   bench/scaling.sh [BIN_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release/bin}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Table sides and random areas times sqrt(10); random counts so that 290 of them are placed.
awk -v bin="$bin" '
  /^\[/ { section = $0 }
  { gsub(/\.\//, bin "/") }
  section == "[terrain]" && /^dim\.x/ { $0 = "dim.x = 664" }
  section == "[terrain]" && /^dim\.y/ { $0 = "dim.y = 949" }
  section ~ /^\[obstacles\.random\./ && /^count/ { $0 = "count = " (section ~ /cylinder/ ? 116 : 87) }
  section ~ /^\[obstacles\.random\./ && /^area\.xmin/ { $0 = "area.xmin = -285" }
  section ~ /^\[obstacles\.random\./ && /^area\.xmax/ { $0 = "area.xmax = 285" }
  section ~ /^\[obstacles\.random\./ && /^area\.ymin/ { $0 = "area.ymin = -285" }
  section ~ /^\[obstacles\.random\./ && /^area\.ymax/ { $0 = "area.ymax = 380" }
  { print }' "$bin/bench.sdf" > "$work/arena300.sdf"
sed -e "s#\./#$bin/#g" "$bin/bench.sdf" > "$work/arena30.sdf"
cpu() { # CPU seconds of one zelka-run
  /usr/bin/time -f "%U %S" "$bin/zelka-run" "$1" --seed=1 -quiet 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'
}
for ((i = 1; i <= runs; i++)); do
  echo "$(cpu "$work/arena30.sdf") $(cpu "$work/arena300.sdf")"
done > "$work/times"
median() { sort -g | awk '{v[NR] = $1} END {printf "median %.3f s (%.3f .. %.3f)", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
few=$(cut -d' ' -f1 "$work/times" | median)
many=$(cut -d' ' -f2 "$work/times" | median)
echo "30 obstacles: $few; 300 obstacles: $many; ratio of the medians $(echo "$many $few" | awk '{printf "%.2f", $2 / $8}')"
