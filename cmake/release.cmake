# SPDX-License-Identifier: MIT
# Every asset of a release, into build/release/, by the release target:
#   cmake --build build --target release
# For each Linux target a static binary, in a tarball with one top folder,
# a Debian package and an RPM; the Windows ZIP; the DOS ZIP; the source
# tarball; each
# with its .sha256, and SHA256SUMS for them all.  Each target is built in a
# folder of its own under build/release-build/.  Every time in the assets is
# SOURCE_DATE_EPOCH, by default the last commit's, so that two clones of one
# commit give the same bytes.  Run with SRC, BIN and VERSION set.
cmake_minimum_required(VERSION 3.20)

# Target, what it needs (a program or file, then the Debian package that has
# it), and its build settings.  x86-64 takes musl: 58 KB, and within a
# quarter of the start-up time of a program that only exits, where a
# dynamic build takes three times that time; it is not position-independent,
# which would cost a sixth of that quarter.  The others take glibc, as
# Debian's cross compilers have it (their musl is not packaged for cross
# builds), linked as a static position-independent executable where
# Debian's glibc for that machine can make one (its start files for it,
# rcrt1.o), else as a plain static one.  armhf is built by the armel
# toolchain, whose code and static C library are ARMv5TE: a static binary
# calls nothing of the system's, so its float ABI does not matter, and it
# runs on every 32-bit ARM from the first Raspberry Pi and the Pi Zero
# (ARMv6) on, under Raspberry Pi OS (armhf) as on any other.
set(targets x86_64-linux aarch64-linux i686-linux armhf-linux riscv64-linux ppc64le-linux
    s390x-linux x86_64-windows dos)
set(x86_64-linux_needs g++ g++ /usr/lib/x86_64-linux-musl/libc.a musl-dev)
set(x86_64-linux_args -DCMAKE_TOOLCHAIN_FILE=${SRC}/cmake/musl-static.cmake)
# Target, the compiler's triple, CMake's name of the processor, the link.
foreach(row "aarch64 aarch64-linux-gnu aarch64 -static-pie" "i686 i686-linux-gnu i686 -static-pie"
        "armhf arm-linux-gnueabi arm -static" "riscv64 riscv64-linux-gnu riscv64 -static"
        "ppc64le powerpc64le-linux-gnu ppc64le -static" "s390x s390x-linux-gnu s390x -static")
  separate_arguments(row)
  list(GET row 0 t)
  list(GET row 1 triple)
  list(GET row 2 cpu)
  list(GET row 3 link)
  set(${t}-linux_needs ${triple}-g++ g++-${triple})
  set(${t}-linux_args -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=${cpu}
      -DCMAKE_CXX_COMPILER=${triple}-g++ -DCMAKE_EXE_LINKER_FLAGS=${link})
endforeach()
set(x86_64-windows_needs x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix)
set(x86_64-windows_args -DCMAKE_TOOLCHAIN_FILE=${SRC}/cmake/mingw-w64.cmake)
set(dos_needs clang++-14 clang-14 ld.lld lld /usr/lib/llvm-14/include/c++/v1/cstdio libc++-14-dev
    /usr/i686-linux-gnu/include/stdio.h libc6-dev-i386-cross)
set(dos_args -DCMAKE_TOOLCHAIN_FILE=${SRC}/cmake/dos.cmake)
set(all_needs tar tar gzip gzip rpmbuild rpm zip zip)
# A clone, whose cmake/commit-time git archive has not filled in, takes the
# last commit's time from git, unless SOURCE_DATE_EPOCH gives it.
file(READ ${SRC}/cmake/commit-time stamp)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT stamp MATCHES "^[0-9]+")
  list(APPEND all_needs git git)
endif()

# Everything missing is named at once, before anything is built.
set(missing "")
foreach(t IN LISTS targets ITEMS all)
  set(needs ${${t}_needs})
  while(needs)
    list(POP_FRONT needs what pkg)
    if(IS_ABSOLUTE ${what})
      set(found_${what} ${what})
    else()
      find_program(found_${what} ${what})
    endif()
    if(NOT found_${what} OR NOT EXISTS "${found_${what}}")
      list(APPEND missing ${pkg})
      message(STATUS "release: ${what} is missing (Debian package ${pkg})")
    endif()
  endwhile()
endforeach()
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "release: install what is missing first:\n  sudo apt-get update && sudo apt-get install -y ${missing}")
endif()

# A release is dated in NEWS.md, as the forge's release workflow requires;
# assets made before that are made all the same, said loudly.
file(STRINGS ${SRC}/NEWS.md dated REGEX "^## ${VERSION} \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$")
if(NOT dated)
  message(WARNING "release: NEWS.md gives ${VERSION} no date (## ${VERSION} (YYYY-MM-DD)): "
          "these assets are of an unreleased ${VERSION}, not for publishing")
endif()

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "release: no SOURCE_DATE_EPOCH, and neither cmake/commit-time nor git tells the last commit's time")
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
set(out ${BIN}/release)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})

foreach(t IN LISTS targets)
  message(STATUS "release: ${t}")
  set(dir ${BIN}/release-build/${t})
  # No tests in a release build; the DOS build has none to turn off.
  set(notests -DBUILD_TESTING=OFF)
  if(t MATCHES "dos")
    set(notests "")
  endif()
  run(${CMAKE_COMMAND} -S ${SRC} -B ${dir} -DCMAKE_BUILD_TYPE=Release ${notests}
      -DTAVLIK_TARGET=${t} ${${t}_args})
  run(${CMAKE_COMMAND} --build ${dir} -j ${jobs})
  file(REMOVE_RECURSE ${dir}/pkg)
  if(t MATCHES "windows|dos")
    run(cpack -G ZIP -B ${dir}/pkg WORKING_DIRECTORY ${dir})
    file(GLOB made ${dir}/pkg/*.zip)
  else()
    run(cpack -G DEB -B ${dir}/pkg WORKING_DIRECTORY ${dir})
    run(cpack -G RPM -B ${dir}/pkg WORKING_DIRECTORY ${dir})
    file(GLOB made ${dir}/pkg/*.deb ${dir}/pkg/*.rpm)

    # The tarball: one top folder, the binary and its documents in it.
    set(top tavlik-${VERSION}-${t})
    file(REMOVE_RECURSE ${dir}/inst ${dir}/stage)
    run(${CMAKE_COMMAND} --install ${dir} --prefix ${dir}/inst --strip)
    file(GLOB terms ${dir}/packaging/LICENSE-*)
    file(COPY ${dir}/inst/bin/tavlik DESTINATION ${dir}/stage/${top})
    file(COPY ${dir}/packaging/tavlik.1 ${SRC}/README.md ${SRC}/NEWS.md ${SRC}/LICENSE ${terms}
         DESTINATION ${dir}/stage/${top} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    run(tar --sort=name --mtime=@$ENV{SOURCE_DATE_EPOCH} --owner=0 --group=0 --numeric-owner
        --mode=go-w,a+rX --format=gnu -C ${dir}/stage -cf - ${top}
        COMMAND gzip -9n OUTPUT_FILE ${out}/${top}.tar.gz)
  endif()
  file(COPY ${made} DESTINATION ${out})
endforeach()

# The source tarball, where git can make it; from the tarball itself, the
# binary assets alone (dist then says why it made none, and fails).
file(REMOVE ${BIN}/tavlik-${VERSION}-Source.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} --target dist RESULT_VARIABLE failed)
if(NOT failed AND EXISTS ${BIN}/tavlik-${VERSION}-Source.tar.gz)
  file(COPY ${BIN}/tavlik-${VERSION}-Source.tar.gz DESTINATION ${out})
else()
  message(STATUS "release: no source tarball: not a git clone (the binary assets are made all the same)")
endif()

# A .sha256 for each asset, in sha256sum's form, and all of them together.
file(GLOB assets RELATIVE ${out} ${out}/*)
list(SORT assets)
set(sums "")
foreach(a IN LISTS assets)
  file(SHA256 ${out}/${a} sum)
  file(WRITE ${out}/${a}.sha256 "${sum}  ${a}\n")
  string(APPEND sums "${sum}  ${a}\n")
endforeach()
file(WRITE ${out}/SHA256SUMS "${sums}")
message(STATUS "release: the assets are in ${out}:\n${sums}")
