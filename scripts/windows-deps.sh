#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the libraries of the Windows program from Debian's source packages:
# Qt base, MuPDF with its image and font libraries, QPDF, Leptonica and
# Tesseract, static, release, for 64-bit Windows with Debian's mingw-w64
# compilers (posix threads), each source with its Debian patches applied.
# The sources are those of the Linux build's installed packages, except
# QPDF's: 12.2, from Debian 13 (trixie), as the Linux build links it
# (scripts/linux-deps.sh).
#
#   prefix=$(bash scripts/windows-deps.sh | tail -n1)
#
# The prefix lives outside the checkout, in
#   ${BRISVANE_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/brisvane/win-deps}/<key>
# where <key> is a hash of this script, cmake/mingw-w64.cmake,
# scripts/windows-deps/, scripts/mupdf-patches/ and scripts/jbig2dec-patches/
# (MuPDF's and jbig2dec's patches, which the Linux build applies too). While
# they stay the same the finished
# prefix is reused at once; a change builds a new one. Build output goes to
# logs and stderr; the last line on stdout is the prefix.
#
# Layout of the prefix:
#   qt/                  Qt (lib/cmake/Qt6, plugins, mkspecs); its host tools
#                        are the build machine's own Qt of the same version
#   include/, lib/       the other libraries, static
#   lib/pkgconfig/       mupdf.pc, libqpdf.pc, tesseract.pc, lept.pc and the
#                        image/font libraries, relocatable (${pcfiledir})
#   bin/                 command-line tools that the sources build
#   VERSIONS             the Debian source versions that went in
#   BUILD-TIMES          wall and processor seconds of each step
#   logs/                the build log of each step
#
# Consumers: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#                  -DWIN_DEPS_PREFIX="$prefix" ...
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/.." && pwd)
toolchain=$checkout/cmake/mingw-w64.cmake
patches=$here/windows-deps
mupdf_patches=$here/mupdf-patches
jbig2dec_patches=$here/jbig2dec-patches

triplet=x86_64-w64-mingw32
jobs=$(nproc)

log() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# --- packages of the build machine ------------------------------------------

sudo_if_needed() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

host_packages=(
    dpkg-dev xz-utils bzip2 patch make cmake ninja-build pkg-config python3 nasm
    afdko-bin fonts-urw-base35
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    qt6-base-dev qt6-base-dev-tools libmimalloc-dev
)

install_host_packages() {
    local missing=() p
    for p in "${host_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing ${missing[*]}"
        sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 update >&2
        sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 install -y \
            --no-install-recommends "${missing[@]}" >&2
    fi
}

# apt-get source needs deb-src entries: add them beside the deb entries of
# Debian's archive when there are none yet.
ensure_deb_src() {
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [[ -z $(apt-cache showsrc qt6-base 2>/dev/null | sed -n 's/^Version: //p') ]]; then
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

# QPDF's source comes from Debian 13 (trixie), whose source index apt-get
# source needs: a deb-src entry alone, in a sources file of its own, so
# that nothing of trixie can be installed from it. It names the archive and
# the keyring of the machine's own Debian entry. (scripts/linux-deps.sh
# makes the same file.)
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

# source package -> the Debian version taken, for a source that no
# installed package matches
declare -A pinned_version=(
    [qpdf]=12.2.0-1
)
# source package -> the binary package whose installed version is matched
declare -A match_binary=(
    [qt6-base]=qt6-base-dev-tools
    [zlib]=zlib1g-dev
    [libpng1.6]=libpng-dev
    [libjpeg-turbo]=libjpeg62-turbo-dev
    [freetype]=libfreetype-dev
    [harfbuzz]=libharfbuzz-dev
    [jbig2dec]=libjbig2dec0-dev
    [openjpeg2]=libopenjp2-7-dev
    [mupdf]=mupdf-tools
    [leptonlib]=libleptonica-dev
    [tesseract]=libtesseract-dev
    [mimalloc]=libmimalloc-dev
)
declare -A source_version=()

# Downloads one source package into $sources and unpacks it, Debian patches
# applied, as $src/<name>. The version is the pinned one or that of the
# Linux build's installed package; where that one does not download (a
# security update whose source is not reachable, a pinned version
# superseded) the newest reachable Debian version of the same upstream
# release is taken, and VERSIONS says which.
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

# --- common settings for the cross builds -------------------------------------

setup_cross_env() {
    export CC=$triplet-gcc-posix CXX=$triplet-g++-posix
    export AR=$triplet-ar RANLIB=$triplet-ranlib WINDRES=$triplet-windres STRIP=$triplet-strip
    export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
    export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib"
}

cmake_cross() {
    local srcdir=$1 builddir=$2
    shift 2
    cmake -S "$srcdir" -B "$builddir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWIN_DEPS_PREFIX="$stage" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -DBUILD_SHARED_LIBS=OFF "$@"
}

# --- the steps ------------------------------------------------------------------

build_qt() {
    local s=$src/qt6-base b=$work/qt6-base
    mkdir -p "$b"
    cd "$b"
    # The host tools (moc, rcc, uic, ...) are Debian's own, of the same
    # version. Debian's tarball lacks src/3rdparty/wintab: no tablet events.
    # No OpenGL, D-Bus, ICU, SQL. zlib, libpng, libjpeg, freetype and
    # harfbuzz are the prefix's own: a program links Qt and MuPDF together,
    # and Qt's bundled copies (another libjpeg ABI, an older harfbuzz) would
    # otherwise mix with them object by object in the static link.
    "$s/configure" -prefix "$stage/qt" \
        -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- \
        -qt-host-path /usr \
        -release -static -nomake tests -nomake examples \
        -no-opengl -no-dbus -no-icu -no-zstd -no-feature-sql \
        -no-feature-vulkan \
        -system-zlib -system-libpng -system-libjpeg -system-freetype -system-harfbuzz -qt-pcre \
        -schannel -no-openssl \
        -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWIN_DEPS_PREFIX="$stage" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DFEATURE_tabletevent=OFF
    cmake --build . --parallel "$jobs"
    cmake --install .
}

# Writes <stage>/lib/pkgconfig/<name>.pc, relocatable: the prefix is found
# from the .pc file's own place. Libs lists every static dependency, so that
# a plain (non --static) pkg-config query links.
write_pc() {
    local name=$1 version=$2 cflags=$3 libs=$4 description=${5:-$1}
    cat >"$stage/lib/pkgconfig/$name.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $description (static, Windows x86_64)
Version: $version
Cflags: $cflags
Libs: $libs
EOF
}

upstream_version() { local v=${source_version[$1]#*:}; printf '%s' "${v%%[-+]*}"; }

build_zlib() {
    local s=$src/zlib b=$work/zlib
    # Debian's tarball has no win32/ folder: only the static library target.
    cmake_cross "$s" "$b"
    cmake --build "$b" --target zlibstatic --parallel "$jobs"
    install -m644 "$b/libzlibstatic.a" "$stage/lib/libz.a"
    install -m644 "$s/zlib.h" "$b/zconf.h" "$stage/include/"
    write_pc zlib "$(upstream_version zlib)" "-I\${includedir}" "-L\${libdir} -lz"
}

build_libpng() {
    local s=$src/libpng1.6 b=$work/libpng
    cmake_cross "$s" "$b" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON \
        -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    rm -rf "$stage/lib/pkgconfig/libpng.pc" "$stage/lib/pkgconfig/libpng16.pc" "$stage/lib/libpng" \
        "$stage/bin/libpng-config" "$stage/bin/libpng16-config"
    write_pc libpng16 "$(upstream_version libpng1.6)" "-I\${includedir}/libpng16" \
        "-L\${libdir} -lpng16 -lz"
}

build_libjpeg() {
    local s=$src/libjpeg-turbo b=$work/libjpeg-turbo
    # nasm builds the SIMD code; REQUIRE_SIMD makes its absence an error.
    cmake_cross "$s" "$b" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
        -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
    cmake --build "$b" --target jpeg-static --parallel "$jobs"
    install -m644 "$b/libjpeg.a" "$stage/lib/"
    install -m644 "$s/jpeglib.h" "$s/jerror.h" "$s/jmorecfg.h" "$b/jconfig.h" "$stage/include/"
    write_pc libjpeg "$(upstream_version libjpeg-turbo)" "-I\${includedir}" "-L\${libdir} -ljpeg"
}

build_freetype() {
    local s=$src/freetype b=$work/freetype
    # The external zlib: freetype's own copy clashes with it at link time.
    cmake_cross "$s" "$b" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
        -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    write_pc freetype2 "$(upstream_version freetype)" "-I\${includedir}/freetype2" \
        "-L\${libdir} -lfreetype -lz"
}

build_harfbuzz() {
    local s=$src/harfbuzz b=$work/harfbuzz
    cmake_cross "$s" "$b" -DHB_HAVE_FREETYPE=ON -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF \
        -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
        -DFREETYPE_INCLUDE_DIRS="$stage/include/freetype2" \
        -DFREETYPE_LIBRARY="$stage/lib/libfreetype.a"
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    rm -rf "$stage/lib/cmake/harfbuzz"
    write_pc harfbuzz "$(upstream_version harfbuzz)" "-I\${includedir}/harfbuzz" \
        "-L\${libdir} -lharfbuzz -lfreetype -lz -lstdc++"
}

build_jbig2dec() {
    local s=$src/jbig2dec b=$work/jbig2dec f
    # The patches of both builds.
    for f in "$jbig2dec_patches"/*.patch; do
        [[ -e $f ]] || continue
        echo "applying $(basename "$f")"
        (cd "$s" && patch -p1 --forward --fuzz=0 <"$f")
    done
    # The library's sources compiled directly: its autotools build is not
    # needed for a static library, and its Windows configuration header
    # turns MinGW's inline functions into duplicate definitions.
    mkdir -p "$b"
    for f in jbig2 jbig2_arith jbig2_arith_int jbig2_arith_iaid jbig2_huffman jbig2_hufftab \
        jbig2_segment jbig2_page jbig2_symbol_dict jbig2_text jbig2_generic jbig2_refinement \
        jbig2_mmr jbig2_halftone jbig2_image jbig2_image_pbm; do
        $CC $CFLAGS -include stdint.h -Dinline=__inline__ -c "$s/$f.c" -o "$b/$f.o" &
    done
    wait_all
    rm -f "$stage/lib/libjbig2dec.a"
    $AR rcs "$stage/lib/libjbig2dec.a" "$b"/*.o
    install -m644 "$s/jbig2.h" "$stage/include/"
    write_pc jbig2dec "$(upstream_version jbig2dec)" "-I\${includedir}" "-L\${libdir} -ljbig2dec"
}

# Waits for every background job of this shell; fails if one failed.
wait_all() {
    local pid failed=0
    for pid in $(jobs -p); do
        wait "$pid" || failed=1
    done
    ((failed == 0)) || die "a compile job failed"
}

build_openjpeg() {
    local s=$src/openjpeg2 b=$work/openjpeg2
    cmake_cross "$s" "$b" -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF \
        -DBUILD_DOC=OFF
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    rm -rf "$stage/lib/cmake/openjpeg-"* "$stage/lib/openjpeg-"*
    local inc
    inc=$(cd "$stage/include" && ls -d openjpeg-*)
    # OPJ_STATIC: the headers otherwise declare the functions as DLL imports.
    write_pc libopenjp2 "$(upstream_version openjpeg2)" "-I\${includedir}/$inc -DOPJ_STATIC" \
        "-L\${libdir} -lopenjp2"
}

# The 14 standard PDF fonts, which MuPDF links in.
mupdf_base_fonts=(
    NimbusMonoPS-Regular NimbusMonoPS-Italic NimbusMonoPS-Bold NimbusMonoPS-BoldItalic
    NimbusRoman-Regular NimbusRoman-Italic NimbusRoman-Bold NimbusRoman-BoldItalic
    NimbusSans-Regular NimbusSans-Italic NimbusSans-Bold NimbusSans-BoldItalic
    StandardSymbolsPS Dingbats
)

build_mupdf() {
    local s=$src/mupdf f
    cd "$s"
    # The patches of both builds, then this build's own.
    for f in "$mupdf_patches"/*.patch; do
        [[ -e $f ]] || continue
        echo "applying $(basename "$f")"
        patch -p1 --forward --fuzz=0 <"$f"
    done
    patch -p1 <"$patches/mupdf-xml-without-gumbo.patch"
    # What Debian's build does before compiling: the CMap tables from
    # resources/cmaps, and the URW base fonts converted from
    # fonts-urw-base35's Type 1 files (the repacked tarball carries neither).
    mkdir -p source/pdf/cmaps
    sh scripts/runcmapdump.sh >/dev/null
    (
        cd resources/fonts/urw
        mkdir -p input
        for f in /usr/share/fonts/type1/urw-base35/*; do
            ln -sf "$f" "input/$(basename "$f")"
        done
        mv input/D050000L.afm input/Dingbats.afm
        mv input/D050000L.t1 input/Dingbats.t1
        PATH=$PATH:/usr/libexec/afdko bash tocff.sh
        mv D050000L.cff Dingbats.cff
    )
    local font_bin=()
    for f in "${mupdf_base_fonts[@]}"; do
        [[ -s resources/fonts/urw/$f.cff ]] || die "font $f.cff was not made"
        font_bin+=("resources/fonts/urw/$f.cff")
    done
    # JavaScript, ICC colour management (Debian builds without it too), and
    # the HTML/EPUB readers (no HTML5 parser source) are off; only the base
    # fonts are linked in (TOFU, TOFU_CJK): text in other scripts without an
    # embedded font shows boxes.
    local i=$stage/include
    make -j"$jobs" libs OS=mingw64-cross build=release verbose=yes HAVE_OBJCOPY=no \
        CC="$CC" CXX="$CXX" LD="$CC" AR="$AR" RANLIB="$RANLIB" WINDRES="$WINDRES" \
        USE_SYSTEM_LIBS=yes USE_SYSTEM_LCMS2=yes USE_SYSTEM_MUJS=yes \
        XCFLAGS="-DFZ_ENABLE_JS=0 -DFZ_ENABLE_ICC=0 -DFZ_ENABLE_HTML=0 -DFZ_ENABLE_EPUB=0 -DTOFU -DTOFU_CJK" \
        FONT_BIN="${font_bin[*]}" \
        SYS_FREETYPE_CFLAGS="-I$i/freetype2" SYS_FREETYPE_LIBS="-lfreetype" \
        SYS_HARFBUZZ_CFLAGS="-I$i/harfbuzz" SYS_HARFBUZZ_LIBS="-lharfbuzz -lfreetype -lstdc++" \
        SYS_JBIG2DEC_CFLAGS="-I$i" SYS_JBIG2DEC_LIBS="-ljbig2dec" \
        SYS_OPENJPEG_CFLAGS="$(pkg-config --cflags libopenjp2)" SYS_OPENJPEG_LIBS="-lopenjp2" \
        SYS_LIBJPEG_CFLAGS="-I$i" SYS_LIBJPEG_LIBS="-ljpeg" \
        SYS_ZLIB_CFLAGS="-I$i" SYS_ZLIB_LIBS="-lz" ZLIB_CFLAGS="-I$i" \
        SYS_GUMBO_CFLAGS= SYS_GUMBO_LIBS= SYS_LCMS2_CFLAGS= SYS_LCMS2_LIBS= \
        SYS_MUJS_CFLAGS= SYS_MUJS_LIBS=
    local out=build/mingw64-cross/release
    install -m644 "$out/libmupdf.a" "$out/libmupdf-third.a" "$stage/lib/"
    cp -r include/mupdf "$stage/include/"
    write_pc mupdf "$(upstream_version mupdf)" "-I\${includedir}" \
        "-L\${libdir} -lmupdf -lmupdf-third -lharfbuzz -lfreetype -lopenjp2 -ljbig2dec -ljpeg -lz -lstdc++ -lm" \
        "MuPDF without JavaScript, ICC, HTML and EPUB"
}

# The programs' allocator, as a static library that leaves malloc to the C runtime: the programs route
# C++'s new and delete to it (src/platform/allocator.cpp).
build_mimalloc() {
    local s=$src/mimalloc b=$work/mimalloc
    cmake_cross "$s" "$b" -DMI_BUILD_SHARED=OFF -DMI_BUILD_STATIC=ON -DMI_BUILD_OBJECT=OFF \
        -DMI_BUILD_TESTS=OFF -DMI_OVERRIDE=OFF -DMI_INSTALL_TOPLEVEL=ON
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    rm -rf "$stage/lib/cmake/mimalloc"*
    [[ -f $stage/lib/libmimalloc.a || -f $stage/lib/libmimalloc-static.a ]] ||
        die "mimalloc's static library was not installed"
}

build_qpdf() {
    local s=$src/qpdf b=$work/qpdf
    # Native crypto (Windows' own random numbers, qpdf's own ciphers); only
    # the library is built, not the tools and test programs. rijndael.h
    # needs <cstdint> with this compiler.
    cmake_cross "$s" "$b" -DBUILD_STATIC_LIBS=ON -DREQUIRE_CRYPTO_NATIVE=ON \
        -DUSE_IMPLICIT_CRYPTO=OFF -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF \
        -DCMAKE_CXX_FLAGS="-include cstdint"
    cmake --build "$b" --target libqpdf --parallel "$jobs"
    local lib
    lib=$(find "$b/libqpdf" -maxdepth 1 -name 'libqpdf*.a' | head -n1)
    [[ -n $lib ]] || die "qpdf's static library was not found in $b/libqpdf"
    install -m644 "$lib" "$stage/lib/libqpdf.a"
    mkdir -p "$stage/include/qpdf"
    install -m644 "$s"/include/qpdf/*.h "$s"/include/qpdf/*.hh "$stage/include/qpdf/"
    write_pc libqpdf "$(upstream_version qpdf)" "-I\${includedir}" \
        "-L\${libdir} -lqpdf -ljpeg -lz -latomic -ladvapi32"
}

# The -l name of the installed static library lib<stem>*.a (leptonica and
# tesseract put their version into the name on Windows).
static_lib_name() {
    local lib
    lib=$(cd "$stage/lib" && ls "lib$1"*.a 2>/dev/null | head -n1)
    [[ -n $lib ]] || die "no static library lib$1*.a was installed"
    lib=${lib#lib}
    printf '%s' "${lib%.a}"
}

build_leptonica() {
    local s=$src/leptonlib b=$work/leptonlib
    # zlib, PNG and JPEG only: no TIFF, GIF, WebP or JPEG 2000 (pkg-config
    # kept out so that the prefix's openjpeg is not picked up).
    cmake_cross "$s" "$b" -DSW_BUILD=OFF -DBUILD_PROG=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
        -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include" \
        -DPNG_LIBRARY="$stage/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$stage/include" \
        -DJPEG_LIBRARY="$stage/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$stage/include"
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    local lib
    lib=$(static_lib_name leptonica)
    rm -f "$stage/lib/pkgconfig/lept.pc"
    write_pc lept "$(upstream_version leptonlib)" "-I\${includedir}/leptonica" \
        "-L\${libdir} -l$lib -lpng16 -ljpeg -lz" "Leptonica"
}

build_tesseract() {
    local s=$src/tesseract b=$work/tesseract
    # Windows' socket library is ws2_32 in MinGW's lower-case import
    # libraries. No archive or curl input, no training tools, no OpenMP.
    sed -i 's/set(LIB_Ws2_32 Ws2_32)/set(LIB_Ws2_32 ws2_32)/' "$s/CMakeLists.txt"
    cmake_cross "$s" "$b" -DSW_BUILD=OFF -DOPENMP_BUILD=OFF -DBUILD_TRAINING_TOOLS=OFF \
        -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON -DGRAPHICS_DISABLED=ON -DBUILD_TESTS=OFF \
        -DENABLE_LTO=OFF -DINSTALL_CONFIGS=OFF \
        -DLeptonica_DIR="$stage/lib/cmake/leptonica"
    cmake --build "$b" --parallel "$jobs"
    cmake --install "$b"
    local lib lept
    lib=$(static_lib_name tesseract)
    lept=$(static_lib_name leptonica)
    rm -f "$stage/lib/pkgconfig/tesseract.pc"
    write_pc tesseract "$(upstream_version tesseract)" "-I\${includedir}" \
        "-L\${libdir} -l$lib -l$lept -lpng16 -ljpeg -lz -lws2_32" "Tesseract OCR"
}

# The prefix is built under a temporary name and renamed when complete:
# the installed text files (CMake package files, Qt's .prl/.pri files and
# qmake's configuration) name the temporary path, which becomes the final
# one. Then what no consumer needs goes.
finish_prefix() {
    local f
    grep -rlIZF --exclude-dir=logs "$stage" "$stage" | while IFS= read -r -d '' f; do
        sed -i "s|$stage|$prefix|g" "$f"
    done
    rm -rf "$stage/share/man" "$stage/share/doc" "$stage/qt/doc"
    {
        local p
        echo "# Build tools: Debian package version"
        for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev qt6-base-dev-tools; do
            printf '%s %s\n' "$p" "$(dpkg-query -W -f='${Version}' "$p")"
        done
    } >>"$stage/VERSIONS"
}

run_library_steps() {
    step zlib build_zlib
    step libpng build_libpng
    step libjpeg build_libjpeg
    step freetype build_freetype
    step harfbuzz build_harfbuzz
    step jbig2dec build_jbig2dec
    step openjpeg build_openjpeg
    step mupdf build_mupdf
    step qpdf build_qpdf
    step leptonica build_leptonica
    step tesseract build_tesseract
    step mimalloc build_mimalloc
}

# --- driver -----------------------------------------------------------------------

# Processor seconds (user, system) used so far by this shell's finished
# children. `times` must run in this shell itself: in a subshell it would
# count that subshell's children only.
cpu_times() {
    times >"$work/.times"
    read -r cpu_user cpu_system < <(awk 'function secs(t, a) { split(t, a, "m"); return a[1] * 60 + a[2] }
        NR == 2 { printf "%.1f %.1f\n", secs($1), secs($2) }' "$work/.times")
}

# Adds "<name> wall W user U system S" to BUILD-TIMES, measured from the
# wall clock and processor times given to now.
record_times() {
    local name=$1 w0=$2 u0=$3 s0=$4 w1=$EPOCHREALTIME line
    cpu_times
    line=$(awk -v n="$name" -v w0="$w0" -v w1="$w1" -v u0="$u0" -v u1="$cpu_user" \
        -v s0="$s0" -v s1="$cpu_system" \
        'BEGIN { printf "%-10s wall %7.1f s  user %7.1f s  system %6.1f s\n", n, w1 - w0, u1 - u0, s1 - s0 }')
    printf '%s\n' "$line" >>"$stage/BUILD-TIMES"
    log "$line"
}

# Runs one step in a subshell of its own, with set -e in force there (it
# would not be inside an `if`), its output in logs/<name>.log, and its wall
# and processor seconds added to BUILD-TIMES.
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
        sha256sum "${BASH_SOURCE[0]}" "$toolchain" | awk '{print $1}'
        local d
        for d in "$patches" "$mupdf_patches" "$jbig2dec_patches"; do
            if [[ -d $d ]]; then
                (cd "$d/.." && find "$(basename "$d")" -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
            fi
        done
    } | sha256sum | cut -c1-16
}

main() {
    local cache=${BRISVANE_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/brisvane/win-deps}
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
        log "another build of the Windows libraries runs; waiting for it"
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
    logs=$stage/logs
    rm -rf "$stage" "$work"
    mkdir -p "$stage/logs" "$stage/lib/pkgconfig" "$stage/include" "$stage/bin" "$src" "$sources"
    : >"$stage/BUILD-TIMES"
    log "building into $stage"
    setup_cross_env

    local w0 u0 s0 start_wall=$EPOCHREALTIME
    cpu_times
    u0=$cpu_user s0=$cpu_system w0=$EPOCHREALTIME
    log "downloading and unpacking Debian's sources (log: $logs/sources.log)"
    echo "# Debian source packages in this prefix: name version" >"$stage/VERSIONS"
    for name in qt6-base zlib libpng1.6 libjpeg-turbo freetype harfbuzz jbig2dec openjpeg2 \
        mupdf qpdf leptonlib tesseract mimalloc; do
        fetch_source "$name"
    done
    record_times sources "$w0" "$u0" "$s0"
    run_library_steps
    step qt build_qt

    finish_prefix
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
