# SPDX-License-Identifier: MIT
# Every time in a package or release asset is SOURCE_DATE_EPOCH: as set, or
# else the time of the source's last commit.  A source tarball (git archive)
# has it written into cmake/commit-time; a clone asks git.  Read by the
# configure step (quietly: epoch_quiet), by cpack as it runs, and by the
# release script, which warn where neither tells.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(failed 0)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/commit-time" epoch)
  string(STRIP "${epoch}" epoch)
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}/.." log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
  endif()
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  elseif(NOT epoch_quiet)
    message(WARNING "no SOURCE_DATE_EPOCH, and neither cmake/commit-time nor git tells the "
            "last commit's time: packages carry the time they are made, and differ from build "
            "to build")
  endif()
endif()
