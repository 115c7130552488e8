# SPDX-License-Identifier: AGPL-3.0-or-later
# Installation and the Debian package (systems other than Windows; the Windows folder and its setup are
# made by their own scripts).
#
#   cmake --install BUILD --prefix /usr       the files, under /usr
#   cpack --config BUILD/CPackConfig.cmake    brisvane_<version>_<arch>.deb (see scripts/package.sh)
#
# Layout under the prefix: lib/brisvane/{brisvane,brisvane_window.so,libbrisvane_mupdf.so}, bin/brisvane (a link to the
# executable), share/brisvane/assets/img/pdf.ico (the resource root), the desktop entry and the icon in
# the hicolor theme's sizes, made from assets/img/pdf.ico, the AppStream metadata, the manual pages
# (English and Spanish), and share/doc/brisvane: the copyright file, the changelog and licencias/.
if(WIN32)
    return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(BRISVANE_ICON_DIR ${PROJECT_BINARY_DIR}/icons/hicolor)
add_custom_command(OUTPUT ${BRISVANE_ICON_DIR}/256x256/apps/brisvane.png
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRISVANE_ICON_DIR}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/ico_png.py
            ${PROJECT_SOURCE_DIR}/assets/img/pdf.ico ${BRISVANE_ICON_DIR} brisvane
    DEPENDS ${PROJECT_SOURCE_DIR}/assets/img/pdf.ico ${PROJECT_SOURCE_DIR}/scripts/ico_png.py
    COMMENT "Icon theme images from pdf.ico")
add_custom_target(brisvane_icons ALL DEPENDS ${BRISVANE_ICON_DIR}/256x256/apps/brisvane.png)

install(TARGETS brisvane RUNTIME DESTINATION ${BRISVANE_INSTALL_PRIVATE})
install(TARGETS brisvane_window brisvane_mupdf LIBRARY DESTINATION ${BRISVANE_INSTALL_PRIVATE})
# The window module finds MuPDF's library beside itself.
set_target_properties(brisvane_window PROPERTIES INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH _exe_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${BRISVANE_INSTALL_PRIVATE}/brisvane")
install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK \"${_exe_from_bin}\" \"\${_bin}/brisvane\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/brisvane -> ${_exe_from_bin}\")")
install(FILES assets/img/pdf.ico DESTINATION ${BRISVANE_INSTALL_DATA}/assets/img)
install(FILES packaging/linux/brisvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${BRISVANE_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(BRISVANE_CONTACTO "${BRISVANE_FIRMANTE} <soporte@brisvane.example>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")

# The package's changelog (Debian's format) has an entry for this version; its date is the release's.
file(STRINGS packaging/linux/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^brisvane \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/linux/changelog begins with no entry for ${PROJECT_VERSION}")
endif()
file(STRINGS packaging/linux/changelog _changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/linux/changelog: no date in \"${_changelog_trailer}\"")
endif()
set(_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _month_names ${CMAKE_MATCH_2} _month)
math(EXPR _month "${_month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${_month}" _month_length)
if(_month_length EQUAL 1)
    set(_month "0${_month}")
endif()
set(BRISVANE_CHANGELOG_DATE "${CMAKE_MATCH_3}-${_month}-${CMAKE_MATCH_1}")

# The documentation folder: the package's copyright file (machine-readable) and licencias/, the copyright
# file of every library the programs took with a summary, both made from the link records and Debian's
# copyright files once the programs are linked (scripts/notices.py); the changelog; the manual pages.
set(BRISVANE_DOC ${PROJECT_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${BRISVANE_DOC}/copyright ${BRISVANE_DOC}/licencias/resumen.txt
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/notices.py linux ${PROJECT_BINARY_DIR}
            ${LINUX_DEPS_PREFIX} ${BRISVANE_DOC} ${BRISVANE_NOTICES_ARGS} --contact ${BRISVANE_CONTACTO}
    DEPENDS brisvane brisvane_window brisvane_mupdf ${PROJECT_SOURCE_DIR}/scripts/notices.py
            ${PROJECT_SOURCE_DIR}/LICENSE ${LINUX_DEPS_PREFIX}/VERSIONS
    COMMENT "Third-party notices and the package's copyright file"
    VERBATIM)
# Compressed as Debian's tools compress documentation: at the highest level, without name or time.
function(brisvane_gzip source target)
    add_custom_command(OUTPUT ${target}
        COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${source} ${target}
        DEPENDS ${source} VERBATIM)
endfunction()
brisvane_gzip(${PROJECT_SOURCE_DIR}/packaging/linux/changelog ${BRISVANE_DOC}/changelog.gz)
configure_file(packaging/linux/brisvane.1.in ${PROJECT_BINARY_DIR}/man/en/brisvane.1 @ONLY)
configure_file(packaging/linux/brisvane.es.1.in ${PROJECT_BINARY_DIR}/man/es/brisvane.1 @ONLY)
foreach(lang en es)
    brisvane_gzip(${PROJECT_BINARY_DIR}/man/${lang}/brisvane.1 ${PROJECT_BINARY_DIR}/man/${lang}/brisvane.1.gz)
endforeach()
add_custom_target(brisvane_doc ALL DEPENDS ${BRISVANE_DOC}/copyright ${BRISVANE_DOC}/licencias/resumen.txt
    ${BRISVANE_DOC}/changelog.gz ${PROJECT_BINARY_DIR}/man/en/brisvane.1.gz ${PROJECT_BINARY_DIR}/man/es/brisvane.1.gz)
install(FILES ${BRISVANE_DOC}/copyright ${BRISVANE_DOC}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${BRISVANE_DOC}/licencias DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/en/brisvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/man/es/brisvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/es/man1)

# AppStream metadata, so that software centres list the program; the screenshot is served by the update
# host (see README, Publishing a release).
set(BRISVANE_APPSTREAM_ID com.orbeksoft.brisvane)
configure_file(packaging/linux/brisvane.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/${BRISVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${BRISVANE_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. Library dependencies come from dpkg-shlibdeps (run by packaging/linux/cpack_deb.cmake,
# which says why there); the rest are what the window loads at run time (the display plugin) and the
# recognition data for Spanish and English.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brisvane)
set(CPACK_PACKAGE_VENDOR "${BRISVANE_FIRMANTE}")
set(CPACK_PACKAGE_CONTACT "${BRISVANE_CONTACTO}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Caja de herramientas PDF: ver, unir, dividir, imprimir y quitar páginas")
set(CPACK_PACKAGE_DESCRIPTION "Brisvane abre muchos PDF a la vez, quita páginas, une y divide archivos e
imprime muchos PDF en un solo trabajo. Reconoce el texto de páginas escaneadas.
Con argumentos une PDF desde la línea de órdenes sin abrir ventana.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/linux/cpack_deb.cmake)
set(CPACK_BRISVANE_BUILD_DIR ${PROJECT_BINARY_DIR})
set(CPACK_BRISVANE_PROGRAMS ${PROJECT_BINARY_DIR}/brisvane ${PROJECT_BINARY_DIR}/brisvane_window.so
    ${PROJECT_BINARY_DIR}/libbrisvane_mupdf.so)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, tesseract-ocr-spa, tesseract-ocr-eng")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
