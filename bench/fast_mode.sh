#!/usr/bin/env bash
# Compares the desktop program's fast simulation mode with the headless runner on the benchmark
# arena: "zelka DEF -no3D" against "zelka-run DEF", where DEF is bench.sdf made a batch that
# starts by itself and closes the program at its end. Both get the same seed, so both play the
# very same matches; the runs alternate, and the medians of the wall-clock times (start-up and
# exit included) are compared. Two scenarios:
#   long   one run of bench.sdf's single 600-second match (the simulation's own speed);
#   batch  200 runs of one 1-second match each (the cost of starting and ending runs).
#
#   bench/fast_mode.sh [BIN_DIR] [RUNS] [PLATFORM] [SCENARIO]
#
# BIN_DIR holds zelka, zelka-run, bench.sdf and the sample plugins (default: build/release/bin).
# PLATFORM: "xvfb" (a virtual X display, the default when there is no display), "offscreen"
# (Qt's display-less platform) or "display" (the current display).
# SCENARIO: "long", "batch" or "both" (the default).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/release/bin}")
runs=${2:-7}
platform=${3:-$([[ -n "${DISPLAY:-}" ]] && echo display || echo xvfb)}
scenario=${4:-both}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin"/*.so "$work"/
# A definition for RUNCOUNT runs of TTL-second matches: bench.sdf with its match length
# replaced, made a batch that starts by itself and ends the program.
definition() {
  local name=$1 runcount=$2 ttl=$3
  for ((k = 0; k < runcount; k++)); do echo "speed=0.6"; done >"$work/$name.params"
  {
    sed "s/^timetolive = .*/timetolive = $ttl/" "$bin/bench.sdf"
    printf '\n[batchrun]\nenabled = 1\nruncount = %d\ninfile = %s.params\noutfile = results.txt\nclearoutfile = 1\nexitatend = 1\n' \
      "$runcount" "$name"
  } >"$work/$name.sdf"
}
definition long 1 600
definition batch 200 1

display_prefix=()
case $platform in
xvfb) display_prefix=(xvfb-run -a -s "-screen 0 1280x1024x24") ;;
offscreen) export QT_QPA_PLATFORM=offscreen ;;
display) ;;
*) echo "unknown platform: $platform" >&2; exit 2 ;;
esac

# Wall-clock seconds of one command, timed inside the display prefix (xvfb-run's own start excluded).
wall() {
  local prefix=()
  [[ $1 == --display ]] && { prefix=("${display_prefix[@]}"); shift; }
  "${prefix[@]}" bash -c 's=$EPOCHREALTIME; "$@" >/dev/null 2>&1; e=$EPOCHREALTIME; awk -v s="$s" -v e="$e" "BEGIN {print e - s}"' _ "$@"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

cd "$work"
# Plays one scenario RUNS times in both programs and prints the medians and their ratio.
compare() {
  local name=$1 runner_times=() desktop_times=() runner_result
  for ((i = 1; i <= runs; i++)); do
    runner_times+=("$(wall "$bin/zelka-run" "$name.sdf" --seed=1 -quiet)")
    runner_result=$(cat results.txt)
    desktop_times+=("$(wall --display "$bin/zelka" "$work/$name.sdf" -no3D --seed=1)")
    if [[ "$(cat results.txt)" != "$runner_result" ]]; then
      echo "$name: the two programs played different matches:" >&2
      diff <(echo "$runner_result") results.txt | head -20 >&2
      exit 1
    fi
    printf '%s run %d: zelka-run %.3f s, zelka -no3D %.3f s\n' "$name" "$i" "${runner_times[-1]}" "${desktop_times[-1]}"
  done
  local r d
  r=$(printf '%s\n' "${runner_times[@]}" | median)
  d=$(printf '%s\n' "${desktop_times[@]}" | median)
  awk -v n="$name" -v r="$r" -v d="$d" -v p="$platform" 'BEGIN {
    printf "%s: median wall time: zelka-run %.3f s, zelka -no3D (%s) %.3f s, ratio %.2f\n", n, r, p, d, d / r
  }'
}
case $scenario in
long | batch) compare "$scenario" ;;
both) compare long && compare batch ;;
*) echo "unknown scenario: $scenario" >&2; exit 2 ;;
esac
