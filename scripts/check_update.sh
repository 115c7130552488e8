#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The update path end to end under Wine (tests/setup/test_update.sh) with the real Windows program, built
# here with update settings that point at the test's server on 127.0.0.1 (so never the published ones):
# in build-win-update/, from the Windows libraries of scripts/windows-deps.sh. About two minutes after the
# build. Usage: check_update.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ -f "$root/cmake/mingw-w64.cmake" ] && [ -f "$root/scripts/windows-deps.sh" ] ||
    { echo "check_update.sh: the Windows build files are missing" >&2; exit 1; }
# WIN_DEPS_PREFIX names a prefix already built; otherwise windows-deps.sh builds or finds it.
prefix="${WIN_DEPS_PREFIX:-$(bash "$root/scripts/windows-deps.sh" | tail -n1)}"
dir="$root/build-win-update"
bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DWIN_DEPS_PREFIX="$prefix" \
    -DBRISVANE_MANIFIESTO=https://127.0.0.1:48443/descargas/version.json -DBRISVANE_SITIO=127.0.0.1 \
    "-DBRISVANE_FIRMANTE=Orbek Soft" -DBRISVANE_HUELLAS=

# The program folder, as scripts/windows.sh assembles it.
out="$dir/Brisvane"
rm -rf "$out"
mkdir -p "$out/assets/img" "$out/tessdata" "$out/translations"
cp "$dir/brisvane.exe" "$dir/brisvane_window.dll" "$out/"
[ -f "$dir/brisvane.com" ] && cp "$dir/brisvane.com" "$out/"
cp "$root/assets/img/pdf.ico" "$out/assets/img/"
cp /usr/share/tesseract-ocr/5/tessdata/spa.traineddata /usr/share/tesseract-ocr/5/tessdata/eng.traineddata \
    "$out/tessdata/"
cp /usr/share/qt6/translations/qt_es.qm /usr/share/qt6/translations/qtbase_es.qm "$out/translations/"

xvfb-run -a -s "-screen 0 1600x900x24" bash "$root/tests/setup/test_update.sh" "$root" "$dir/prueba" "$out"
rm -rf "$dir/prueba"
