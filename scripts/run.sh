#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Sets up, builds and starts Brisvane. Without arguments it opens the window; with arguments it is the
# command-line merge (run.sh -o salida.pdf a.pdf b.pdf).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" 1>&2
bash "$root/scripts/build.sh" "$root/build" 1>&2
exec "$root/build/brisvane" "$@"
