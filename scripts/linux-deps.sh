#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the libraries that the Linux program takes from Debian's source packages rather than from their
# binary packages, as static archives of position-independent code:
# - MuPDF, which the program needs patched: from the source of the installed mupdf-tools (the same
#   version as Debian's libmupdf-dev), with Debian's patches and the project's own
#   (scripts/mupdf-patches/, shared with the Windows build), built as debian/rules builds it;
# - the JBIG2 decoder MuPDF uses, jbig2dec, from the source of the installed libjbig2dec0-dev with Debian's
#   patches and the project's own (scripts/jbig2dec-patches/, shared with the Windows build too);
# - QPDF 12, from Debian 13 (trixie)'s source package with Debian's patches (bookworm has 11.3, whose
#   parsing and writing take about twice as long), the same version the Windows build links.
#
#   prefix=$(bash scripts/linux-deps.sh | tail -n1)
#
# The prefix lives outside the checkout, in
#   ${BRISVANE_LINUX_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/brisvane/linux-deps}/<key>
# where <key> is a hash of this script, scripts/mupdf-patches/ and scripts/jbig2dec-patches/. While they
# stay the same the finished
# prefix is reused at once; a change builds a new one. Build output goes to logs and stderr; the last line
# on stdout is the prefix.
#
# Layout of the prefix:
#   include/, lib/       the libraries' headers and static archives
#   lib/pkgconfig/       mupdf.pc and libqpdf.pc, relocatable (${pcfiledir}); their private libraries
#                        are the system's shared ones, but for the prefix's own jbig2dec archive
#   VERSIONS             the Debian source versions that went in, and the build tools
#   BUILD-TIMES          wall and processor seconds of each step
#   logs/                the build log of each step
#
# Consumer: cmake -DLINUX_DEPS_PREFIX="$prefix" ... (scripts/build.sh passes it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mupdf_patches=$here/mupdf-patches
jbig2dec_patches=$here/jbig2dec-patches

jobs=$(nproc)

log() { printf 'linux-deps: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# --- packages of the build machine ------------------------------------------

sudo_if_needed() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# What debian/rules of mupdf needs for the libraries: the compiler and Debian's build flags, the system
# libraries it builds against and the font tools. (Not the viewers' X11, OpenGL and OpenSSL libraries.)
host_packages=(
    dpkg-dev build-essential xz-utils patch make cmake ninja-build pkg-config python3 binutils afdko-bin
    libfreetype-dev libharfbuzz-dev libjpeg-dev libopenjp2-7-dev libjbig2dec0-dev libgumbo-dev
    libmujs-dev zlib1g-dev
    mupdf-tools
)

# The font packages whose files MuPDF links in, as Debian's build does. They are unpacked for the build,
# not installed: installed, they would become the machine's own fonts (Noto Sans its sans-serif) and
# change how every program there lays out its text. Not texlive-fonts-extra, over a gigabyte installed
# for its one monochrome Noto Emoji font, which this build leaves out.
font_packages=(fonts-urw-base35 fonts-droid-fallback fonts-noto-cjk fonts-noto-core fonts-sil-charis)

install_host_packages() {
    local missing=() p
    for p in "${host_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing ${missing[*]}"
        sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 update >&2
        sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
            --no-install-recommends "${missing[@]}" >&2
    fi
}

# apt-get source needs deb-src entries: add them beside the deb entries of Debian's archive when there
# are none yet.
ensure_deb_src() {
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [[ -z $(apt-cache showsrc mupdf 2>/dev/null | sed -n 's/^Version: //p') ]]; then
            sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 update >&2
        fi
        return
    fi
    local list=/etc/apt/sources.list.d/debian.sources
    [[ -f $list ]] || die "no $list to copy a deb-src entry from"
    log "adding deb-src entries for Debian's source packages"
    sed 's/^Types: deb$/Types: deb-src/' "$list" |
        sudo_if_needed tee /etc/apt/sources.list.d/brisvane-deb-src.sources >/dev/null
    sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 update >&2
}

# QPDF's source comes from Debian 13 (trixie), whose source index apt-get source needs: a deb-src entry
# alone, in a sources file of its own, so that nothing of trixie can be installed from it. It names the
# archive and the keyring of the machine's own Debian entry.
ensure_trixie_src() {
    local list=/etc/apt/sources.list.d/brisvane-trixie-src.sources from=/etc/apt/sources.list.d/debian.sources
    if [[ ! -f $list ]]; then
        [[ -f $from ]] || die "no $from to take the archive's address from"
        log "adding a deb-src entry for Debian 13 (trixie)"
        awk 'NF == 0 { exit }
            /^Types:/ { print "Types: deb-src"; next }
            /^Suites:/ { print "Suites: trixie"; next }
            /^(URIs|Components|Signed-By):/ { print }' "$from" | sudo_if_needed tee "$list" >/dev/null
    fi
    if ! apt-cache showsrc qpdf 2>/dev/null | grep -qx "Version: ${pinned_version[qpdf]}"; then
        sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 update >&2
    fi
}

# --- Debian source packages ---------------------------------------------------

# source package -> the installed binary package whose version is matched
declare -A match_binary=(
    [mupdf]=mupdf-tools
    [jbig2dec]=libjbig2dec0-dev
)
# source package -> the Debian version taken, for a source that no installed package matches
declare -A pinned_version=(
    [qpdf]=12.2.0-1
)
declare -A source_version=()

# Downloads one source package into $sources and unpacks it, Debian patches applied, as $src/<name>. The
# version is the pinned one or that of the installed binary package; where that one does not download (a
# security update whose source is not reachable, a pinned version superseded) the newest reachable Debian
# version of the same upstream release is taken, and VERSIONS says which.
fetch_source() {
    local name=$1 want upstream v got=
    if [[ -n ${pinned_version[$name]:-} ]]; then
        want=${pinned_version[$name]}
    else
        want=$(dpkg-query -W -f='${source:Version}' "${match_binary[$name]}" 2>/dev/null || true)
    fi
    upstream=${want%-*}
    local candidates=()
    [[ -n $want ]] && candidates+=("$want")
    while read -r v; do
        [[ -z $upstream || ${v%-*} == "$upstream" ]] && [[ $v != "$want" ]] && candidates+=("$v")
    done < <(apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV -u)
    ((${#candidates[@]})) || die "no source of $name is known to apt (deb-src entries missing?)"
    for v in "${candidates[@]}"; do
        if (cd "$sources" && apt-get source --download-only --only-source "$name=$v") >>"$logs/sources.log" 2>&1; then
            got=$v
            break
        fi
        log "source $name $v did not download, trying the next version"
    done
    [[ -n $got ]] || die "no source of $name downloaded (see $logs/sources.log)"
    local dsc=$sources/${name}_${got#*:}.dsc
    rm -rf "$src/$name"
    dpkg-source --no-check -x "$dsc" "$src/$name" >>"$logs/sources.log" 2>&1 ||
        die "unpacking $dsc failed (see $logs/sources.log)"
    source_version[$name]=$got
    if [[ -n $want && $got != "$want" ]]; then
        printf '%s %s (wanted: %s)\n' "$name" "$got" "$want" >>"$stage/VERSIONS"
    else
        printf '%s %s\n' "$name" "$got" >>"$stage/VERSIONS"
    fi
}

# Downloads the font packages (the versions apt would install) and unpacks them under $fonts.
fetch_fonts() {
    local deb
    mkdir -p "$sources/debs" "$fonts"
    (cd "$sources/debs" && apt-get download "${font_packages[@]}") >>"$logs/sources.log" 2>&1 ||
        die "the font packages did not download (see $logs/sources.log)"
    for deb in "${font_packages[@]}"; do
        deb=$(ls -t "$sources/debs/${deb}_"*.deb | head -n1)
        dpkg-deb -x "$deb" "$fonts"
        printf '%s %s\n' "$(dpkg-deb -f "$deb" Package)" "$(dpkg-deb -f "$deb" Version)" >>"$stage/VERSIONS"
    done
}

upstream_version() { local v=${source_version[$1]#*:}; printf '%s' "${v%%[-+]*}"; }

# Applies every patch of a folder, in name order, to the source tree in the current directory.
apply_patches() {
    local p
    for p in "$1"/*.patch; do
        [[ -e $p ]] || continue
        echo "applying $(basename "$p")"
        patch -p1 --forward --fuzz=0 <"$p"
    done
}

# --- the steps ------------------------------------------------------------------

# Debian's hardened build flags (CPPFLAGS in CFLAGS), as debian/rules of both libraries use them.
debian_cflags() {
    printf '%s %s' "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)" \
        "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
}

build_jbig2dec() {
    local s=$src/jbig2dec b=$work/jbig2dec f cflags
    cd "$s"
    apply_patches "$jbig2dec_patches"
    # The library's sources compiled directly, as the Windows build does: its autotools build is not needed
    # for a static library. jbig2.h uses the fixed-width integer types without including their header.
    cflags="$(debian_cflags) -fPIC"
    echo "CFLAGS: $cflags"
    mkdir -p "$b"
    for f in jbig2 jbig2_arith jbig2_arith_int jbig2_arith_iaid jbig2_huffman jbig2_hufftab \
        jbig2_segment jbig2_page jbig2_symbol_dict jbig2_text jbig2_generic jbig2_refinement \
        jbig2_mmr jbig2_halftone jbig2_image jbig2_image_pbm; do
        # shellcheck disable=SC2086
        gcc $cflags -include stdint.h -c "$s/$f.c" -o "$b/$f.o"
    done
    rm -f "$stage/lib/libjbig2dec.a"
    ar rcs "$stage/lib/libjbig2dec.a" "$b"/*.o
    strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives \
        "$stage/lib/libjbig2dec.a"
    install -m644 jbig2.h "$stage/include/"
}

build_mupdf() {
    local s=$src/mupdf
    cd "$s"
    apply_patches "$mupdf_patches"
    # What debian/rules does before compiling: links to the font files of Debian's font packages (the
    # URW and SIL fonts converted to CFF), here the unpacked ones, and the CMap tables. Noto Emoji, from
    # texlive-fonts-extra, is not there: its dangling link goes, and TOFU_EMOJI leaves it out of the font
    # table.
    sed "s|/usr/share/|$fonts/usr/share/|g" debian/replace-fonts.sh >debian/replace-fonts-unpacked.sh
    bash debian/replace-fonts-unpacked.sh
    find resources/fonts -xtype l -print -delete
    mkdir -p source/pdf/cmaps
    sh scripts/runcmapdump.sh >/dev/null
    # debian/rules' flags: Debian's hardened build flags, with CPPFLAGS in CFLAGS (the makefiles do not
    # read CPPFLAGS), ICC off, position-independent code, and the system's libraries throughout.
    local cflags ldflags
    cflags="$(debian_cflags)"
    cflags+=" -DFZ_ENABLE_ICC=0 -fPIC -O2 -DTOFU_EMOJI"
    ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
    echo "XCFLAGS: $cflags"
    # The JBIG2 decoder's header is the prefix's, patched as the library that is linked.
    make -j"$jobs" libs build=debian OS=Linux prefix=/usr verbose=yes \
        XCFLAGS="$cflags" XLDFLAGS="$ldflags" SYS_JBIG2DEC_CFLAGS="-I$stage/include" \
        USE_SYSTEM_MUJS=yes USE_SYSTEM_LIBS=yes USE_SYSTEM_LCMS2=yes LD="$(dpkg-architecture -qDEB_HOST_GNU_TYPE)-ld"
    local out=build/debian
    install -m644 "$out/libmupdf.a" "$out/libmupdf-third.a" "$stage/lib/"
    # As Debian's packaging does with static libraries (dh_strip): no debugging information.
    strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives \
        "$stage/lib/libmupdf.a" "$stage/lib/libmupdf-third.a"
    # The headers that Debian's package installs (make install-libs).
    install -d "$stage/include/mupdf/fitz" "$stage/include/mupdf/pdf"
    install -m644 include/mupdf/*.h "$stage/include/mupdf/"
    install -m644 include/mupdf/fitz/*.h "$stage/include/mupdf/fitz/"
    install -m644 include/mupdf/pdf/*.h "$stage/include/mupdf/pdf/"
    cat >"$stage/lib/pkgconfig/mupdf.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: mupdf
Description: MuPDF with the project's patches (static, position-independent)
Version: $(upstream_version mupdf)
Requires.private: freetype2
Libs: -L\${libdir} -lmupdf
Libs.private: -lmupdf-third -lmujs -lgumbo -lharfbuzz -lopenjp2 \${libdir}/libjbig2dec.a -ljpeg -lz -lm
Cflags: -I\${includedir}
EOF
}

# QPDF's library alone (not its tools and tests), configured as debian/rules configures it but static
# and position-independent, with Debian's hardened build flags, and with QPDF's own ciphers instead of
# GnuTLS: the program neither encrypts nor decrypts, and the library then stands on zlib and libjpeg
# only.
build_qpdf() {
    local s=$src/qpdf b=$work/qpdf f
    for f in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
        export "$f=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$f")"
    done
    # -fPIC by hand: QPDF's build compiles the objects of its static library without it, whatever
    # CMAKE_POSITION_INDEPENDENT_CODE says.
    export CFLAGS="$CFLAGS $CPPFLAGS -fPIC" CXXFLAGS="$CXXFLAGS $CPPFLAGS -fPIC"
    cmake -S "$s" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
        -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON \
        -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF
    cmake --build "$b" --target libqpdf --parallel "$jobs"
    local lib
    lib=$(find "$b/libqpdf" -maxdepth 1 -name 'libqpdf*.a' | head -n1)
    [[ -n $lib ]] || die "qpdf's static library was not found in $b/libqpdf"
    install -m644 "$lib" "$stage/lib/libqpdf.a"
    strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives \
        "$stage/lib/libqpdf.a"
    install -d "$stage/include/qpdf"
    install -m644 "$s"/include/qpdf/*.h "$s"/include/qpdf/*.hh "$stage/include/qpdf/"
    # The archive by its path: the system's shared libqpdf (bookworm's) is never linked instead.
    cat >"$stage/lib/pkgconfig/libqpdf.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libqpdf
Description: QPDF (static, position-independent, QPDF's own ciphers)
Version: $(upstream_version qpdf)
Libs: \${libdir}/libqpdf.a -ljpeg -lz
Cflags: -I\${includedir}
EOF
}

run_library_steps() {
    step jbig2dec build_jbig2dec
    step mupdf build_mupdf
    step qpdf build_qpdf
}

# --- driver -----------------------------------------------------------------------

# Processor seconds (user, system) used so far by this shell's finished children. `times` must run in
# this shell itself: in a subshell it would count that subshell's children only.
cpu_times() {
    times >"$work/.times"
    read -r cpu_user cpu_system < <(awk 'function secs(t, a) { split(t, a, "m"); return a[1] * 60 + a[2] }
        NR == 2 { printf "%.1f %.1f\n", secs($1), secs($2) }' "$work/.times")
}

# Adds "<name> wall W user U system S" to BUILD-TIMES, measured from the wall clock and processor times
# given to now.
record_times() {
    local name=$1 w0=$2 u0=$3 s0=$4 w1=$EPOCHREALTIME line
    cpu_times
    line=$(awk -v n="$name" -v w0="$w0" -v w1="$w1" -v u0="$u0" -v u1="$cpu_user" \
        -v s0="$s0" -v s1="$cpu_system" \
        'BEGIN { printf "%-10s wall %7.1f s  user %7.1f s  system %6.1f s\n", n, w1 - w0, u1 - u0, s1 - s0 }')
    printf '%s\n' "$line" >>"$stage/BUILD-TIMES"
    log "$line"
}

# Runs one step in a subshell of its own, with set -e in force there (it would not be inside an `if`),
# its output in logs/<name>.log, and its wall and processor seconds added to BUILD-TIMES.
step() {
    local name=$1 u0 s0 w0
    shift
    log "building $name (log: $logs/$name.log)"
    cpu_times
    u0=$cpu_user s0=$cpu_system w0=$EPOCHREALTIME
    ( "$@" ) >>"$logs/$name.log" 2>&1 &
    if ! wait $!; then
        tail -n 40 "$logs/$name.log" >&2 || true
        die "step $name failed (full log: $logs/$name.log)"
    fi
    record_times "$name" "$w0" "$u0" "$s0"
}

compute_key() {
    {
        sha256sum "${BASH_SOURCE[0]}" | awk '{print $1}'
        local d
        for d in "$mupdf_patches" "$jbig2dec_patches"; do
            if [[ -d $d ]]; then
                (cd "$d/.." && find "$(basename "$d")" -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
            fi
        done
    } | sha256sum | cut -c1-16
}

main() {
    local cache=${BRISVANE_LINUX_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/brisvane/linux-deps}
    local key
    key=$(compute_key)
    prefix=$cache/$key
    if [[ -f $prefix/.complete ]]; then
        printf '%s\n' "$prefix"
        return
    fi
    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    if ! flock -n 9; then
        log "another build of the Linux libraries runs; waiting for it"
        flock 9
    fi
    if [[ -f $prefix/.complete ]]; then
        printf '%s\n' "$prefix"
        return
    fi

    install_host_packages
    ensure_deb_src
    ensure_trixie_src

    stage=$cache/$key.tmp
    work=$cache/$key.work
    sources=$cache/sources
    src=$work/src
    fonts=$work/fonts
    logs=$stage/logs
    rm -rf "$stage" "$work"
    mkdir -p "$stage/logs" "$stage/lib/pkgconfig" "$stage/include" "$src" "$sources"
    : >"$stage/BUILD-TIMES"
    log "building into $stage"

    local w0 u0 s0 start_wall=$EPOCHREALTIME name
    cpu_times
    u0=$cpu_user s0=$cpu_system w0=$EPOCHREALTIME
    log "downloading and unpacking Debian's sources (log: $logs/sources.log)"
    echo "# Debian source packages in this prefix: name version" >"$stage/VERSIONS"
    for name in jbig2dec mupdf qpdf; do
        fetch_source "$name"
    done
    echo "# Font packages unpacked for MuPDF's built-in fonts: name version" >>"$stage/VERSIONS"
    fetch_fonts
    record_times sources "$w0" "$u0" "$s0"
    run_library_steps

    {
        local p
        echo "# Build tools: Debian package version"
        for p in gcc dpkg-dev afdko-bin cmake; do
            printf '%s %s\n' "$p" "$(dpkg-query -W -f='${Version}' "$p")"
        done
    } >>"$stage/VERSIONS"
    record_times total "$start_wall" 0 0
    touch "$stage/.complete"
    rm -rf "$prefix"
    mv "$stage" "$prefix"
    rm -rf "$work"
    log "done: $prefix"
    printf '%s\n' "$prefix"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    main "$@"
fi
