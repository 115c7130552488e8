#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs a Windows program of the build under Wine on the screen (DISPLAY) at the system density DPI, the
# LogPixels setting of Windows (96 is 100 %, 144 is 150 %), in a Wine prefix of its own, since the setting
# holds for every program of a prefix. Usage: wine_dpi.sh DPI PREFIX PROGRAM [ARGUMENTS...].
set -euo pipefail
dpi="$1"
prefix="$2"
shift 2
run="$(dirname "$0")/../../scripts/wine-run.sh"
# The suites that draw real windows use the prefix's screen twin (see wine-run.sh).
export BRISVANE_SCREEN=1
trap 'WINEPREFIX="$prefix-screen" wineserver -k 2>/dev/null || true' EXIT
# Wine's own reg, without the data folder that wine-run.sh sets only for the program under test.
env -u APPDATA bash "$run" "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null
WINEPREFIX="$prefix-screen" wineserver -k 2>/dev/null || true
bash "$run" "$prefix" "$@"
