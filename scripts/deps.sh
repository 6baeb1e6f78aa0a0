#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the desktop program need,
# but only when one of them is missing. Sourced by test.sh and run.sh.
ZELKA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libglm-dev libccd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libgl1-mesa-dri
  qt6-svg-dev fonts-dejavu-core
  xvfb xauth ffmpeg
  python3-pytest python3-distributed python3-optuna python3-cmaes python3-scipy
  pybind11-dev python3-dev python3-numpy python3-matplotlib
  clang libclang-rt-14-dev
  dpkg-dev file  # the Debian package: dpkg-shlibdeps, and file for CPack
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

# The tests check that numbers are read and written the same under a locale whose decimal
# separator is a comma; this makes one (German) when none is there. Failing is not fatal: the
# test then says it was skipped.
zelka_install_test_locale() {
  locale -a 2>/dev/null | grep -qiE '^(de_DE|fr_FR)\.utf-?8$' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ ! -d /usr/share/i18n/locales ] || ! command -v localedef >/dev/null; then
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends locales ||
      return 0
  fi
  echo "Making the de_DE.UTF-8 locale for the tests"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: no comma locale; the locale test will be skipped"
}
