#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Makes the complete corresponding source of this version, which a release publishes beside its setup
# and its package: OUTPUT_FOLDER/brisvane-<version>-source.tar, holding brisvane-<version>/, the commit
# checked out (git archive of HEAD: the program, its build scripts and the patches it applies to MuPDF),
# and brisvane-<version>/debian-sources/, the Debian source packages (each .dsc with the files it names)
# that the library prefixes of both builds were built from, as their VERSIONS list them, with the font
# packages unpacked into the Linux build's MuPDF. The prefixes are built first when they are not yet.
# Usage: source-archive.sh [OUTPUT_FOLDER] (default: build). Prints the archive's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build}")"
version="$(sed -n 's/.*VERSION = "\([^"]*\)".*/\1/p' "$root/src/version.h")"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "source-archive.sh: the checkout has uncommitted changes; the archive is made from a commit" >&2
    exit 1
fi
linux="$(bash "$root/scripts/linux-deps.sh" | tail -n1)"
windows="$(bash "$root/scripts/windows-deps.sh" | tail -n1)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
top="brisvane-$version"
git -C "$root" archive --prefix="$top/" HEAD | tar -x -C "$work"
mkdir -p "$work/$top/debian-sources"
for prefix in "$linux" "$windows"; do
    sources="$(dirname "$prefix")/sources"
    # The source packages: the lines of VERSIONS before its font and tool sections.
    sed -n '2,/^#/{/^#/d;p}' "$prefix/VERSIONS" | while read -r name v _; do
        dsc="$sources/${name}_${v#*:}.dsc"
        [ -f "$dsc" ] || { echo "source-archive.sh: $dsc is missing" >&2; exit 1; }
        cp "$dsc" "$work/$top/debian-sources/"
        sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* //p' "$dsc" | while read -r file; do
            cp "$sources/$file" "$work/$top/debian-sources/"
        done
    done
    # The font packages built into MuPDF, as taken.
    sed -n '/^# Font packages/,/^#/{/^#/d;p}' "$prefix/VERSIONS" | while read -r name v _; do
        cp "$sources/debs/${name}_${v//:/%3a}_"*.deb "$work/$top/debian-sources/"
    done
done
mkdir -p "$out"
archive="$out/$top-source.tar"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -cf "$archive.tmp" "$top"
mv "$archive.tmp" "$archive"
echo "$archive"
