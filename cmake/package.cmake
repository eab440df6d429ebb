# SPDX-License-Identifier: MIT
# Packages with CPack, from a build folder:
#   cpack -G DEB                                   Debian package
#   cpack -G TGZ                                   binary tarball
#   cpack --config CPackSourceConfig.cmake -G TGZ  source tarball
set(TAVLIK_MAINTAINER "The tavlik authors <tavlik@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

# The man page as installed carries the project's version in its title line.
set(pkgdir ${CMAKE_BINARY_DIR}/packaging)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/tavlik.1)
file(READ doc/tavlik.1 man)
string(REGEX REPLACE "(\\.TH [^\n]*\"tavlik )[^\"]*\"" "\\1${PROJECT_VERSION}\"" man "${man}")
file(WRITE ${pkgdir}/tavlik.1 "${man}")

# Debian wants the man page and the changelog gzipped, without a timestamp,
# and the copyright in its machine-readable form.
find_program(GZIP_PROGRAM gzip)
if(UNIX AND GZIP_PROGRAM)
  configure_file(packaging/changelog.in ${pkgdir}/changelog @ONLY)
  add_custom_command(OUTPUT ${pkgdir}/tavlik.1.gz ${pkgdir}/changelog.gz
    COMMAND sh -c "\"$0\" -9nc tavlik.1 > tavlik.1.gz" ${GZIP_PROGRAM}
    COMMAND sh -c "\"$0\" -9nc changelog > changelog.gz" ${GZIP_PROGRAM}
    WORKING_DIRECTORY ${pkgdir}
    DEPENDS ${pkgdir}/tavlik.1 ${pkgdir}/changelog VERBATIM)
  add_custom_target(packaging_docs ALL DEPENDS ${pkgdir}/tavlik.1.gz ${pkgdir}/changelog.gz)
  install(FILES ${pkgdir}/tavlik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${pkgdir}/changelog.gz packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${pkgdir}/tavlik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME tavlik)
set(CPACK_PACKAGE_VENDOR "The tavlik authors")
set(CPACK_PACKAGE_CONTACT "${TAVLIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hexadecimal dump of one file, fast")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavlik)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tavlik prints the whole content of one file on standard output, sixteen
bytes to a line: the offset of the line in decimal and in hexadecimal, each
byte as two upper-case hexadecimal digits, and a text column in which
printable ASCII stands for itself and every other byte for a full stop.
.
It runs in constant memory and dumps files of any size, pipes, devices and
/proc files; read and write errors are reported, and a file that changes
during the dump never makes it show a byte twice.")

set(CPACK_SOURCE_GENERATOR TGZ)
# No repository, no build folders, nothing that the repository ignores.
# The patterns are written into CPack's own configuration and read again,
# hence the doubled escapes.
set(CPACK_SOURCE_IGNORE_FILES
    "/\\\\.git/" "/\\\\.git$" "/build[^/]*/" "/fuzz-corpus/" "/crash-[^/]*$" "/leak-[^/]*$"
    "/timeout-[^/]*$" "\\\\.swp$" "~$")

include(CPack)
