# SPDX-License-Identifier: AGPL-3.0-or-later
# The configure step's rule for the updater's settings (cmake/update_settings.cmake), row by row: a release
# build must pin at least one certificate, a test build may pin none, and every pin must be a thumbprint.
# Usage: cmake -DSRC=<source folder> -P tests/update_settings.cmake
cmake_minimum_required(VERSION 3.25)
set(one "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
set(two "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210")
string(REGEX REPLACE "(..)" "\\1:" two_colons "${two}")
string(REGEX REPLACE ":$" "" two_colons "${two_colons}")
string(TOLOWER "${two}" two_lower)
set(real "https://actualizaciones.orbeksoft.es/descargas/version.json")

# Each row: name | manifest | installer host | thumbprints | expected: "refused" or the list passed on.
set(rows
    "release without a pin|${real}|actualizaciones.orbeksoft.es||refused"
    "release with a pin|${real}|actualizaciones.orbeksoft.es|${one}|${one}"
    "release rolling to a new certificate|${real}|actualizaciones.orbeksoft.es|${one}, ${two_colons}|${one} ${two_lower}"
    "release with a malformed pin|${real}|actualizaciones.orbeksoft.es|${one} abc|refused"
    "release with a pin one digit short|${real}|actualizaciones.orbeksoft.es|${one}0|refused"
    "test manifest, real installer host|https://a.example/descargas/version.json|orbeksoft.es||refused"
    "default reserved host|https://actualizaciones.brisvane.example/descargas/version.json|actualizaciones.brisvane.example||"
    "test server on loopback|https://127.0.0.1:48443/descargas/version.json|127.0.0.1||"
    "localhost subdomain|https://u@a.localhost:8443/descargas/version.json|a.localhost||"
    "reserved name as a prefix only|https://example.orbeksoft.es/descargas/version.json|example.orbeksoft.es||refused"
)
set(failed 0)
foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 manifest)
    list(GET fields 2 site)
    list(GET fields 3 pins)
    list(GET fields 4 expected)
    execute_process(COMMAND ${CMAKE_COMMAND} "-DBRISVANE_MANIFIESTO=${manifest}" "-DBRISVANE_SITIO=${site}"
        "-DBRISVANE_HUELLAS=${pins}" "-DBRISVANE_FIRMANTE=Orbek Soft" -P ${SRC}/cmake/update_settings.cmake
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(STRIP "${err}" err)
    if(expected STREQUAL "refused")
        if(rc EQUAL 0)
            message(SEND_ERROR "${name}: accepted, expected a refusal")
            set(failed 1)
        endif()
    elseif(NOT rc EQUAL 0)
        message(SEND_ERROR "${name}: refused: ${err}")
        set(failed 1)
    else()
        # The last line of the output is the list the program receives.
        string(REGEX REPLACE ".*\n" "" got "${err}")
        if(NOT got STREQUAL expected)
            message(SEND_ERROR "${name}: passes \"${got}\", expected \"${expected}\"")
            set(failed 1)
        endif()
        if(expected STREQUAL "" AND NOT out MATCHES "test build")
            message(SEND_ERROR "${name}: an empty pin list is not reported")
            set(failed 1)
        endif()
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "update settings rule failed")
endif()
