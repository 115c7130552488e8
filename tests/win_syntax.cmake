# SPDX-License-Identifier: AGPL-3.0-or-later
# Compiles each Win32 file of the platform layer with the mingw-w64 cross compiler (syntax only).
foreach(f ${FILES})
    execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -I${SRC} ${f} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cross compile failed: ${f}")
    endif()
endforeach()
