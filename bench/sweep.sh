#!/usr/bin/env bash
# Measures a parameter sweep: RUNS runs of 10 simulated seconds of the benchmark arena, played by
# zelka-run sequentially and with --jobs=JOBS worker processes (same seed, same output, checked).
# Prints the wall times, the throughput ratio and the per-run overhead of each mode against the
# runs' own simulation time (a single 10 s match played alone).
#
#   bench/sweep.sh [BIN_DIR] [RUNS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release/bin}" && pwd)
runs=${2:-200}
jobs=${3:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e 's/^timetolive *=.*/timetolive = 10/' -e "s#\./#$bin/#g" "$bin/bench.sdf" > "$work/sweep.sdf"
cd "$work"
"$bin/zelka-run" --grid="speed=0.30:0.99:0.01 turn=0.5,0.8,1.0" --out=params.txt
now() { date +%s.%N; }
t0=$(now); "$bin/zelka-run" sweep.sdf --params=params.txt --runcount=1 --out=one.txt --seed=1 -quiet; t1=$(now)
"$bin/zelka-run" sweep.sdf --params=params.txt --runcount="$runs" --out=seq.txt --csv=seq.csv --seed=1 -quiet; t2=$(now)
"$bin/zelka-run" sweep.sdf --params=params.txt --runcount="$runs" --out=par.txt --csv=par.csv --seed=1 --jobs="$jobs" -quiet
t3=$(now)
cmp -s seq.txt par.txt && cmp -s seq.csv par.csv || { echo "the outputs differ"; exit 1; }
LC_ALL=C awk -v one="$(echo "$t1 - $t0" | LC_ALL=C awk '{print $1 - $3}')" -v seq="$(echo "$t2 $t1" | awk '{print $1 - $2}')" \
  -v par="$(echo "$t3 $t2" | awk '{print $1 - $2}')" -v n="$runs" -v j="$jobs" 'BEGIN {
  printf "%d runs of 10 s: sequential %.2f s (%.1f ms/run), --jobs=%d %.2f s (%.1f ms/run), throughput %.2fx\n",
         n, seq, 1000 * seq / n, j, par, 1000 * par / n, seq / par
  printf "one run alone, start-up included: %.1f ms\n", 1000 * one
}'
