#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Sets up, builds and runs every test. With --sanitize the build uses AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
if [ "${1:-}" = "--sanitize" ]; then
    dir="$root/build-sanitize"
    bash "$root/scripts/build.sh" "$dir" -DBRISVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
    dir="$root/build"
    bash "$root/scripts/build.sh" "$dir"
fi
jobs="$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
