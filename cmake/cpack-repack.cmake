# SPDX-License-Identifier: MIT
# Run by cpack on each package it has made, before its checksum is taken:
# what CPack would let depend on where, when and by whom a package is made
# is made again, so that two builds of one commit give the same bytes.
#  - A Debian package's Installed-Size: CPack adds up every entry's size,
#    a folder's as its file system has it (4096 bytes on ext4, 40 or so on
#    tmpfs).  It is counted as dpkg-gencontrol counts it, each file in KiB,
#    rounded up, and 1 for each folder, and the control member written again.
#  - A ZIP: CPack stores its files in the order the file system lists them,
#    each with the user and group ids of whoever ran cpack and a DOS time in
#    the local time zone.  Info-ZIP's zip packs the same files again, in
#    name order, with no ids, its times in UTC.
#  - A tarball: the order and the owner likewise.  GNU tar packs it again,
#    in name order, owned by root.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP epoch "%s" UTC)
endif()
set(tmp ${CPACK_TEMPORARY_DIRECTORY})

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# TEXT padded with spaces to WIDTH, as an ar header's fields are.
function(field var text width)
  string(REPEAT " " ${width} spaces)
  string(SUBSTRING "${text}${spaces}" 0 ${width} text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The control member again, with the size counted, and the package
# assembled again from its three members (debian-binary, control.tar.gz,
# data.tar.gz), each with the header CPack gives it.
function(deb pkg)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tmp}/*)
  set(size 0)
  foreach(e IN LISTS entries)
    file(RELATIVE_PATH name ${tmp} ${e})
    if(name MATCHES "^(control|md5sums|debian-binary|control\\.tar\\.gz|data\\.tar\\.gz)$")
      continue() # the package's own members, not what it installs
    elseif(IS_DIRECTORY ${e} OR IS_SYMLINK ${e})
      math(EXPR size "${size} + 1")
    else()
      file(SIZE ${e} n)
      math(EXPR size "${size} + (${n} + 1023) / 1024")
    endif()
  endforeach()

  # Whatever CPack put in the control member, in its order and modes, with
  # the new size.
  set(work ${tmp}.repack)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/control)
  run(tar -xpzf ${tmp}/control.tar.gz -C ${work}/control)
  execute_process(COMMAND tar -tzf ${tmp}/control.tar.gz OUTPUT_VARIABLE members
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" members "${members}")
  file(READ ${work}/control/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control
         "${control}")
  file(WRITE ${work}/control/control "${control}")
  run(tar --format=gnu --mtime=@${epoch} --owner=root:0 --group=root:0 -C ${work}/control
      -cf - ${members} COMMAND gzip -9n OUTPUT_FILE ${work}/control.tar.gz)

  file(WRITE ${work}/ar.magic "!<arch>\n")
  file(WRITE ${work}/ar.pad "\n")
  set(parts ${work}/ar.magic)
  foreach(f ${tmp}/debian-binary ${work}/control.tar.gz ${tmp}/data.tar.gz)
    get_filename_component(m ${f} NAME)
    file(SIZE ${f} n)
    field(name ${m} 16)
    field(time ${epoch} 12)
    field(id 0 6)
    field(mode 100644 8)
    field(len ${n} 10)
    file(WRITE ${work}/ar.${m} "${name}${time}${id}${id}${mode}${len}`\n")
    list(APPEND parts ${work}/ar.${m} ${f})
    math(EXPR odd "${n} % 2")
    if(odd)
      list(APPEND parts ${work}/ar.pad)
    endif()
  endforeach()
  run(cat ${parts} OUTPUT_FILE ${pkg})
endfunction()

function(zip pkg)
  find_program(zip zip)
  if(NOT zip)
    message(WARNING "no zip (Debian package zip): ${pkg} is CPack's, whose bytes depend on "
            "the file system, the user and the time zone it was made in")
    return()
  endif()
  file(GLOB_RECURSE names LIST_DIRECTORIES false RELATIVE ${tmp} ${tmp}/*)
  list(SORT names)
  file(REMOVE ${pkg})
  run(${CMAKE_COMMAND} -E env TZ=UTC0 ${zip} -X -D -9 -q ${pkg} ${names} WORKING_DIRECTORY ${tmp})
endfunction()

function(tgz pkg)
  file(GLOB top RELATIVE ${tmp} ${tmp}/*)
  list(SORT top)
  run(tar --format=gnu --sort=name --mtime=@${epoch} --owner=root:0 --group=root:0 -C ${tmp}
      -cf - ${top} COMMAND gzip -9n OUTPUT_FILE ${pkg})
endfunction()

foreach(pkg IN LISTS CPACK_PACKAGE_FILES)
  if(pkg MATCHES "\\.deb$")
    deb(${pkg})
  elseif(pkg MATCHES "\\.zip$")
    zip(${pkg})
  elseif(pkg MATCHES "\\.tar\\.gz$")
    tgz(${pkg})
  endif()
endforeach()
