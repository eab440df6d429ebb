# SPDX-License-Identifier: MIT
# Run by cpack on the files it has installed, before it packs them: each
# takes SOURCE_DATE_EPOCH as its time, whenever its checkout was made, and
# each folder the mode 0755, which install() asks for but the umask can
# take from it (install() sets a file's mode itself), so that two clones of
# one commit give the same package whoever makes it.
if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
  # A local build's Debian package: lintian's override (package.cmake).
  if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TAVLIK_DEB_OVERRIDES)
    set(dir ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
    file(MAKE_DIRECTORY ${dir})
    file(COPY_FILE ${CPACK_TAVLIK_DEB_OVERRIDES} ${dir}/tavlik)
    file(CHMOD ${dir}/tavlik PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -type d -exec
                          chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec
                            touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
