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
#                   every .exe, .com and .dll of the folder, the uninstaller and the setup. Without
#                   BRISVANE_PFX the setup is built unsigned, and says so.
#   BRISVANE_FIRMANTE   the publisher (default: the Windows build's setting in FOLDER/../CMakeCache.txt,
#                   else the project's default); a certificate's subject must name it.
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
    bash "$root/scripts/sign.sh" --check "$publisher"
    mapfile -d '' binaries < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.com' -o -iname '*.dll' \) -print0)
    bash "$root/scripts/sign.sh" "${binaries[@]}"
    sign=("-DSIGN=bash \"$root/scripts/sign.sh\" \"%1\"")
    echo "Signed for \"$publisher\" with $BRISVANE_PFX" >&2
else
    echo "No certificate given (BRISVANE_PFX): the program and its setup are not signed." >&2
fi

# What the uninstaller removes: every file of the folder, then its folders, deepest first.
nsis_path() { local p="${1//\//\\}"; printf '%s' "${p//\$/\$\$}"; }
{
    (cd "$stage" && find . -mindepth 1 -type f -printf '%P\n' | sort) | while IFS= read -r f; do
        printf 'Delete "$INSTDIR\\%s"\n' "$(nsis_path "$f")"
    done
    (cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | sort -r) | while IFS= read -r d; do
        printf 'RMDir "$INSTDIR\\%s"\n' "$(nsis_path "$d")"
    done
} >"$work/archivos.nsh"

makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DVERSION4=$version4" "-DPUBLISHER=$publisher" \
    "-DSOURCE=$stage" "-DFILELIST=$work/archivos.nsh" "-DOUTFILE=$setup" \
    "-DICON=$stage/assets/img/pdf.ico" "${sign[@]}" \
    "$root/packaging/windows/brisvane.nsi" 1>&2
echo "$setup"
