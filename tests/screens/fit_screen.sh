#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs a program on the virtual screen of xvfb-run under a window manager (Openbox) that keeps a strip of
# TASKBAR pixels free at the bottom of the screen, as a task bar does: the program's windows get a real
# frame and a work area smaller than the screen. Usage: fit_screen.sh TASKBAR PROGRAM [ARGUMENTS...]; the
# program's status is the script's.
set -euo pipefail
taskbar="$1"
shift
config="$(mktemp -d)"
wm=
trap '[ -z "$wm" ] || kill "$wm" 2>/dev/null || true; rm -rf "$config"' EXIT
cat >"$config/rc.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>$taskbar</bottom><left>0</left><right>0</right></margins>
</openbox_config>
XML
openbox --config-file "$config/rc.xml" >/dev/null 2>&1 &
wm=$!
# Ready once it has published the work area.
ready=
for _ in $(seq 100); do
    if xprop -root _NET_WORKAREA 2>/dev/null | grep -q '='; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ -z "$ready" ]; then
    echo "FAIL: the window manager did not start on $DISPLAY" >&2
    exit 1
fi
"$@"
