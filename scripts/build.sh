#!/usr/bin/env bash
# Configures and builds Brisvane. Usage: build.sh BUILD_DIR [extra CMake options]. Build output goes to
# the error stream, so a caller's standard output stays its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"
shift
{
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir"
} 1>&2
