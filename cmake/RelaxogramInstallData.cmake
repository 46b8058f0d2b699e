# What an installation holds beside the programs: the example data under
# share/relaxogram, the README and docs under share/doc/relaxogram, and the
# desktop entry with its icon. All destinations are relative to the prefix.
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

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${RELAXOGRAM_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${RELAXOGRAM_DOC_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/relaxogram.desktop
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/relaxogram.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
