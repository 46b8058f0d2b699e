# SPDX-License-Identifier: MPL-2.0
# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): removes the .comment
# and .note sections from every ELF file staged for the packages, as Debian's
# dh_strip does. They name the compiler that made each object and nothing
# runs from them; cpack's own strip keeps them.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_RELAXOGRAM_OBJCOPY}" --remove-section=.comment --remove-section=.note "${file}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_RELAXOGRAM_OBJCOPY} could not remove the .comment section of ${file}")
  endif()
endforeach()
