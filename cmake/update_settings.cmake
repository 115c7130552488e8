# SPDX-License-Identifier: AGPL-3.0-or-later
# The updater's build settings, checked when the build is configured: a release build, one whose manifest
# or installer host is a real host, must pin the certificates that may sign its installers.
#
# Included by CMakeLists.txt, which calls brisvane_check_update_settings(). Also runs on its own, as the
# tests do:
#   cmake -DBRISVANE_MANIFIESTO=<address> -DBRISVANE_SITIO=<host> -DBRISVANE_HUELLAS=<list> -P cmake/update_settings.cmake
# which ends with an error where the configure step would, and otherwise prints the thumbprints as the
# program receives them.

# The host of an address (without user information and port), in lower case; empty when it names none.
function(brisvane_host_of address out)
    set(host "")
    if(address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)")
        set(host "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^.*@" "" host "${host}")
        if(host MATCHES "^(\\[[^]]*\\])")
            set(host "${CMAKE_MATCH_1}")
        else()
            string(REGEX REPLACE ":[0-9]*$" "" host "${host}")
        endif()
        string(TOLOWER "${host}" host)
    endif()
    set(${out} "${host}" PARENT_SCOPE)
endfunction()

# Whether `host` can only name a test server: a name reserved for tests and examples (RFC 2606 and 6761:
# example, test, invalid, localhost and their subdomains) or a loopback address. Every other host counts as
# a real update host.
function(brisvane_test_host host out)
    if(host MATCHES "^(.+\\.)?(example|test|invalid|localhost)$" OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$"
       OR host STREQUAL "[::1]")
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Checks BRISVANE_HUELLAS against the hosts of BRISVANE_MANIFIESTO and BRISVANE_SITIO and sets
# BRISVANE_HUELLAS_LIST in the caller: the thumbprints in lower case without colons, separated by blanks.
# Each entry must be a SHA-256 thumbprint (64 hexadecimal digits, colons between pairs allowed); entries are
# separated by blanks, commas or semicolons. A release build without any thumbprint stops here; a test
# build may leave the list empty, and says so.
function(brisvane_check_update_settings)
    string(REGEX REPLACE "[ \t\r\n,;]+" ";" entries "${BRISVANE_HUELLAS}")
    set(pins "")
    foreach(entry IN LISTS entries)
        if(entry STREQUAL "")
            continue()
        endif()
        string(REPLACE ":" "" pin "${entry}")
        string(TOLOWER "${pin}" pin)
        if(NOT pin MATCHES "^[0-9a-f]+$")
            message(FATAL_ERROR "BRISVANE_HUELLAS: \"${entry}\" is not a SHA-256 thumbprint (64 hexadecimal digits)")
        endif()
        string(LENGTH "${pin}" digits)
        if(NOT digits EQUAL 64)
            message(FATAL_ERROR "BRISVANE_HUELLAS: \"${entry}\" is not a SHA-256 thumbprint (64 hexadecimal digits)")
        endif()
        list(APPEND pins "${pin}")
    endforeach()

    brisvane_host_of("${BRISVANE_MANIFIESTO}" manifest_host)
    string(TOLOWER "${BRISVANE_SITIO}" site_host)
    set(release FALSE)
    foreach(host "${manifest_host}" "${site_host}")
        brisvane_test_host("${host}" test_only)
        if(NOT test_only)
            set(release TRUE)
        endif()
    endforeach()
    if(pins STREQUAL "")
        if(release)
            message(FATAL_ERROR "A release build (update host ${manifest_host}, installers from ${site_host}) needs "
                "the SHA-256 thumbprint of at least one certificate allowed to sign its installers: set "
                "-DBRISVANE_HUELLAS=<thumbprints> (README, \"Publishing a release\")")
        endif()
        message(STATUS "BRISVANE_HUELLAS is empty: this test build takes installers signed by any certificate "
            "whose subject names \"${BRISVANE_FIRMANTE}\"; a release build must pin its certificates")
    endif()
    list(JOIN pins " " joined)
    set(BRISVANE_HUELLAS_LIST "${joined}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    brisvane_check_update_settings()
    message("${BRISVANE_HUELLAS_LIST}")
endif()
