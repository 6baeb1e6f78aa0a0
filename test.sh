#!/usr/bin/env bash
# Installs what is missing, builds the release configuration (benchmarks included, not run) and
# the sanitizer configuration, and runs every test in both: a difference that shows only at -O2,
# or only under the sanitizers, fails here. Then builds the fuzz targets with clang and gives
# each a short smoke run.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zelka_install_deps
zelka_install_test_locale

status=0
for preset in release debug-asan; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
  # GUI tests run under xvfb-run themselves (see tests/app); ctest's status is ours.
  ctest --preset "$preset" -j "$(nproc)" --timeout 600 || status=1
done
# The fuzz targets (clang): a short smoke run of each on the checked-in seeds.
echo "=== fuzz ==="
tests/fuzz/run.sh --smoke 2000 || status=1
exit $status
