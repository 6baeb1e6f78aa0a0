#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zelka_install_deps
zelka_install_test_locale

cmake --preset debug-asan
cmake --build --preset debug-asan -j "$(nproc)"
# GUI tests run under xvfb-run themselves (see tests/app); ctest's status is ours.
set +e
ctest --preset debug-asan -j "$(nproc)" --timeout 600
status=$?
exit $status
