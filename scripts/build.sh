#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Configures and builds Brisvane. Usage: build.sh BUILD_DIR [extra CMake options]. Build output goes to
# the error stream, so a caller's standard output stays its own.
#
# A build folder is configured once per set of options; after that Ninja itself re-runs CMake when a
# CMakeLists.txt changes. A build that is already current prints nothing and takes a few milliseconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"
shift
# A Linux build links MuPDF from scripts/linux-deps.sh's prefix (built once; found in milliseconds after
# that). A cross build (a toolchain file among the options) brings its own libraries.
case " $* " in
*" -DCMAKE_TOOLCHAIN_FILE="*) ;;
*)
    linux_deps="$(bash "$root/scripts/linux-deps.sh" | tail -n1)"
    set -- "$@" "-DLINUX_DEPS_PREFIX=$linux_deps"
    ;;
esac
stamp="$dir/.brisvane-options"
options="$(printf '%s\n' "$@")"
{
    if [ ! -f "$dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$options" ]; then
        rm -f "$stamp"
        cmake -S "$root" -B "$dir" -G Ninja "$@"
        printf '%s' "$options" > "$stamp"
    fi
    # Ninja's own check of the source folders' file lists and its "no work to do" are left out, so a
    # current build is silent; real work shows its progress as it goes.
    cmake --build "$dir" 2>&1 |
        { grep --line-buffered -v -e '^\[0/[0-9]*\] Re-checking globbed directories\.\.\.$' \
              -e '^ninja: no work to do\.$' || true; }
} 1>&2
