# SPDX-License-Identifier: AGPL-3.0-or-later
# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers.
#
# The -posix variants are used: their thread model gives std::thread,
# std::mutex and friends, which the win32 variants of GCC 12 lack.
# Executables are linked statically, so no MinGW runtime DLL (libstdc++,
# libgcc, winpthread) has to travel with them.
#
# With -DWIN_DEPS_PREFIX=<prefix> (the folder printed by
# scripts/windows-deps.sh) the static Qt and libraries of that prefix are
# found: find_package() looks in <prefix>/qt and <prefix>, pkg-config reads
# only <prefix>/lib/pkgconfig, and Qt's host tools come from the build
# machine's own Qt (Debian's qt6-base-dev-tools of the same version).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# try_compile() projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
if(WIN_DEPS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${WIN_DEPS_PREFIX}/qt" "${WIN_DEPS_PREFIX}")
    list(PREPEND CMAKE_PREFIX_PATH "${WIN_DEPS_PREFIX}/qt" "${WIN_DEPS_PREFIX}")
    set(ENV{PKG_CONFIG_LIBDIR} "${WIN_DEPS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's tools (moc, rcc, uic) run on the build machine.
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()
