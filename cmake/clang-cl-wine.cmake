# SPDX-License-Identifier: MIT
# An MSVC-ABI build for 64-bit Windows, made on Linux: clang-cl and lld-link
# against wine's own MSVC-style C runtime and Windows headers (Debian:
# clang-14 lld-14 libwine-dev libc++-14-dev), with libc++'s C++ headers,
# which, unlike libstdc++'s, build against that runtime:
#   cmake -B build-msvc -DCMAKE_TOOLCHAIN_FILE=cmake/clang-cl-wine.cmake
# It makes tavlik.exe only: there is no MSVC-ABI C++ library here to build
# GoogleTest with, so the end-to-end tests run against it from the Linux
# test driver (TAVLIK_WINE=build-msvc/tavlik.exe).  Wine's headers and
# runtime are not Microsoft's: this proves the source compiles and runs
# under MSVC's ABI and clang-cl's rules, not under cl itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl clang-cl-14 REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link lld-link-14 REQUIRED)

set(wine_include /usr/include/wine/wine)
set(wine_lib /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
set(libcxx_include /usr/lib/llvm-14/include/c++/v1)
foreach(need ${wine_include}/msvcrt/stdio.h ${wine_lib}/libucrtbase.a ${libcxx_include}/cstdio)
  if(NOT EXISTS ${need})
    message(FATAL_ERROR "${need} is missing: apt-get install libwine-dev libc++-14-dev")
  endif()
endforeach()

# The shim for wine's winnt.h comes first; WINE_UNICODE_NATIVE makes wine's
# WCHAR the wchar_t of Windows.  Wine's runtime has no stack-cookie checks
# to link (/GS-).
set(CMAKE_CXX_FLAGS_INIT "/GS- -DWINE_UNICODE_NATIVE -imsvc ${CMAKE_CURRENT_LIST_DIR}/wine-msvc -imsvc ${libcxx_include} -imsvc ${wine_include}/msvcrt -imsvc ${wine_include}/windows")
# Nothing of Microsoft's to link: wine's import libraries, under the names
# that MSVC's own have, and wine's console start-up, mainCRTStartup.
set(libs ${CMAKE_BINARY_DIR}/wine-libs)
file(MAKE_DIRECTORY ${libs})
foreach(lib ucrtbase kernel32 shell32)
  file(CREATE_LINK ${wine_lib}/lib${lib}.a ${libs}/${lib}.lib SYMBOLIC)
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /entry:mainCRTStartup /manifest:no /libpath:${libs}")
set(CMAKE_CXX_STANDARD_LIBRARIES "ucrtbase.lib kernel32.lib" CACHE STRING "" FORCE)
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreaded)
set(BUILD_TESTING OFF CACHE BOOL "no GoogleTest for this runtime" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
