#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The Windows setup under Wine, on program folders made here (a stand-in window program as brisvane.exe):
# signing with a certificate made here, a silent install, upgrades in place over a running copy with the
# update hand-over's switches (the earlier version's own uninstaller runs), the refusals when the running
# copy may not or will not close, folders holding someone else's files refused untouched, a foreign
# desinstalar.exe never run, and the uninstall.
#
# Usage: test_setup.sh SOURCE_ROOT WORK_FOLDER. Needs makensis, wine (64-bit), the mingw-w64 C compiler
# and a display (run it under xvfb-run).
set -euo pipefail
root="$(realpath "$1")"
work="$(realpath -m "$2")"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Two versions of the program folder. The older one has a file the newer one dropped; names with blanks,
# accents and a dollar sign check the uninstaller's list of files.
x86_64-w64-mingw32-gcc -O2 -o "$work/programa.exe" "$root/tests/setup/programa.c"
printf 'int brisvane_window_main;\n' >"$work/modulo.c"
# A program that is not ours, planted as desinstalar.exe: when anything runs it, it leaves C:\ajeno.txt.
printf '%s\n' '#include <stdio.h>' \
    'int main(void) { FILE* f = fopen("C:\\ajeno.txt", "w"); if (f) { fputs("ran", f); fclose(f); } return 0; }' \
    >"$work/ajeno.c"
x86_64-w64-mingw32-gcc -O2 -o "$work/ajeno.exe" "$work/ajeno.c"
folder() { # folder VERSION DIR
    local d="$2"
    mkdir -p "$d/assets/img" "$d/tessdata" "$d/translations/más cosas"
    cp "$work/programa.exe" "$d/brisvane.exe"
    cp "$root/assets/img/pdf.ico" "$d/assets/img/"
    x86_64-w64-mingw32-gcc -shared -o "$d/brisvane_window.dll" "$work/modulo.c"
    echo "versión $1" >"$d/assets/version.txt"
    echo "datos $1" >"$d/tessdata/spa.traineddata"
    echo "traducción $1" >"$d/translations/más cosas/qt \$es ñ.qm"
}
folder 1.0.7 "$work/A/Brisvane"
mkdir -p "$work/A/Brisvane/viejo"
echo "solo en 1.0.7" >"$work/A/Brisvane/viejo/obsoleto.txt"
folder 1.0.8 "$work/B/Brisvane"

# A code-signing certificate of the publisher, and one of somebody else.
certificate() { # certificate NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 \
        -subj "$2" -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" 2>/dev/null
    openssl pkcs12 -export -in "$work/$1.pem" -inkey "$work/$1.key" -out "$work/$1.pfx" -passout pass:"clave de $1"
}
certificate propio "/C=ES/O=Orbek Soft/CN=Orbek Soft"
certificate ajeno "/C=ES/O=Otra Casa/CN=Otra Casa"
signed() { osslsigncode verify -CAfile "$work/propio.pem" -in "$1" >/dev/null 2>&1; }

# The older setup unsigned (and saying so) and signed, the newer one signed.
BRISVANE_VERSION=1.0.7 bash "$root/scripts/windows-setup.sh" "$work/A/Brisvane" "$work/sin-firma" 2>"$work/A.log" >/dev/null
grep -q "not signed" "$work/A.log" || fail "an unsigned build does not say so"
signed "$work/sin-firma/Brisvane-1.0.7-setup.exe" && fail "the unsigned setup carries a signature"
for v in 1.0.7 1.0.8; do
    BRISVANE_PFX="$work/propio.pfx" BRISVANE_PFX_PASSWORD="clave de propio" BRISVANE_VERSION=$v \
        bash "$root/scripts/windows-setup.sh" "$work/$([ $v = 1.0.7 ] && echo A || echo B)/Brisvane" "$work" >/dev/null 2>&1
    signed "$work/Brisvane-$v-setup.exe" || fail "the $v setup is not signed"
done
signed "$work/B/Brisvane/brisvane.exe" && fail "signing changed the program folder itself"

# Refusals: a certificate of another subject, a wrong password. Nothing is written.
refusals=(
    "ajeno|clave de ajeno|does not name the publisher"
    "propio|otra clave|cannot read the certificate"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r cert password message <<<"$row"
    got=0
    BRISVANE_PFX="$work/$cert.pfx" BRISVANE_PFX_PASSWORD="$password" BRISVANE_VERSION=1.0.9 \
        bash "$root/scripts/windows-setup.sh" "$work/B/Brisvane" "$work" >/dev/null 2>"$work/refusal.log" || got=$?
    [ "$got" != 0 ] || fail "signing with $cert / $password was accepted"
    grep -q "$message" "$work/refusal.log" || fail "signing with $cert / $password: $(cat "$work/refusal.log")"
    [ ! -e "$work/Brisvane-1.0.9-setup.exe" ] || fail "a refused signing still wrote a setup"
    echo "ok: refused $cert / $password"
done

wineboot -i >/dev/null 2>&1
wineserver -w
drive="$WINEPREFIX/drive_c"

# Every name below a folder with its size and its contents' digest, to see that nothing changed.
snapshot() { (cd "$1" && find . -printf '%P %y %s\n' | sort && find . -type f -exec md5sum {} + | sort); }
# A setup run into a folder that holds someone else's files: refused with status 5, nothing in the
# folder changes, nothing is run from it, nothing is installed.
refused_folder() { # refused_folder SETUP FOLDER (below C:, with slashes) WHAT
    local before after got=0
    before="$(snapshot "$drive/$2")"
    wine "$1" /S "/D=C:\\${2//\//\\}" >/dev/null 2>&1 || got=$?
    [ "$got" = 5 ] || fail "$3: status $got, expected 5"
    after="$(snapshot "$drive/$2")"
    [ "$before" = "$after" ] || fail "$3: the folder changed"
    [ ! -e "$drive/ajeno.txt" ] || fail "$3: the setup ran the folder's desinstalar.exe"
    echo "ok: refused $3, nothing changed"
}
mkdir -p "$drive/Datos/tessdata"
cp "$work/ajeno.exe" "$drive/Datos/desinstalar.exe"
echo "mío" >"$drive/Datos/tessdata/spa.traineddata"
echo "mío también" >"$drive/Datos/notas.txt"
refused_folder "$work/Brisvane-1.0.8-setup.exe" Datos "a folder with a foreign desinstalar.exe and the user's files"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane' >/dev/null 2>&1 &&
    fail "the refused setup made an uninstall entry"
inst="$drive/Program Files/Brisvane"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisvane'
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Brisvane.lnk"
settings="$(find "$drive/users" -maxdepth 3 -type d -name Roaming | head -n 1)/Orbek Soft/Brisvane/ajustes.json"

reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }

# The installed folder holds exactly the files of version $1's folder, and Windows knows it.
check_installed() {
    local v="$1" src
    case "$v" in 1.0.7) src="$work/A/Brisvane" ;; *) src="$work/B/Brisvane" ;; esac
    # The same files; the same contents except for the programs, which the setups signed.
    diff <(cd "$src" && find . | sort) <(cd "$inst" && find . ! -name instalado.txt ! -name desinstalar.exe | sort) \
        >/dev/null || fail "$v: installed files differ from its folder"
    diff -r -x '*.exe' -x '*.dll' -x instalado.txt "$src" "$inst" >/dev/null || fail "$v: installed contents differ"
    grep -q "^Brisvane $v" "$inst/instalado.txt" || fail "$v: no installation marker"
    [ -f "$inst/desinstalar.exe" ] || fail "$v: no uninstaller"
    for f in brisvane.exe brisvane_window.dll desinstalar.exe; do
        signed "$inst/$f" || fail "$v: $f is not signed"
    done
    [ "$(reg_value DisplayName)" = Brisvane ] || fail "$v: uninstall entry has no name"
    [ "$(reg_value DisplayVersion)" = "$v" ] || fail "$v: uninstall entry shows version $(reg_value DisplayVersion)"
    [ "$(reg_value Publisher)" = "Orbek Soft" ] || fail "$v: uninstall entry has no publisher"
    [ "$(reg_value DisplayIcon)" = 'C:\Program Files\Brisvane\assets\img\pdf.ico' ] || fail "$v: uninstall entry icon"
    [ "$(reg_value UninstallString)" = '"C:\Program Files\Brisvane\desinstalar.exe"' ] || fail "$v: uninstall command"
    [ $(( $(reg_value EstimatedSize) )) -gt 0 ] || fail "$v: uninstall entry has no size"
    [ -f "$shortcut" ] || fail "$v: no Start-menu shortcut"
    # The link keeps its target in the system's code page and its icon's path in UTF-16.
    strings "$shortcut" | grep -qxF 'C:\Program Files\Brisvane\brisvane.exe' || fail "$v: shortcut target"
    strings -el "$shortcut" | grep -qF 'C:\Program Files\Brisvane\assets\img\pdf.ico' || fail "$v: shortcut icon"
}

# Starts the installed program ("normal" or "terco", which refuses to close) and waits for its window.
running=""
start_program() {
    rm -f "$drive/pid.txt"
    wine 'C:\Program Files\Brisvane\brisvane.exe' "$1" 'C:\pid.txt' >/dev/null 2>&1 &
    running=$!
    for _ in $(seq 1 100); do [ -s "$drive/pid.txt" ] && return 0; sleep 0.1; done
    fail "the installed program did not start"
}
program_ended() { ! kill -0 "$running" 2>/dev/null; }
stop_program() {
    [ -n "$running" ] || return 0
    program_ended || wine taskkill /F /PID "$(tr -d '\r\n' <"$drive/pid.txt")" >/dev/null 2>&1 || true
    wait "$running" 2>/dev/null || true
    running=""
}

# Each row: setup version | switches | program running (-, normal, terco) | expected status | version
# installed afterwards | whether the running program must have ended. Before each row the uninstall
# entry gets a value of the test's own: only the earlier version's uninstaller removes it (with the whole
# entry), so it tells whether that uninstaller ran, as it must on every upgrade.
rows=(
    "1.0.7|/S|-|0|1.0.7|-"
    "1.0.8|/SILENT /SUPPRESSMSGBOXES|normal|3|1.0.7|no"
    "1.0.8|/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS|terco|3|1.0.7|no"
    "1.0.8|/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS|terco|0|1.0.8|yes"
    "1.0.8|/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS|normal|0|1.0.8|yes"
)
for row in "${rows[@]}"; do
    IFS='|' read -r version switches program status expected ended <<<"$row"
    [ "$program" = - ] || start_program "$program"
    wine reg add "$key" /v Prueba /d 1 /f >/dev/null 2>&1
    got=0
    # shellcheck disable=SC2086
    wine "$work/Brisvane-$version-setup.exe" $switches >/dev/null 2>&1 || got=$?
    [ "$got" = "$status" ] || fail "$version $switches ($program): status $got, expected $status"
    if [ "$got" = 0 ] && [ "$program" != - ]; then
        [ -z "$(reg_value Prueba)" ] || fail "$version $switches: the earlier version's uninstaller did not run"
    elif [ "$got" != 0 ]; then
        [ "$(reg_value Prueba)" = 1 ] || fail "$version $switches: a refused upgrade removed the earlier version"
    fi
    if [ "$ended" = yes ]; then
        for _ in $(seq 1 50); do program_ended && break; sleep 0.1; done
        program_ended || fail "$version $switches: the running program was not closed"
    elif [ "$ended" = no ]; then
        program_ended && fail "$version $switches: the running program was closed"
    fi
    stop_program
    check_installed "$expected"
    # The user's settings are made after the first install and must survive everything that follows.
    if [ ! -f "$settings" ]; then
        mkdir -p "$(dirname "$settings")"
        printf '{"oscuro": true}' >"$settings"
    fi
    [ "$(cat "$settings")" = '{"oscuro": true}' ] || fail "$version $switches: the settings file changed"
    echo "ok: $version $switches ($program) -> $got, $expected installed"
done

# A desinstalar.exe planted in the installation folder is never run: the upgrade removes the earlier
# version's files by the list its setup recorded, and installs.
cp "$work/ajeno.exe" "$inst/desinstalar.exe"
wine reg add "$key" /v Prueba /d 1 /f >/dev/null 2>&1
got=0
wine "$work/Brisvane-1.0.8-setup.exe" /SILENT /SUPPRESSMSGBOXES /NORESTART >/dev/null 2>&1 || got=$?
[ "$got" = 0 ] || fail "upgrade over a planted uninstaller: status $got"
[ ! -e "$drive/ajeno.txt" ] || fail "the setup ran a planted desinstalar.exe"
[ "$(reg_value Prueba)" = 1 ] || fail "the planted uninstaller's entry was replaced as by an uninstall"
check_installed 1.0.8
echo "ok: a planted desinstalar.exe is not run; the upgrade removes the recorded files"

# A silent uninstall while the program runs changes nothing. It runs in place (_?=, which takes no
# quotes, so with the short name of Program Files), so that its status is seen.
short="$(wine cmd /c 'dir /x C:\' 2>/dev/null | tr -d '\r' | awk '$NF == "Files" && $(NF-1) == "Program" { print $(NF-2) }')"
[ -n "$short" ] || fail "no short name for Program Files"
start_program normal
got=0
wine "$inst/desinstalar.exe" /S "_?=C:\\$short\\Brisvane" >/dev/null 2>&1 || got=$?
[ "$got" = 3 ] || fail "uninstall over the running program: status $got, expected 3"
program_ended && fail "uninstall closed the running program without being asked to"
stop_program
check_installed 1.0.8
echo "ok: uninstall refused while the program runs"

# Uninstall: everything installed goes, a file the user put in the folder stays (and so does the folder),
# and the settings stay.
echo "mío" >"$inst/notas del usuario.txt"
wine "$inst/desinstalar.exe" /S >/dev/null 2>&1 || fail "uninstaller failed"
wineserver -w
[ "$(find "$inst" -mindepth 1 -printf '%P\n')" = "notas del usuario.txt" ] ||
    fail "uninstall left: $(find "$inst" -mindepth 1 -printf '%P ')"
[ ! -e "$shortcut" ] || fail "uninstall left the shortcut"
wine reg query "$key" >/dev/null 2>&1 && fail "uninstall left the uninstall entry"
[ "$(cat "$settings")" = '{"oscuro": true}' ] || fail "uninstall changed the settings file"
echo "ok: uninstall"

# The folder that keeps the user's file after the uninstall is not an earlier installation any more;
# an empty folder outside Program Files takes the installation (with the access rules of Program Files,
# which Wine does not keep, so they cannot be seen here) and gives it back.
refused_folder "$work/Brisvane-1.0.8-setup.exe" "Program Files/Brisvane" "the folder the uninstall left with the user's file"
mkdir -p "$drive/Otra"
wine "$work/Brisvane-1.0.8-setup.exe" /S '/D=C:\Otra' >/dev/null 2>&1 || fail "installing outside Program Files failed"
[ -f "$drive/Otra/instalado.txt" ] && [ -f "$drive/Otra/brisvane.exe" ] || fail "nothing installed outside Program Files"
[ "$(reg_value InstallLocation)" = 'C:\Otra' ] || fail "the entry names $(reg_value InstallLocation)"
wine "$drive/Otra/desinstalar.exe" /S >/dev/null 2>&1 || fail "uninstalling outside Program Files failed"
wineserver -w
[ ! -e "$drive/Otra" ] || fail "the uninstall outside Program Files left: $(find "$drive/Otra" -mindepth 1 -printf '%P ')"
echo "ok: installed outside Program Files and uninstalled"
