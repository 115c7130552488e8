#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs a Windows program of the build under Wine: wine-run.sh WINEPREFIX PROGRAM [ARGUMENTS...]. The
# Windows build's tests run through it (CMake's emulator for cross-built programs).
#
# The Wine prefix is the build's own, made on first use. Wine does not hand every variable of the
# environment on as it is: QT_ variables reach the program only under the name WINEQT_…, and APPDATA is
# always Wine's own profile folder, so a test's private data folder is set by cmd in front of the program.
set -euo pipefail
export WINEPREFIX="$1"
shift
# Only the suites that draw real windows get the screen, in a prefix of their own (a prefix's desktop has
# a screen or has none for all its processes): with a screen, Wine's printing support keeps a process
# that has printed from ending.
if [ -n "${BRISVANE_SCREEN:-}" ] && [ -n "${DISPLAY:-}" ]; then
    WINEPREFIX="$WINEPREFIX-screen"
else
    unset DISPLAY
fi
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$WINEPREFIX"
    # One maker at a time; the others wait for the prefix to be ready.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
        # Without Mono and Gecko, whose installers would ask on the screen.
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
        wineserver -w
        # Wine's powershell.exe is a stub that does nothing and ends with status 0. Without it the prefix
        # is a Windows without PowerShell, where the updater's steps must report that they failed.
        rm -f "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
        touch "$WINEPREFIX/.ready"
    fi
    flock -u 9
fi
# The prefix's server and system programs are started first by a program with no output: the program
# that starts them hands them its output, which they keep open until the prefix's last program has ended,
# so CTest waited for (and timed) that test as long as the whole prefix was in use.
wine cmd /d /c exit </dev/null >/dev/null 2>&1 || true
# Wine's consoles have no console window, so Qt would send its messages (QtTest's report among them) to
# the debugger instead of the output streams.
export QT_FORCE_STDERR_LOGGING=1
for name in $(compgen -e); do
    case "$name" in QT_*) export "WINE$name=${!name}" ;; esac
done

windows_path() { # an absolute Unix path as Wine's drive Z: sees it
    local p="$1"
    [ "${p#/}" != "$p" ] || p="$PWD/$p"
    printf 'Z:%s' "${p//\//\\}"
}

if [ -n "${APPDATA:-}" ] && [ "${APPDATA#/}" != "$APPDATA" ]; then
    # Wine quotes each argument that holds a blank, as cmd reads it (the data folder may hold none).
    mkdir -p "$APPDATA"
    program="$(windows_path "$1")"
    shift
    exec wine cmd /d /c set "APPDATA=$(windows_path "$APPDATA")&&" "$program" "$@"
fi
exec wine "$@"
