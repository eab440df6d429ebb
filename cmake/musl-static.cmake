# SPDX-License-Identifier: MIT
# Static x86-64 build against musl (Debian: musl-tools musl-dev), with g++:
#   cmake -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/musl-static.cmake
# The binary has no ELF interpreter and needs no C library on the system:
# it runs on any x86-64 Linux, in an empty container too, and starts in a
# fraction of the time of a dynamically linked one.
#
# musl's own wrapper, musl-gcc, drives the C compiler only.  g++ is given
# musl's headers in place of glibc's, behind libstdc++'s (only their <cXXX>
# wrappers are used: no C++ library is linked), and the link names musl's
# start files and C library itself.  The tests need GoogleTest, which needs
# a C++ library built for musl: they are run against this program from a
# glibc build instead (TAVLIK_BIN=build-musl/tavlik).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(musl /usr/lib/x86_64-linux-musl)
if(NOT EXISTS ${musl}/libc.a OR NOT EXISTS /usr/include/x86_64-linux-musl/stdio.h)
  message(FATAL_ERROR "musl's static C library is missing: install musl-dev (Debian)")
endif()
find_program(CMAKE_CXX_COMPILER NAMES x86_64-linux-gnu-g++ g++ REQUIRED)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE gccver OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[0-9]+" gccver "${gccver}")
foreach(f include crtbeginT.o crtend.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${f}
                  OUTPUT_VARIABLE gcc_${f} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

# libstdc++'s os_defines.h asks glibc's version with __GLIBC_PREREQ, which
# musl does not define.  musl's static start-up leaves the RELRO range
# writable: the program protects it itself (TAVLIK_SELF_RELRO).
string(JOIN " " CMAKE_CXX_FLAGS_INIT -nostdinc -DTAVLIK_SELF_RELRO
       -isystem /usr/include/c++/${gccver}
       -isystem /usr/include/x86_64-linux-gnu/c++/${gccver}
       -isystem ${gcc_include} -isystem /usr/include/x86_64-linux-musl
       "'-D__GLIBC_PREREQ(a,b)=0'")
# -z noseparate-code: the headers and the read-only data share the code's
# pages, as before binutils 2.31, in place of three segments of their own:
# a small run faults two pages fewer (8.4 a run against 10.4), a tenth of
# its start-up.  It trades the split that keeps data out of executable
# pages, a hardening against code-reuse attacks that is no flag of the
# packages' (doc/packaging.md); nothing is writable and executable at once.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static -nostdlib -Wl,-z,noseparate-code \
${musl}/crt1.o ${musl}/crti.o ${gcc_crtbeginT.o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-L${musl} -Wl,--start-group -lc ${libgcc} -Wl,--end-group ${gcc_crtend.o} ${musl}/crtn.o")
set(TAVLIK_LIBC musl) # its terms go into the packages
set(BUILD_TESTING OFF CACHE BOOL "GoogleTest cannot be built against musl here")
