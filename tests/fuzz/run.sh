#!/usr/bin/env bash
# Runs the libFuzzer targets of this folder, built by the "fuzz" preset (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer).
#
#   tests/fuzz/run.sh TARGET SECONDS [LIBFUZZER OPTIONS...]   fuzz one target for that long
#   tests/fuzz/run.sh --smoke [RUNS]                           every target, RUNS inputs each (2000)
#   tests/fuzz/run.sh --list                                   the targets
#
# TARGET is a name of the list (definition-reader, simulation ...). A long run keeps what it
# finds in build/fuzz/corpus/TARGET (seeded from the checked-in corpus of tests/fuzz/corpus, and
# the definitions and parameter files of examples/ for the targets that read them) and
# writes a crashing input to build/fuzz/crash-*; the smoke run only reads the checked-in seeds
# and fails on any crash, leak or broken oracle.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
targets=(definition-reader command-line simulation track-file batch-parameters definition-checker)
# The folders of a target's seeds, one a line: what examples/ ships of the target's input
# (definitions, parameter lines), gathered into a folder of its own, and the target's checked-in
# corpus of what the examples do not show.
seeds_of() {
  local kind
  case "$1" in
  definition-reader | simulation | definition-checker) kind=sdf ;;
  batch-parameters) kind=params ;;
  *) kind= ;;
  esac
  if [ -n "$kind" ]; then
    local dir="$root/build/fuzz/seeds/$kind"
    mkdir -p "$dir"
    cp "$root"/examples/*."$kind" "$dir"/
    echo "$dir"
  fi
  if [ -d "$root/tests/fuzz/corpus/$1" ]; then echo "$root/tests/fuzz/corpus/$1"; fi
}
build() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzz-targets
}
# Small inputs and bounded memory: a definition of a few kilobytes says everything.
options=(-max_len=16384 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1)

case "${1:-}" in
--list)
  printf '%s\n' "${targets[@]}"
  ;;
--smoke)
  runs=${2:-2000}
  build
  for t in "${targets[@]}"; do
    [ -x "build/fuzz/bin/fuzz-$t" ] || { echo "fuzz-$t not built (Qt 6 Gui missing?): skipped"; continue; }
    echo "=== fuzz-$t: $runs runs"
    work=$(mktemp -d)
    mapfile -t seeds < <(seeds_of "$t")
    # Inputs the fuzzer makes go to a scratch folder; the seeds stay as checked in.
    if ! (cd "$work" && TMPDIR="$work" "$root/build/fuzz/bin/fuzz-$t" "${options[@]}" -runs="$runs" -seed=1 \
      "$work" "${seeds[@]}" >"$work/log" 2>&1); then
      tail -n 40 "$work/log"
      rm -rf "$work"
      echo "fuzz-$t failed"
      exit 1
    fi
    grep -E '^Done|stat::number_of_executed_units' "$work/log" || true
    rm -rf "$work"
  done
  ;;
"" | -*)
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
*)
  target=$1
  seconds=${2:?how many seconds}
  shift 2
  build
  corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  mapfile -t seeds < <(seeds_of "$target")
  cd build/fuzz
  "bin/fuzz-$target" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="crash-$target-" "$@" \
    "corpus/$target" "${seeds[@]}"
  ;;
esac
