#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the Debian package brisvane_<version>_<arch>.deb from a build folder (default ./build, which the
# test command also uses, so CI compiles nothing twice; the package's files are stripped). Extra arguments
# go to CMake when the folder is configured, e.g. package.sh build-release -DCMAKE_BUILD_TYPE=Release.
# Prints the package's path on standard output; build output goes to the error stream.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(realpath -m "${1:-$root/build}")"
shift || true
bash "$root/scripts/setup.sh" 1>&2
bash "$root/scripts/build.sh" "$dir" "$@"
rm -f "$dir"/brisvane_*.deb
(cd "$dir" && cpack -G DEB -B "$dir") 1>&2
deb="$(ls "$dir"/brisvane_*.deb)"
dpkg-deb --info "$deb" 1>&2
echo "$deb"
