# SPDX-License-Identifier: MIT
# What is installed, and the packages made of it with CPack, from a build
# folder:
#   cpack -G DEB                   Debian package
#   cpack -G RPM                   RPM package (Debian: the rpm package)
#   cpack -G TGZ                   binary tarball, bin/ and share/ at its top
#   cpack -G ZIP                   Windows ZIP, from a MinGW build
#   cmake --build . --target dist  source tarball of the last commit
#   cmake --build . --target release  every release asset, into release/
# Each package gets a SHA-256 file beside it.  Every time in them is
# SOURCE_DATE_EPOCH, by default the date of the last commit, so that two
# builds of one commit give the same bytes.
set(TAVLIK_MAINTAINER "The tavlik authors <tavlik@example.org>"
    CACHE STRING "Maintainer named in the Debian and RPM packages and their changelogs")
# The project's home page, as the README gives it: Debian's Homepage field
# and the RPM's URL tag.
set(TAVLIK_HOMEPAGE "https://github.com/tavlik/tavlik"
    CACHE STRING "Home page named in the Debian and RPM packages")
# A release build names its packages by target (x86_64-linux, for one) and
# is linked statically: see cmake/release.cmake.
set(TAVLIK_TARGET "" CACHE STRING "Release target the packages are named by; empty: none")
set(pkgdir ${CMAKE_BINARY_DIR}/packaging)
# A release names its packages as Debian and RPM do; a package of any other
# build, which depends on this system's C library, is named apart, "local",
# so that it is never taken for the release's static package of the same
# version and machine, which runs on older systems too.  An RPM's file name
# is its name, version, release and machine, so "local" goes in its release.
if(TAVLIK_TARGET)
  set(rpm_release 1)
else()
  set(rpm_release 1.local)
endif()

# The machine the compiler builds for, by its own word: a cross build names
# its packages after that machine, not after the one it is built on.
if(NOT WIN32 AND NOT TAVLIK_DOS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE cxx_triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX MATCH "^[^-]+" machine "${cxx_triple}")
  # The machine, then its names in Debian's packages and in RPMs.
  foreach(row "x86_64 amd64 x86_64" "aarch64 arm64 aarch64" "i686 i386 i686" "i386 i386 i686"
          "s390x s390x s390x" "arm armhf armv7hl" "riscv64 riscv64 riscv64"
          "powerpc64le ppc64el ppc64le")
    separate_arguments(row)
    list(GET row 0 name)
    if(name STREQUAL machine)
      list(GET row 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
      list(GET row 2 CPACK_RPM_PACKAGE_ARCHITECTURE)
    endif()
  endforeach()
endif()

if(TAVLIK_DOS)
  # The DOS ZIP: the program, how to run it, and the licence, as DOS text.
  foreach(pair "doc/dos.txt README.TXT" "LICENSE LICENSE.TXT")
    separate_arguments(pair)
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${from} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${pkgdir}/${to} "${text}")
    install(FILES ${pkgdir}/${to} DESTINATION .)
  endforeach()
  install(TARGETS tavlik RUNTIME DESTINATION .)
elseif(WIN32)
  # A Windows user unpacks the ZIP anywhere and finds everything at its top.
  install(TARGETS tavlik RUNTIME DESTINATION .)
  install(FILES LICENSE README.md NEWS.md DESTINATION .)
else()
  install(TARGETS tavlik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripped as a distribution strips: the compiler's and linker's notes go
  # too, and with them the tools' versions, which need not match from one
  # builder to the next.
  find_program(OBJCOPY_PROGRAM NAMES ${CMAKE_OBJCOPY} objcopy)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND OBJCOPY_PROGRAM)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${OBJCOPY_PROGRAM}\" --remove-section=.comment
          --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tavlik\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()

  # The man page as installed carries the project's version in its title
  # line.  Debian wants it and the changelog gzipped, without a timestamp,
  # and the copyright in its machine-readable form.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/tavlik.1)
  file(READ doc/tavlik.1 man)
  string(REGEX REPLACE "(\\.TH [^\n]*\"tavlik )[^\"]*\"" "\\1${PROJECT_VERSION}\"" man "${man}")
  file(WRITE ${pkgdir}/tavlik.1 "${man}")
  # The changelogs' one entry is dated by the last commit, as every time in
  # the packages is; string(TIMESTAMP) takes SOURCE_DATE_EPOCH when set.
  # A build that makes no package needs no warning: cpack gives it.
  set(epoch_quiet TRUE)
  include(cmake/epoch.cmake)
  string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP rpm_date "%a %b %d %Y" UTC)
  configure_file(packaging/changelog.in ${pkgdir}/changelog @ONLY)
  configure_file(packaging/rpm-changelog.in ${pkgdir}/rpm-changelog @ONLY)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  add_custom_command(OUTPUT ${pkgdir}/tavlik.1.gz ${pkgdir}/changelog.gz
    COMMAND sh -c "\"$0\" -9nc tavlik.1 > tavlik.1.gz" ${GZIP_PROGRAM}
    COMMAND sh -c "\"$0\" -9nc changelog > changelog.gz" ${GZIP_PROGRAM}
    WORKING_DIRECTORY ${pkgdir}
    DEPENDS ${pkgdir}/tavlik.1 ${pkgdir}/changelog VERBATIM)
  add_custom_target(packaging_docs ALL DEPENDS ${pkgdir}/tavlik.1.gz ${pkgdir}/changelog.gz)
  install(FILES ${pkgdir}/tavlik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${pkgdir}/changelog.gz packaging/copyright NEWS.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # A static binary carries its C library, and so its C library's terms:
  # musl's (MIT) or glibc's (LGPL 2.1 or later), as the system's package of
  # it states them, the LGPL's text added where that names it by its path.
  if(TAVLIK_TARGET)
    if(TAVLIK_LIBC STREQUAL "musl")
      set(terms /usr/share/doc/musl/copyright)
    else()
      set(TAVLIK_LIBC glibc)
      set(terms /usr/share/doc/libc6-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross/copyright)
      if(NOT EXISTS ${terms})
        set(terms /usr/share/doc/libc6/copyright)
      endif()
    endif()
    if(NOT EXISTS ${terms})
      message(FATAL_ERROR "${TAVLIK_LIBC}'s terms, ${terms}, are missing")
    endif()
    file(READ ${terms} text)
    if(TAVLIK_LIBC STREQUAL "glibc")
      file(READ /usr/share/common-licenses/LGPL-2.1 lgpl)
      string(APPEND text "\n\n${lgpl}")
    endif()
    file(WRITE ${pkgdir}/LICENSE-${TAVLIK_LIBC} "${text}")
    install(FILES ${pkgdir}/LICENSE-${TAVLIK_LIBC} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    if(CMAKE_EXE_LINKER_FLAGS MATCHES "-static-pie")
      set(tag shared-library-lacks-prerequisites)
    else()
      set(tag statically-linked-binary)
    endif()
    configure_file(packaging/lintian-overrides.in ${pkgdir}/lintian-overrides @ONLY)
    install(FILES ${pkgdir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME tavlik)
  else()
    # A local build's Debian package carries lintian's override of its own,
    # put in by cpack-times.cmake, so that cmake --install, which the README
    # uses, leaves no lintian folder in /usr/local.
    set(CPACK_TAVLIK_DEB_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides.local)
  endif()
endif()

set(CPACK_PACKAGE_NAME tavlik)
set(CPACK_PACKAGE_VENDOR "The tavlik authors")
set(CPACK_PACKAGE_CONTACT "${TAVLIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hexadecimal dump of one file, fast")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TAVLIK_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Stripped, but for DOS's flat image, which has no symbols to strip.
if(NOT TAVLIK_DOS)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavlik)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# A release's tarball is named by its target; any other by the compiler's
# target triple (x86_64-linux-gnu, for one), which names its C library too.
if(TAVLIK_TARGET)
  set(CPACK_SYSTEM_NAME ${TAVLIK_TARGET})
elseif(cxx_triple)
  set(CPACK_SYSTEM_NAME ${cxx_triple})
endif()
# The tarball and the ZIP unpack where they are unpacked, with no top folder.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The times and the per-generator settings, read when cpack runs.
configure_file(cmake/cpack-options.cmake.in ${pkgdir}/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${pkgdir}/cpack-options.cmake)
# Before packing, each file takes that time and each folder its mode;
# after, a package is made again where CPack's bytes would depend on the
# machine or the user.
if(CMAKE_HOST_UNIX)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack-times.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack-repack.cmake)
endif()

set(description "tavlik prints the whole content of one file on standard output, sixteen
bytes to a line: the offset of the line in decimal and in hexadecimal, each
byte as two upper-case hexadecimal digits, and a text column in which
printable ASCII stands for itself and every other byte for a full stop.

It runs in constant memory and dumps files of any size, pipes, devices and
/proc files; read and write errors are reported, and a file that changes
during the dump never makes it show a byte twice.")

# The local packages' names (above).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(NOT TAVLIK_TARGET AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(CPACK_DEBIAN_FILE_NAME
      tavlik_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-local.deb)
endif()
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${rpm_release})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static binary depends on nothing, and runs on any release.
if(NOT TAVLIK_TARGET)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Debian marks an empty line in the long description with a full stop; CPack
# puts the summary above it.
string(REPLACE "\n\n" "\n.\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")

set(CPACK_RPM_PACKAGE_SUMMARY "Hexadecimal dump of one file, fast")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
# Every time in the package from SOURCE_DATE_EPOCH, and a build host that
# is no machine's name, so that two builds of one commit give one package.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TAVLIK_MAINTAINER}"
       "%define use_source_date_epoch_as_buildtime 1" "%define clamp_mtime_to_source_date_epoch 1"
       "%define _buildhost reproducible")
# The copyright file holds the license's text; lintian's overrides are for
# the Debian package alone.
set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/tavlik/copyright")
if(TAVLIK_TARGET)
  list(APPEND CPACK_RPM_USER_FILELIST "%exclude /usr/share/lintian")
endif()
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${description}")
set(CPACK_RPM_CHANGELOG_FILE ${pkgdir}/rpm-changelog)
# The system's own folders are the filesystem package's, not this one's.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/doc)

# The source tarball is dist's, below: CPack's own source package, which
# would take whatever lies in the folder, is not made.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)

# The source tarball: exactly the files of the last commit, whatever else
# lies in the working tree.  Only git can make it: outside a clone of the
# project (from the source tarball itself, say), or without git, dist says
# so and fails, so that a script that goes on to take the tarball stops.
find_package(Git QUIET)
set(clone "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE clone OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(clone)
    file(REAL_PATH "${clone}" clone)
  endif()
endif()
file(REAL_PATH "${CMAKE_SOURCE_DIR}" here)
set(dist tavlik-${PROJECT_VERSION}-Source.tar.gz)
if(clone STREQUAL here)
  add_custom_target(dist
    COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_SOURCE_DIR}" archive --format=tar.gz
            --prefix=tavlik-${PROJECT_VERSION}-Source/ -o "${CMAKE_BINARY_DIR}/${dist}" HEAD
    COMMAND sh -c "\"$0\" -E sha256sum \"$1\" > \"$1.sha256\"" "${CMAKE_COMMAND}" ${dist}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
elseif(NOT GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E echo
            "dist: git is not installed; ${dist} is made by git archive from this clone"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
else()
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E echo
            "dist: ${CMAKE_SOURCE_DIR} is not a git clone; ${dist} is made by git archive from one"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# Every release asset, from this build folder: see cmake/release.cmake.
if(NOT TAVLIK_TARGET AND CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING)
  add_custom_target(release
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DBIN=${CMAKE_BINARY_DIR}
            -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/release.cmake
    USES_TERMINAL VERBATIM)
endif()
