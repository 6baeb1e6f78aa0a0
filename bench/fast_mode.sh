#!/usr/bin/env bash
# Compares the desktop program's fast simulation mode with the headless runner on the benchmark
# arena: "zelka DEF -no3D" against "zelka-run DEF", where DEF is bench.sdf made a one-run batch
# that starts by itself and closes the program at its end. Both get the same seed, so both play
# the very same match; the runs alternate, and the medians of the wall-clock times are compared.
#
#   bench/fast_mode.sh [BIN_DIR] [RUNS] [PLATFORM]
#
# BIN_DIR holds zelka, zelka-run, bench.sdf and the sample plugins (default: build/release/bin).
# PLATFORM: "xvfb" (a virtual X display, the default when there is no display), "offscreen"
# (Qt's display-less platform) or "display" (the current display).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/release/bin}")
runs=${2:-7}
platform=${3:-$([[ -n "${DISPLAY:-}" ]] && echo display || echo xvfb)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin"/*.so "$work"/
echo "speed=0.6" >"$work/fast.params"
{
  cat "$bin/bench.sdf"
  printf '\n[batchrun]\nenabled = 1\nruncount = 1\ninfile = fast.params\noutfile = %s\nclearoutfile = 1\nexitatend = 1\n' results.txt
} >"$work/fast.sdf"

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
runner_times=() desktop_times=()
for ((i = 1; i <= runs; i++)); do
  runner_times+=("$(wall "$bin/zelka-run" fast.sdf --seed=1 -quiet)")
  runner_result=$(cat results.txt)
  desktop_times+=("$(wall --display "$bin/zelka" "$work/fast.sdf" -no3D --seed=1)")
  if [[ "$(cat results.txt)" != "$runner_result" ]]; then
    echo "the two programs played different matches:" >&2
    echo "$runner_result" >&2
    cat results.txt >&2
    exit 1
  fi
  printf 'run %d: zelka-run %.3f s, zelka -no3D %.3f s\n' "$i" "${runner_times[-1]}" "${desktop_times[-1]}"
done
r=$(printf '%s\n' "${runner_times[@]}" | median)
d=$(printf '%s\n' "${desktop_times[@]}" | median)
awk -v r="$r" -v d="$d" -v p="$platform" 'BEGIN {
  printf "median wall time: zelka-run %.3f s, zelka -no3D (%s) %.3f s, ratio %.2f\n", r, p, d, d / r
}'
