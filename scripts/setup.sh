#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Installs every Debian package Brisvane needs to build, run, test and benchmark.
# Packages already present are skipped; sudo is used when not running as root. With --windows it also
# installs what the Windows build needs.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    # Qt's private headers: the program sets its own scale per screen through them.
    qt6-base-private-dev
    mupdf-tools
    libfreetype-dev libharfbuzz-dev libjpeg-dev libopenjp2-7-dev libjbig2dec0-dev
    libgumbo-dev libmujs-dev zlib1g-dev
    qpdf libmimalloc-dev
    libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-spa
    nlohmann-json3-dev libcli11-dev
    xvfb xauth fonts-dejavu-core
    g++-mingw-w64-x86-64
    poppler-utils time
    qt6-translations-l10n
    # Real-world PDFs (manuals with outlines and links) for bench/merge.
    r-doc-pdf gnuplot-doc asymptote-doc libtasn1-doc shared-mime-info
    python3 desktop-file-utils x11-utils xdotool strace
    # A window manager, so the window tests on a virtual screen see real frames and a work area.
    openbox
    # The Debian package's checks (scripts/check_deb.sh): Debian's and AppStream's checkers, the manuals.
    lintian appstream man-db
    nsis osslsigncode wine wine64 binutils openssl
)

# The Windows build (scripts/windows.sh): the cross compiler, Wine to run its tests, the signing tool the
# signature tests use, and Qt's translations shipped with the program.
if [ "${1:-}" = "--windows" ]; then
    PACKAGES+=(g++-mingw-w64-x86-64-posix wine wine64 osslsigncode qt6-translations-l10n xvfb xauth)
fi

# One query for the whole list, so a machine that has everything is checked in a few milliseconds and
# nothing is printed.
declare -A installed=()
while read -r name state; do
    [ "$state" = "ii" ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
    if [ -z "${installed[$p]:-}" ]; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
