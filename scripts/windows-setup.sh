#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Makes the Windows setup Brisvane-<version>-setup.exe from the assembled program folder, with NSIS.
#
# Usage: windows-setup.sh [FOLDER [OUTPUT_FOLDER]]
#   FOLDER          the program folder (default build-win/Brisvane, made by scripts/windows.sh); it must
#                   hold brisvane.exe and assets/img/pdf.ico
#   OUTPUT_FOLDER   where the setup goes (default: the folder above FOLDER)
# Environment:
#   BRISVANE_PFX, BRISVANE_PFX_PASSWORD, BRISVANE_TIMESTAMP   sign with this certificate (scripts/sign.sh):
#                   every .exe, .com and .dll of the folder, the setup's plugin, the uninstaller and
#                   the setup. Without BRISVANE_PFX the setup is built unsigned, and says so.
#   BRISVANE_FIRMANTE   the publisher (default: the Windows build's setting in FOLDER/../CMakeCache.txt,
#                   else the project's default); a certificate's subject must name it.
#   BRISVANE_HUELLAS    the pinned certificates' SHA-256 thumbprints (default: the Windows build's
#                   setting, as for the publisher); when it lists any, the certificate must be one of them.
#   BRISVANE_VERSION    the version (default: the program's, from src/version.h)
# Prints the setup's path on standard output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(realpath "${1:-$root/build-win/Brisvane}")"
out="$(realpath -m "${2:-$(dirname "$folder")}")"
for f in brisvane.exe assets/img/pdf.ico; do
    [ -f "$folder/$f" ] || { echo "windows-setup.sh: $folder holds no $f" >&2; exit 1; }
done

version="${BRISVANE_VERSION:-$(sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' "$root/src/version.h")}"
if ! [[ "$version" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]]; then
    echo "windows-setup.sh: \"$version\" is not a version of up to four numbers" >&2
    exit 1
fi
IFS=. read -r -a parts <<<"$version"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
version4="$(IFS=.; echo "${parts[*]}")"

publisher="${BRISVANE_FIRMANTE:-}"
cache="$(dirname "$folder")/CMakeCache.txt"
if [ -z "$publisher" ] && [ -f "$cache" ]; then
    publisher="$(sed -n 's/^BRISVANE_FIRMANTE:STRING=//p' "$cache")"
fi
if [ -z "$publisher" ]; then
    publisher="$(sed -n 's/^set(BRISVANE_FIRMANTE "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")"
fi
pins="${BRISVANE_HUELLAS-}"
if [ -z "${BRISVANE_HUELLAS+set}" ] && [ -f "$cache" ]; then
    pins="$(sed -n 's/^BRISVANE_HUELLAS:STRING=//p' "$cache")"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/Brisvane"
cp -a "$folder" "$stage"
rm -f "$stage/instalado.txt" "$stage/desinstalar.exe"

mkdir -p "$out"
setup="$out/Brisvane-$version-setup.exe"
rm -f "$setup"

sign=()
if [ -n "${BRISVANE_PFX:-}" ]; then
    BRISVANE_PFX="$(realpath "$BRISVANE_PFX")"
    export BRISVANE_PFX
    bash "$root/scripts/sign.sh" --check "$publisher" "$pins"
    mapfile -d '' binaries < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.com' -o -iname '*.dll' \) -print0)
    bash "$root/scripts/sign.sh" "${binaries[@]}"
    sign=("-DSIGN=bash \"$root/scripts/sign.sh\" \"%1\"")
    echo "Signed for \"$publisher\" with $BRISVANE_PFX" >&2
else
    echo "No certificate given (BRISVANE_PFX): the program and its setup are not signed." >&2
fi

# What the setup installs, records and its uninstaller removes: every file of the folder and every folder,
# one a line, relative to the installation folder with backslashes, a folder's with a trailing one (UTF-8).
{
    (cd "$stage" && find . -mindepth 1 -type f -printf '%P\n' | sort)
    (cd "$stage" && find . -mindepth 1 -type d -printf '%P/\n' | sort)
} | tr '/' '\\' >"$work/archivos.txt"

# The setup's own checks, an NSIS plugin (packaging/windows/setup_checks.cpp) built with the updater's
# signature check, so both accept exactly the same certificates. Built once per version of its sources
# and compiler, and kept under ~/.cache/brisvane/setup-plugin.
cxx=x86_64-w64-mingw32-g++-posix
sources=("$root/packaging/windows/setup_checks.cpp" "$root/src/platform/firma.cpp" "$root/src/platform/firma_win.cpp"
    "$root/src/platform/file_guard_win.cpp")
key="$( (cat "${sources[@]}" "$root/src/platform/firma.h" "$root/src/platform/file_guard.h" \
    "$root/src/platform/windows_api.h"; "$cxx" --version) | sha256sum | cut -c1-16)"
plugin="${XDG_CACHE_HOME:-$HOME/.cache}/brisvane/setup-plugin/brisvane_setup-$key.dll"
if [ ! -f "$plugin" ]; then
    mkdir -p "$(dirname "$plugin")"
    "$cxx" -std=c++20 -O2 -s -shared -static -ffunction-sections -fdata-sections -Wl,--gc-sections \
        -I "$root/src" "${sources[@]}" -o "$plugin.$$" \
        -lwintrust -lcrypt32 -lversion -ladvapi32 -lshell32 -lole32 -luuid
    # Setups built side by side may build it at the same time: each puts a whole file in place.
    mv -f "$plugin.$$" "$plugin"
fi
mkdir -p "$work/plugins"
cp "$plugin" "$work/plugins/brisvane_setup.dll"
signed=0
if [ ${#sign[@]} -gt 0 ]; then
    bash "$root/scripts/sign.sh" "$work/plugins/brisvane_setup.dll"
    signed=1
fi

makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DVERSION4=$version4" "-DPUBLISHER=$publisher" "-DHUELLAS=$pins" "-DFIRMADA=$signed" \
    "-DSOURCE=$stage" "-DOWNLIST=$work/archivos.txt" "-DPLUGINS=$work/plugins" "-DOUTFILE=$setup" \
    "-DICON=$stage/assets/img/pdf.ico" "${sign[@]}" \
    "$root/packaging/windows/brisvane.nsi" 1>&2
echo "$setup"
