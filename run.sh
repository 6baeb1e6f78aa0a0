#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the simulator on the
# bundled default definition: the desktop window when a display exists, the headless runner otherwise.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
zelka_install_deps

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release/bin
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/zelka" ]; then
  exec "$bin/zelka" "$@"
elif [ -x "$bin/zelka-run" ]; then
  exec "$bin/zelka-run" "$@"
else
  echo "Built into $bin:"; ls "$bin"
fi
