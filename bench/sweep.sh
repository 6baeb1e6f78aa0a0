#!/usr/bin/env bash
# Measures a parameter sweep: RUNS runs of 10 simulated seconds of the benchmark arena, played by
# zelka-run sequentially and with --jobs=JOBS worker processes (same seed, same output, checked).
# As a yardstick it also plays JOBS copies of the sequential sweep at once, each pinned to its own
# processor when taskset exists: independent processes with no coordination at all, so their
# throughput (JOBS times the sequential time over theirs) is what this machine gives JOBS busy
# processors, whatever the program does.
# ROUNDS rounds, the three modes interleaved; prints the median wall times, the throughput ratios
# and the per-run time of each mode.
#
# With KEEP=1 the definition keeps its plugin libraries loaded between matches (keeplibraries = 1).
#
#   [KEEP=1] bench/sweep.sh [BIN_DIR] [RUNS] [JOBS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release/bin}" && pwd)
runs=${2:-200}
jobs=${3:-2}
rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e 's/^timetolive *=.*/timetolive = 10/' -e "s#\./#$bin/#g" "$bin/bench.sdf" > "$work/sweep.sdf"
if [[ "${KEEP:-0}" == 1 ]]; then sed -i 's/^\[simulation\]/[simulation]\nkeeplibraries = 1/' "$work/sweep.sdf"; fi
cd "$work"
"$bin/zelka-run" --grid="speed=0.30:0.99:0.01 turn=0.5,0.8,1.0" --out=params.txt
now() { date +%s.%N; }
play() { "$bin/zelka-run" sweep.sdf --params=params.txt --runcount="$runs" --seed=1 -quiet "$@"; }
pin() { if command -v taskset >/dev/null; then taskset -c "$1" "${@:2}"; else "${@:2}"; fi; }
cpus=$(nproc)
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  play --out=seq.txt --csv=seq.csv
  t1=$(now)
  play --out=par.txt --csv=par.csv --jobs="$jobs"
  t2=$(now)
  for ((k = 0; k < jobs; k++)); do
    pin $((k % cpus)) "$bin/zelka-run" sweep.sdf --params=params.txt --runcount="$runs" --seed=1 -quiet \
      --out="copy$k.txt" &
  done
  wait
  t3=$(now)
  cmp -s seq.txt par.txt && cmp -s seq.csv par.csv || { echo "the outputs differ"; exit 1; }
  echo "$t0 $t1 $t2 $t3" | LC_ALL=C awk '{ printf "%.4f %.4f %.4f\n", $2 - $1, $3 - $2, $4 - $3 }' >> times
done
LC_ALL=C awk -v n="$runs" -v j="$jobs" -v rounds="$rounds" '
  { seq[NR] = $1; par[NR] = $2; copies[NR] = $3 }
  function median(a, count,   i, k, t) {
    for (i = 2; i <= count; i++) for (k = i; k > 1 && a[k - 1] > a[k]; k--) { t = a[k]; a[k] = a[k - 1]; a[k - 1] = t }
    return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
  }
  END {
    s = median(seq, NR); p = median(par, NR); c = median(copies, NR)
    printf "%d runs of 10 s, median of %d rounds:\n", n, rounds
    printf "  sequential             %.3f s (%.2f ms/run)\n", s, 1000 * s / n
    printf "  --jobs=%d               %.3f s (%.2f ms/run), throughput %.2fx\n", j, p, 1000 * p / n, s / p
    printf "  %d sequential copies    %.3f s at once, throughput %.2fx (what the machine gives %d busy processes)\n",
           j, c, j * s / c, j
  }' times
