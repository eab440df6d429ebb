# SPDX-License-Identifier: MIT
# Run by cpack on the files it has installed, before it packs them: each
# takes SOURCE_DATE_EPOCH as its time, whenever its checkout was made, so
# that two clones of one commit give the same package.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_TEMPORARY_INSTALL_DIRECTORY)
  execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec
                          touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
