#!/usr/bin/env bash
# Checks an installation of Zelka from folders outside the source and build trees:
#   check_install.sh tree BUILD VERSION PROGRAMS   "cmake --install BUILD" into a temporary prefix
#   check_install.sh deb BUILD VERSION PROGRAMS    the Debian package CPack makes of BUILD, listed and
#                                                  unpacked into a temporary folder (never installed)
# PROGRAMS: the programs the build made, blank-separated ("zelka-run zelka-plot zelka zelka-sweep");
# "python" among them: the Python module too. In the installed tree: every program answers --version
# with VERSION; a controller made by "zelka-run --new-controller" builds with find_package(Zelka) and
# CMake, another with pkg-config and cc, and both play; the installed examples play by their bare
# names from an empty folder; Debian's python3 imports zelka from the prefix alone and plays an example.
set -euo pipefail
mode=$1 build=$2 version=$3 programs=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/zelka-install-$mode-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { [[ " $programs " == *" $1 "* ]]; }

# Runs a command with its output in $work/log; shows the log when it fails.
logged() {
  local status=0
  "$@" >"$work/log" 2>&1 || status=$?
  [ $status -eq 0 ] || { cat "$work/log" >&2; fail "exit $status from: $*"; }
}

check_installed() {
  local prefix=$1
  for path in bin/zelka-run include/zelka/controller.h include/zelka/sensor.h \
              lib/zelka/plugins/avoider.so lib/zelka/plugins/ir_sensor.so \
              share/zelka/examples/default.sdf share/zelka/examples/batch.params share/zelka/examples/avoider.so \
              share/zelka/examples/plugins/avoider.c share/zelka/templates/controller/CMakeLists.txt \
              share/cmake/Zelka/ZelkaConfig.cmake share/pkgconfig/zelka-sdk.pc \
              share/applications/zelka.desktop share/icons/hicolor/scalable/apps/zelka.svg \
              share/doc/zelka/README.md share/doc/zelka/docs/definition-reference.md share/doc/zelka/copyright; do
    [ -e "$prefix/$path" ] || fail "$path is not installed under $prefix"
  done

  local program
  for program in $programs; do
    [ "$program" = python ] && continue
    [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
    local said
    said=$("$prefix/bin/$program" --version 2>&1) || fail "$program --version: $said"
    [ "$said" = "$program $version" ] || fail "$program --version says \"$said\", not \"$program $version\""
  done

  # Everything below runs in a folder of its own, as a team's repository would.
  local home=$work/home
  mkdir -p "$home/empty"
  cd "$home"

  # A controller from the template, built with the CMake package.
  logged "$prefix/bin/zelka-run" --new-controller=cmbot
  [ -f cmbot/cmbot.c ] && [ -f cmbot/cmbot.sdf ] || fail "--new-controller wrote no cmbot/cmbot.c and cmbot.sdf"
  logged cmake -S cmbot -B cmbot/build -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  grep -qx "Zelka_DIR:PATH=$prefix/share/cmake/Zelka" cmbot/build/CMakeCache.txt ||
    fail "find_package(Zelka) did not take the package of $prefix: $(grep Zelka_DIR cmbot/build/CMakeCache.txt)"
  logged cmake --build cmbot/build
  logged "$prefix/bin/zelka-run" cmbot/build/cmbot.sdf --seed=1
  grep -q "Controller infos : cmbot: drives ahead" "$work/log" || fail "cmbot.so was not loaded: $(cat "$work/log")"
  grep -Eq "^coverage=[0-9]+ collisions=[0-9]+" "$work/log" || fail "no result text from cmbot: $(cat "$work/log")"

  # Another with pkg-config and the compiler alone, the library beside the definition.
  logged "$prefix/bin/zelka-run" --new-controller=pcbot
  local cflags
  cflags=$(PKG_CONFIG_LIBDIR="$prefix/share/pkgconfig" pkg-config --cflags zelka-sdk) || fail "pkg-config found no zelka-sdk"
  # shellcheck disable=SC2086
  logged cc -shared -fPIC -fvisibility=hidden $cflags -o pcbot/pcbot.so pcbot/pcbot.c
  logged "$prefix/bin/zelka-run" pcbot/pcbot.sdf --seed=1
  grep -Eq "^coverage=[0-9]+ collisions=[0-9]+" "$work/log" || fail "no result text from pcbot: $(cat "$work/log")"

  # The installed examples by their bare names, and without a name the default one; their plugins
  # are found from the examples folder (a plugin not found ends zelka-run with status 1).
  cd "$home/empty"
  logged "$prefix/bin/zelka-run" --seed=1 -quiet
  logged "$prefix/bin/zelka-run" --check opponent.sdf
  logged "$prefix/bin/zelka-run" opponent.sdf --seed=1
  grep -q "from file $prefix/share/zelka/examples/opponent.sdf" "$work/log" ||
    fail "opponent.sdf was not taken from the installed examples: $(head -5 "$work/log")"

  if has python; then
    logged env PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -s -c '
import sys, zelka
prefix, version = sys.argv[1:]
assert zelka.__file__.startswith(prefix + "/"), zelka.__file__
assert zelka.__version__ == version, zelka.__version__
outcomes = zelka.Simulation(prefix + "/share/zelka/examples/default.sdf", seed=1).run()
assert outcomes and outcomes[0].stop_reason, outcomes
' "$prefix" "$version"
  fi
}

case $mode in
tree)
  logged cmake --install "$build" --prefix "$work/prefix"
  check_installed "$work/prefix"
  ;;
deb)
  logged cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg"
  deb=$work/pkg/zelka_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/pkg")"
  listing=$(dpkg-deb -c "$deb")
  for entry in "./usr/bin/zelka-run" "./usr/lib/zelka/plugins/avoider.so" \
               "./usr/share/zelka/examples/avoider.so -> ../../../lib/zelka/plugins/avoider.so" \
               "./usr/share/doc/zelka/changelog.gz" "./usr/share/doc/zelka/copyright" "./usr/share/pkgconfig/zelka-sdk.pc" \
               "./usr/share/man/man1/zelka-run.1.gz"; do
    grep -qF -- "$entry" <<<"$listing" || fail "the package lists no $entry"
  done
  if has python; then
    grep -Eq '\./usr/lib/python3/dist-packages/zelka/_zelka\..*\.so$' <<<"$listing" || fail "the package holds no Python module"
  fi
  depends=$(dpkg-deb -f "$deb" Depends)
  for dependency in libfmt libccd libstdc++6 libc6 qt6-qpa-plugins $(has zelka && echo libqt6widgets6) \
                    $(has python && echo python3-numpy "python3 (<<"); do
    grep -qF -- "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $depends"
  done
  dpkg-deb -x "$deb" "$work/root"
  check_installed "$work/root/usr"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "installed $mode checked"
