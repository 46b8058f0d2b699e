# SPDX-License-Identifier: MPL-2.0
# What an installation holds beside the programs: the example data under
# share/relaxogram, the README, docs, licence notes and changelog under
# share/doc/relaxogram, and the desktop entry with its icon. All destinations
# are relative to the prefix.
include(GNUInstallDirs)
set(RELAXOGRAM_DATA_DIR ${CMAKE_INSTALL_DATAROOTDIR}/relaxogram)
set(RELAXOGRAM_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/relaxogram)

# The example data directories, without the maps, pictures, lock and journal
# of runs in the source tree. The sequences are optional: the tree may not
# hold them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/small ${PROJECT_SOURCE_DIR}/examples/sequences
  DESTINATION ${RELAXOGRAM_DATA_DIR}
  OPTIONAL
  PATTERN T1map.txt EXCLUDE
  PATTERN T2map.txt EXCLUDE
  PATTERN rozptyl.txt EXCLUDE
  PATTERN OffresonanceMapa.txt EXCLUDE
  PATTERN M0mapa.txt EXCLUDE
  PATTERN export EXCLUDE
  PATTERN .relaxogram-lock EXCLUDE
  PATTERN .relaxogram-journal EXCLUDE)

# The changelog, gzipped as Debian keeps it (-9, no name or time stamp, so
# that every build makes the same bytes). Its latest entry is this version:
# a release without its entry does not configure.
set(RELAXOGRAM_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(RELAXOGRAM_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RELAXOGRAM_CHANGELOG})
file(STRINGS ${RELAXOGRAM_CHANGELOG} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^relaxogram \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry \"relaxogram (VERSION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The latest entry of packaging/changelog is version ${CMAKE_MATCH_1}, the project's "
                      "version is ${PROJECT_VERSION}: add the entry of ${PROJECT_VERSION}.")
endif()
find_program(RELAXOGRAM_GZIP gzip)
if(NOT RELAXOGRAM_GZIP)
  message(FATAL_ERROR "The changelog needs gzip (Debian: apt-get install gzip)")
endif()
execute_process(COMMAND ${RELAXOGRAM_GZIP} -9 -n -c ${RELAXOGRAM_CHANGELOG}
  OUTPUT_FILE ${RELAXOGRAM_CHANGELOG_GZ} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress packaging/changelog (status ${status})")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NOTICE
  ${PROJECT_SOURCE_DIR}/packaging/copyright ${RELAXOGRAM_CHANGELOG_GZ}
  DESTINATION ${RELAXOGRAM_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${RELAXOGRAM_DOC_DIR})
# The licence's full text, for an installation on a system that does not
# keep it. The Debian packages leave it out: their copyright file points to
# Debian's own copy, /usr/share/common-licenses/MPL-2.0. (This component is
# not packaged; cmake --install installs every component.)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${RELAXOGRAM_DOC_DIR} COMPONENT licence-text)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/relaxogram.desktop
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/relaxogram.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
