# SPDX-License-Identifier: MIT
# MS-DOS, as TAVLIK.EXE, a .COM image that runs on a 386 or later (Debian:
# clang-14 lld-14 libc++-14-dev libc6-dev-i386-cross):
#   cmake -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake
#   cmake --build build-dos
# clang's -m16 makes 16-bit code with the 386's 32-bit registers: no 8086
# build can be made so.  There is no C library: src/dos_crt.cpp has
# what the program needs of one; the headers are libc++'s and an i686 C
# library's, for declarations alone.  The link lays out a flat image
# (cmake/dos.ld).  DOS finds a .COM image by its content, not its name, so
# it carries the name its banner gives.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(TAVLIK_DOS ON CACHE BOOL "Build for MS-DOS" FORCE)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET i386-unknown-none)
foreach(dir /usr/lib/llvm-14/include/c++/v1 /usr/i686-linux-gnu/include)
  if(NOT EXISTS ${dir})
    message(FATAL_ERROR "${dir} is missing: install libc++-14-dev and libc6-dev-i386-cross (Debian)")
  endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
-fno-asynchronous-unwind-tables -fno-stack-protector -D_LIBCPP_HAS_NO_THREADS \
-isystem /usr/lib/llvm-14/include/c++/v1 -isystem /usr/i686-linux-gnu/include -DTAVLIK_DOS")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of a Release build: small" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostdlib -static -fuse-ld=lld -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/dos.ld -Wl,--oformat=binary")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
