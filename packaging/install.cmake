# SPDX-License-Identifier: AGPL-3.0-or-later
# Installation and the Debian package (systems other than Windows; the Windows folder and its setup are
# made by their own scripts).
#
#   cmake --install BUILD --prefix /usr       the files, under /usr
#   cpack --config BUILD/CPackConfig.cmake    brisvane_<version>_<arch>.deb (see scripts/package.sh)
#
# Layout under the prefix: lib/brisvane/{brisvane,brisvane_window.so,libbrisvane_mupdf.so}, bin/brisvane (a link to the
# executable), share/brisvane/assets/img/pdf.ico (the resource root), the desktop entry and the icon in
# the hicolor theme's sizes, made from assets/img/pdf.ico.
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

# The Debian package. Library dependencies come from dpkg-shlibdeps; the rest are what the window loads
# at run time (the display plugin) and the recognition data for Spanish and English.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brisvane)
set(CPACK_PACKAGE_VENDOR "${BRISVANE_FIRMANTE}")
set(BRISVANE_CONTACTO "${BRISVANE_FIRMANTE} <soporte@brisvane.example>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${BRISVANE_CONTACTO}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Caja de herramientas PDF: ver, unir, dividir, imprimir y quitar páginas")
set(CPACK_PACKAGE_DESCRIPTION "Brisvane abre muchos PDF a la vez, quita páginas, une y divide archivos e
imprime muchos PDF en un solo trabajo. Reconoce el texto de páginas escaneadas.
Con argumentos une PDF desde la línea de órdenes sin abrir ventana.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, tesseract-ocr-spa, tesseract-ocr-eng")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
