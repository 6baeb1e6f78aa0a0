#!/usr/bin/env bash
# Peak memory of a batch over its number of runs: zelka-run plays batch.sdf with very short runs
# (one 0.05-second match each, plugin libraries kept loaded) for each count of RUNS, sequentially
# and with --jobs=JOBS, writing the result file and the sweep table. Prints the peak resident set
# size (VmHWM) of the zelka-run process itself (with --jobs: the parent that writes the files, not
# its workers). Rows and records go to their files as the runs end, so the peak should not grow
# with the count.
#
#   bench/sweep_memory.sh [BIN_DIR] [JOBS] [RUNS...]      (default: 2, 1000 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release/bin}" && pwd)
jobs=${2:-2}
counts=("${@:3}")
[[ ${#counts[@]} -gt 0 ]] || counts=(1000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e 's/^timetolive *=.*/timetolive = 0.05\nkeeplibraries = 1/' -e '/^infile *=/d' -e "s#\./#$bin/#g" "$bin/batch.sdf" > "$work/short.sdf"
cd "$work"
# 100 x 1000 distinct lines: every run has its own parameters.
"$bin/zelka-run" --grid="speed=0.30:0.99:0.01 near=1:1000:1" --out=params.txt

# Runs the command in the background; prints its peak VmHWM in kB, sampled until it ends.
peak() {
  "$@" &
  local pid=$! hwm=0 now
  while kill -0 "$pid" 2>/dev/null; do
    now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$now" ]] && hwm=$now
    sleep 0.05
  done
  wait "$pid"
  echo "$hwm"
}

printf "%10s  %18s  %18s\n" runs "sequential" "--jobs=$jobs"
for n in "${counts[@]}"; do
  seq=$(peak "$bin/zelka-run" short.sdf --params=params.txt --runcount="$n" --seed=1 -quiet --out=seq.txt --csv=seq.csv)
  par=$(peak "$bin/zelka-run" short.sdf --params=params.txt --runcount="$n" --seed=1 -quiet --out=par.txt --csv=par.csv \
    --jobs="$jobs")
  cmp -s seq.txt par.txt && cmp -s seq.csv par.csv || { echo "the outputs differ"; exit 1; }
  LC_ALL=C awk -v n="$n" -v s="$seq" -v p="$par" 'BEGIN { printf "%10d  %15.1f MB  %15.1f MB\n", n, s / 1024, p / 1024 }'
done
