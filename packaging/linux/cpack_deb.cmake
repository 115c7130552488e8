# SPDX-License-Identifier: AGPL-3.0-or-later
# Read by cpack before it makes the Debian package (CPACK_PROJECT_CONFIG_FILE). The package's library
# dependencies are found here by dpkg-shlibdeps, run on the build folder's programs, instead of by
# CPack's own run of it (CPACK_DEBIAN_PACKAGE_SHLIBDEPS): that one also writes ldconfig calls into
# postinst and postrm whenever a shared library lies below /usr/lib. The package's libraries need no
# registration: they lie in /usr/lib/brisvane, where the dynamic loader and ldconfig never look, and the
# window module finds MuPDF's library beside itself through its RUNPATH ($ORIGIN). So the package has no
# maintainer scripts and activates no ldconfig trigger.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
set(_work "${CPACK_BRISVANE_BUILD_DIR}/shlibdeps")
file(REMOVE_RECURSE "${_work}")
# dpkg-shlibdeps wants a debian/control, and resolves $ORIGIN in a tree with a DEBIAN folder.
file(MAKE_DIRECTORY "${_work}/debian" "${_work}/DEBIAN")
file(WRITE "${_work}/debian/control" "")
execute_process(
    COMMAND dpkg-shlibdeps "-l${CPACK_BRISVANE_BUILD_DIR}" --ignore-missing-info -O ${CPACK_BRISVANE_PROGRAMS}
    WORKING_DIRECTORY "${_work}"
    OUTPUT_VARIABLE _shlibdeps ERROR_VARIABLE _errors RESULT_VARIABLE _status OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${_work}")
if(NOT _status EQUAL 0 OR NOT _shlibdeps MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_BRISVANE_PROGRAMS}: ${_errors}")
endif()
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
