#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Checks that every source file of the project names its licence on its first line (the second, after a
# "#!" line): "// SPDX-License-Identifier: AGPL-3.0-or-later" in C, C++, JavaScript and resource scripts,
# the same after "#" in shell, Python and CMake, and after ";" in NSIS. Data and documents carry none. A
# file of a kind this script does not know fails the check, so that each new kind is sorted here once.
# Usage: check_spdx.sh (from anywhere in the checkout). Lists the files at fault; status 1 if there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
spdx="SPDX-License-Identifier: AGPL-3.0-or-later"
faults=0
while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    case "$f" in
    *.c | *.cpp | *.h | *.js | *.rc.in) mark="//" ;;
    *.sh | *.py | *.cmake | CMakeLists.txt | */CMakeLists.txt) mark="#" ;;
    *.nsi) mark=";" ;;
    # Data and documents: patches to other projects' sources, images, suppressions, the desktop entry,
    # the metadata, manual pages and changelog of the package, the licence itself, tool settings.
    *.patch | *.ico | *.png | *.supp | *.desktop | *.xml | *.xml.in | *.manifest.in | *.md | *.1 | *.1.in | LICENSE | \
        .clang-format | .gitignore | packaging/linux/changelog)
        continue ;;
    *)
        if [ "$(head -c 2 "$f")" = "#!" ]; then
            mark="#"
        else
            echo "$f: a file of a kind check_spdx.sh does not know: add it there as source or data"
            faults=$((faults + 1))
            continue
        fi
        ;;
    esac
    line="$(head -n 1 "$f")"
    if [ "${line:0:2}" = "#!" ]; then
        line="$(sed -n 2p "$f")"
    fi
    if [ "$line" != "$mark $spdx" ]; then
        echo "$f: the first line is not \"$mark $spdx\""
        faults=$((faults + 1))
    fi
done < <(git ls-files -z --cached --others --exclude-standard)
if [ "$faults" -gt 0 ]; then
    echo "check_spdx.sh: $faults file(s) without the licence header" >&2
    exit 1
fi
