#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Checks a Brisvane Debian package: Debian's checker (lintian) and AppStream's (appstreamcli) must report
# no error and no warning (information tags are shown and allowed); its licencias/ must hold the notice of
# everything its programs link (scripts/notices.py check, against the build folder's link records).
# Then it installs the package on this machine, checks the installed copy and removes it again: the
# command-line merge, and a window start on a virtual display whose window carries the application icon
# (proof that the installed copy found its resources under /usr/share/brisvane).
# Usage: check_deb.sh PACKAGE.deb [BUILD_FOLDER]; the build folder (default: the package's own folder)
# is the one the package was made from. Needs root (or sudo) for apt-get.
set -euo pipefail
deb="$(realpath "$1")"
build="$(realpath "${2:-$(dirname "$deb")}")"
root="$(cd "$(dirname "$0")/.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
apt() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"; }

work="$(mktemp -d)"
cleanup() {
    apt remove brisvane >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

lintian --display-info --fail-on error,warning "$deb" || { echo "lintian found errors or warnings" >&2; exit 1; }
mkdir "$work/paquete"
dpkg-deb -x "$deb" "$work/paquete"
desktop-file-validate "$work/paquete/usr/share/applications/brisvane.desktop"
# The metadata with the desktop entry it names; appstreamcli fails on warnings too.
appstreamcli validate-tree --no-net "$work/paquete"
deps="$(sed -n 's/^LINUX_DEPS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")"
python3 "$root/scripts/notices.py" check linux "$build" "$deps" "$work/paquete/usr/share/doc/brisvane/licencias" \
    --programs "$work/paquete/usr/lib/brisvane"
apt install --reinstall "$deb" >/dev/null
test -x /usr/bin/brisvane
test -f /usr/share/brisvane/assets/img/pdf.ico
test -f /usr/share/icons/hicolor/48x48/apps/brisvane.png
test -f /usr/share/doc/brisvane/copyright
test -f /usr/share/doc/brisvane/licencias/resumen.txt
man -w brisvane >/dev/null
man -L es -w brisvane | grep -q /es/

# A private data folder and home, so the check touches no user's settings.
export APPDATA="$work/datos" HOME="$work"
cd "$work"

# The command-line merge, from the copy on the PATH.
printf '%s\n' 'BT /F1 24 Tf 72 720 Td (Brisvane) Tj ET' >contenido.txt
mutool create -o uno.pdf contenido.txt
out="$(brisvane -o unido.pdf uno.pdf uno.pdf)"
[ "$out" = "Listo: $work/unido.pdf" ] || { echo "unexpected merge output: $out" >&2; exit 1; }
[ "$(qpdf --show-npages unido.pdf)" = 2 ] || { echo "merged file has the wrong page count" >&2; exit 1; }

# The window: shown under Xvfb, titled "Brisvane", with the icon; then closed. The source tree, which a
# build run from it would fall back to, also holds the icon, so the files the program opens are traced to
# see that the installed copy read its own.
tracer=()
if strace -qq -o /dev/null true 2>/dev/null; then
    tracer=(strace -f -qq -e trace=openat -e status=successful -o "$work/abiertos.txt")
fi
export TRACER="${tracer[*]}"
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
    $TRACER brisvane >ventana.log 2>&1 &
    runner=$!
    win=""
    for _ in $(seq 1 150); do
        for w in $(xdotool search --name "^Brisvane\$" 2>/dev/null); do
            if xprop -id "$w" _NET_WM_ICON 2>/dev/null | grep -q "Icon ("; then win="$w"; break 2; fi
        done
        sleep 0.1
    done
    pid="$( [ -n "$win" ] && xdotool getwindowpid "$win" 2>/dev/null || true)"
    [ -n "$pid" ] && kill "$pid"
    kill "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
    if [ -z "$pid" ]; then
        echo "the installed window did not show with its icon" >&2
        cat ventana.log >&2
        exit 1
    fi'
if [ ${#tracer[@]} -gt 0 ]; then
    grep -q '"/usr/share/brisvane/assets/img/pdf.ico"' "$work/abiertos.txt" || {
        echo "the installed copy did not read its icon from /usr/share/brisvane" >&2
        exit 1
    }
else
    echo "(no tracing here: that the icon came from /usr/share/brisvane was not checked)"
fi

apt remove brisvane >/dev/null
if [ -e /usr/bin/brisvane ] || [ -e /usr/lib/brisvane ] || [ -e /usr/share/brisvane ]; then
    echo "removing the package left files behind" >&2
    exit 1
fi
echo "Debian package: installed, merged, window shown with its icon, removed"
