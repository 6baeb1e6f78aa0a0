#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the desktop program need,
# but only when one of them is missing. Sourced by test.sh and run.sh.
ZELKA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libglm-dev libccd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libgl1-mesa-dri
  xvfb xauth
)

zelka_install_deps() {
  local missing=()
  for p in "${ZELKA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
