#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Checks a Windows setup of the real program under Wine, in a private Wine prefix on a virtual display:
# a silent install (files, marker, licence texts, uninstall entry, Start-menu shortcut), a merge with the
# installed command line, the window started from the installed copy, an upgrade in place with the update
# hand-over's switches that closes that window, and an uninstall that leaves nothing behind.
# Usage: check_setup.sh SETUP.exe [WORK_FOLDER]
set -euo pipefail
setup="$(realpath "$1")"
work="$(realpath -m "${2:-$(mktemp -d)}")"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fail() { echo "check_setup.sh: $*" >&2; exit 1; }

# The PDF to merge, made before the virtual display starts.
printf '%s\n' 'BT /F1 24 Tf 72 720 Td (Brisvane) Tj ET' >"$work/contenido.txt"
mutool create -o "$work/uno.pdf" "$work/contenido.txt"

export SETUP="$setup" WORK="$work"
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
set -euo pipefail
fail() { echo "check_setup.sh: $*" >&2; wineserver -k 2>/dev/null || true; exit 1; }
wineboot -i >/dev/null 2>&1
wineserver -w
inst="$WINEPREFIX/drive_c/Program Files/Brisvane"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brisvane"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brisvane.lnk"

wine "$SETUP" /S >/dev/null 2>&1 || fail "the silent install failed"
for f in brisvane.exe brisvane_window.dll assets/img/pdf.ico instalado.txt desinstalar.exe licencias/resumen.txt \
    licencias/brisvane.txt; do
    [ -f "$inst/$f" ] || fail "the installation lacks $f"
done
# Every licence text that the summary names was installed; both executables state their copyright.
for t in $(sed -n "s/^  Texto: //p" "$inst/licencias/resumen.txt"); do
    [ -s "$inst/licencias/$t" ] || fail "the installation lacks licencias/$t"
done
for exe in brisvane.exe brisvane.com; do
    [ ! -f "$inst/$exe" ] || strings -el "$inst/$exe" | grep -qx LegalCopyright ||
        fail "$exe has no LegalCopyright in its version resource"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
wine reg query "$key" /v DisplayVersion >/dev/null 2>&1 || fail "no uninstall entry"

# The command line of the installed copy (the console form when the folder has one).
cli="brisvane.exe"
[ -f "$inst/brisvane.com" ] && cli="brisvane.com"
out="$(wine "C:\\Program Files\\Brisvane\\$cli" -o "Z:${WORK//\//\\}\\unido.pdf" "Z:${WORK//\//\\}\\uno.pdf" \
    "Z:${WORK//\//\\}\\uno.pdf" 2>&1 | tr -d "\r")" || fail "the installed command line failed: $out"
[ "$(qpdf --show-npages "$WORK/unido.pdf")" = 2 ] || fail "the merged file has the wrong page count"

# The window, then an upgrade in place that closes it.
wine "C:\\Program Files\\Brisvane\\brisvane.exe" >"$WORK/ventana.log" 2>&1 &
program=$!
shown=""
for _ in $(seq 1 120); do
    xdotool search --name "^Brisvane" >/dev/null 2>&1 && { shown=1; break; }
    sleep 0.5
done
[ -n "$shown" ] || fail "the installed window did not show: $(cat "$WORK/ventana.log")"
kill -0 "$program" 2>/dev/null || fail "the installed program ended by itself"
wine "$SETUP" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS >/dev/null 2>&1 ||
    fail "the upgrade over the running program failed"
kill -0 "$program" 2>/dev/null && fail "the upgrade left the program running"
wait "$program" 2>/dev/null || true
[ -f "$inst/brisvane.exe" ] || fail "the upgrade lost the program"

wine "$inst/desinstalar.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
wineserver -w
[ ! -e "$inst" ] || fail "the uninstall left: $(cd "$inst" && find . -mindepth 1)"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall left the uninstall entry"
wineserver -k 2>/dev/null || true
'
rm -rf "$work"
echo "Windows setup: installed, merged, window shown and closed by an upgrade in place, uninstalled"
