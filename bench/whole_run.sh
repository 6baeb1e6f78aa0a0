#!/usr/bin/env bash
# Measures "zelka-run bench.sdf": the benchmark arena's 600-second match (120000 steps of 5 ms)
# played by the headless runner. Prints the wall-clock and CPU times, the real-time factor
# (simulated seconds per wall-clock second), the steps per second and the peak resident memory.
#
#   bench/whole_run.sh [BIN_DIR] [RUNS]
#
# BIN_DIR holds zelka-run, bench.sdf and the sample plugins (default: build/release/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/bin}
runs=${2:-3}
simulated=600
steps=120000
for ((i = 1; i <= runs; i++)); do
  report=$(mktemp)
  /usr/bin/time -v "$bin/zelka-run" "$bin/bench.sdf" --seed=1 -quiet 2>"$report"
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' "$report")
  user=$(awk -F': ' '/User time/ {print $2}' "$report")
  sys=$(awk -F': ' '/System time/ {print $2}' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
  rm -f "$report"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v sim="$simulated" -v n="$steps" -v i="$i" 'BEGIN {
    cpu = u + s
    printf "run %d: wall %.2f s, cpu %.2f s, real-time factor %.0f (wall) %.0f (cpu), %.0f steps/s (cpu), peak RSS %.1f MB\n",
           i, w, cpu, sim / w, sim / cpu, n / cpu, r / 1024
  }'
done
