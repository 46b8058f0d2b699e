# SPDX-License-Identifier: MPL-2.0
# relaxogram_install_program(<target> <summary> [COMPONENT <component>])
# installs a program into bin/ and its manual page into share/man/man1/, both
# in the install component (and so the Debian package) given, by default
# relaxogram's. The page is made at build time by help2man from the program's
# --help text; <summary> is the one line of its NAME section.
# packaging/man/<target>.h2m, when there, adds sections that the help text
# does not carry (files, exit status, environment, see also); it is looked for
# when CMake configures.
include(GNUInstallDirs)

option(RELAXOGRAM_MAN_PAGES "Generate the programs' manual pages with help2man" ON)
if(RELAXOGRAM_MAN_PAGES)
  find_program(HELP2MAN_EXECUTABLE help2man)
  find_program(GZIP_EXECUTABLE gzip)
  if(NOT HELP2MAN_EXECUTABLE OR NOT GZIP_EXECUTABLE)
    message(FATAL_ERROR "The manual pages need help2man and gzip (Debian: apt-get install help2man "
                        "gzip), or configure with -DRELAXOGRAM_MAN_PAGES=OFF.")
  endif()
endif()

# The programs' private shared modules (the main window's widget module) go to
# lib/<multiarch triplet>/relaxogram under the prefix (lib/relaxogram where the
# compiler names no triplet): Debian's place for a package's private modules,
# beside the libraries of its architecture, where the dynamic linker does not
# look and ldconfig has nothing to do. A program finds a module by its path
# relative to the program's own directory, RELAXOGRAM_MODULEDIR_FROM_BINDIR;
# the build tree puts the module at that same place relative to the program,
# so one rule holds in both trees and an installed tree can be moved.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(RELAXOGRAM_INSTALL_MODULEDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/relaxogram)
else()
  set(RELAXOGRAM_INSTALL_MODULEDIR lib/relaxogram)
endif()
file(RELATIVE_PATH RELAXOGRAM_MODULEDIR_FROM_BINDIR /prefix/${CMAKE_INSTALL_BINDIR}
  /prefix/${RELAXOGRAM_INSTALL_MODULEDIR})

set(RELAXOGRAM_MAN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/generateManPage.cmake)

function(relaxogram_install_program target summary)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" COMPONENT "")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_COMPONENT})
  if(NOT RELAXOGRAM_MAN_PAGES)
    return()
  endif()

  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1.gz)
  set(include_file ${PROJECT_SOURCE_DIR}/packaging/man/${target}.h2m)
  set(include_dependency)
  if(EXISTS ${include_file})
    set(include_dependency ${include_file})
  else()
    set(include_file "")
  endif()
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND}
      -DHELP2MAN=${HELP2MAN_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
      -DPROGRAM=$<TARGET_FILE:${target}> -DVERSION=${PROJECT_VERSION}
      -DSUMMARY=${summary} -DINCLUDE=${include_file} -DOUTPUT=${page}
      -P ${RELAXOGRAM_MAN_SCRIPT}
    DEPENDS ${target} ${RELAXOGRAM_MAN_SCRIPT} ${include_dependency}
    COMMENT "Generating the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${arg_COMPONENT})
endfunction()
