#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds Brisvane for 64-bit Windows and assembles the program in one folder, build-win/Brisvane, that
# runs when copied to a Windows machine: brisvane.exe (the window program), brisvane.com (its console
# twin, which a console runs for "brisvane"), the window module brisvane_window.dll, the icon, Tesseract's
# Spanish and English data, Qt's Spanish translations, a stand-in font, and licencias/, the licence texts
# of everything it holds of other projects. The last line of the output names the folder.
#
# Usage: windows.sh [--test]. With --test the whole test suite then runs under Wine (on a virtual screen);
# BRISVANE_WINE_EXCLUDE, a CTest regular expression, leaves suites out by name.
# The Windows libraries are built once by scripts/windows-deps.sh, outside the checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --windows 1>&2
prefix="$(bash "$root/scripts/windows-deps.sh" | tail -n1)"
dir="$root/build-win"
# A build made against another library folder starts afresh: CMake keeps the Qt it found in its cache.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^WIN_DEPS_PREFIX:[A-Z]*=$prefix\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi
bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DWIN_DEPS_PREFIX="$prefix" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$dir/wine"

out="$dir/Brisvane"
rm -rf "$out"
mkdir -p "$out/assets/img" "$out/tessdata" "$out/translations" "$out/fonts"
cp "$dir/brisvane.exe" "$dir/brisvane.com" "$dir/brisvane_window.dll" "$out/"
cp "$root/assets/img/pdf.ico" "$out/assets/img/"
# The recognition data and the translations are the same files on every system. DejaVu Sans stands in for
# Segoe UI where a system lacks it (Wine).
tessdata=(/usr/share/tesseract-ocr/5/tessdata/spa.traineddata /usr/share/tesseract-ocr/5/tessdata/eng.traineddata)
translations=(/usr/share/qt6/translations/qt_es.qm /usr/share/qt6/translations/qtbase_es.qm)
fonts=(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
cp "${tessdata[@]}" "$out/tessdata/"
cp "${translations[@]}" "$out/translations/"
cp "${fonts[@]}" "$out/fonts/"
data=("${tessdata[@]}" "${translations[@]}" "${fonts[@]}")
# licencias/: the licence texts of everything the folder holds of other projects, with a summary, made
# from Debian's copyright files of what the build took (the link records of the programs, the fonts built
# into MuPDF, the data above); then the check that nothing linked or compiled in lacks its notice.
mapfile -t about <"$dir/notices.args"
python3 "$root/scripts/notices.py" windows "$dir" "$prefix" "$out/licencias" "${about[@]}" "${data[@]/#/--data=}"
python3 "$root/scripts/notices.py" check windows "$dir" "$prefix" "$out/licencias" --programs "$out" \
    "${data[@]/#/--data=}" 1>&2

if [ "${1:-}" = "--test" ]; then
    # A real window is drawn on a virtual screen; most tests use the offscreen platform.
    status=0
    xvfb-run -a -s "-screen 0 1920x1080x24" \
        ctest --test-dir "$dir" --output-on-failure -j "${BRISVANE_TEST_JOBS:-$(nproc)}" \
        ${BRISVANE_WINE_EXCLUDE:+-E "$BRISVANE_WINE_EXCLUDE"} 1>&2 || status=$?
    for p in "$dir/wine" "$dir/wine-screen"; do WINEPREFIX="$p" wineserver -k 2>/dev/null || true; done
    [ "$status" -eq 0 ] || exit "$status"
fi
echo "$out"
