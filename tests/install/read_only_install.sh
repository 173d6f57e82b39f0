#!/usr/bin/env bash
# Installs a build into a temporary prefix, makes the prefix read-only and
# starts the installed program offscreen with a fresh home folder: its
# settings and logs go to the user's XDG folders and nothing in the prefix
# changes. The desktop entry passes desktop-file-validate and a C host builds
# against the installed tessbus.h and libtessbus.so.
# Usage: read_only_install.sh BUILD_DIR C_COMPILER [C flags...]
set -euo pipefail
build=$1 cc=$2
shift 2
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  chmod -R u+w "$work"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/QDekCal lib/libtessbus.so include/tessbus.h share/QDekCal/Templates/GPSMap.html \
         share/QDekCal/Templates/GPSMapCloudMade.html share/QDekCal/etc \
         share/applications/QDekCal.desktop share/icons/hicolor/scalable/apps/QDekCal.svg; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
simulated=$(cd "$prefix" && find . -iname '*sim*' -o -name dlls)
[ -z "$simulated" ] || fail "the simulated world was installed: $simulated"
desktop-file-validate "$prefix/share/applications/QDekCal.desktop" || fail "desktop-file-validate"
chmod -R a-w "$prefix"
listing() { (cd "$prefix" && find . -printf '%p %s %T@\n' | sort); }
before=$(listing)

# The installed program, offscreen, with a fresh home and no XDG variables.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME QDEKCAL_SIM_MODULES
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
config=$HOME/.config/QDekCal data=$HOME/.local/share/QDekCal
# The program's own leaks are the other tests' business.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$prefix/bin/QDekCal" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -e "$config/default.ini" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/out.txt"; fail "the program ended at start"; }
  sleep 0.1
done
[ -e "$config/default.ini" ] || fail "no default.ini in $config within 60 s"
sleep 1
# A termination request closes the window as its close box does: the
# settings are saved.
kill -TERM "$pid"
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end within 60 s of SIGTERM"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { cat "$work/out.txt"; fail "the program ended with $status"; }

for f in "$config/config.ini" "$config/default.ini" "$config/idlists.ini" "$data/log/Calibration" \
         "$data/firmware" "$data/Temp" "$data/ConvTables" "$data/Templates/GPSMap.html"; do
  [ -e "$f" ] || fail "${f#"$HOME"/} was not made"
done
grep -q '^\[GENERAL\]' "$config/config.ini" || fail "config.ini holds no GENERAL section"
[ "$before" = "$(listing)" ] || { diff <(echo "$before") <(listing) >&2; fail "the prefix changed"; }

# A C host of the installed library.
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$@" -I"$prefix/include" "$(dirname "$0")/tessbus_host.c" \
      -L"$prefix/lib" -ltessbus -Wl,-rpath,"$prefix/lib" -o "$work/host" || fail "the C host did not build"
"$work/host" || fail "the C host failed"
echo "installed, started read-only and wrote in the XDG folders"
