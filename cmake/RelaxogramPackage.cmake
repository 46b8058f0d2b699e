# SPDX-License-Identifier: MPL-2.0
# The Debian packages: cpack (or cpack -G DEB) in the build directory writes
# one package per install component,
#   relaxogram_<version>_<architecture>.deb         everything but these two; no MPI, no Ceres
#   relaxogram-mpi_<version>_<architecture>.deb     relaxogram-mpi and its manual page
#   relaxogram-refine_<version>_<architecture>.deb  relaxogram-refine and its manual page
# (the second only when MPI was found, the third only with Ceres Solver).
# All are native packages: the
# version has no Debian revision, and the changelog is this project's own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relaxogram)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Relaxogram developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# and, as Debian's dh_strip does, without the compiler's .comment sections.
set(CPACK_RELAXOGRAM_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/removeCommentSections.cmake)

# The maintainer: whoever builds the packages for their machines puts their
# own name and address here. The default's address is in a domain reserved
# for examples: a valid form that reaches nobody. (RELAXOGRAM_PACKAGE_MAINTAINER
# was the option's earlier name; a cache that still holds a value of its own
# keeps it, while its old default, an address at localhost, gives way.)
set(relaxogram_default_maintainer "Relaxogram developers <relaxogram@example.org>")
if(DEFINED RELAXOGRAM_PACKAGE_MAINTAINER AND NOT RELAXOGRAM_PACKAGE_MAINTAINER MATCHES "@localhost>$")
  set(relaxogram_default_maintainer ${RELAXOGRAM_PACKAGE_MAINTAINER})
endif()
if(RELAXOGRAM_MAINTAINER MATCHES "^Relaxogram developers <relaxogram@localhost>$")
  unset(RELAXOGRAM_MAINTAINER CACHE)
endif()
set(RELAXOGRAM_MAINTAINER "${relaxogram_default_maintainer}"
  CACHE STRING "Maintainer field of the Debian packages: Name <e-mail>")
# A name, then an address whose host has a dot: Debian's tools take anything
# else (a bare address, user@localhost) for a broken contact.
if(NOT RELAXOGRAM_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "RELAXOGRAM_MAINTAINER is \"${RELAXOGRAM_MAINTAINER}\"; it needs the form "
                      "\"Name <user@host.domain>\", e.g. -DRELAXOGRAM_MAINTAINER=\"Jana Novak <novak@mr.example.org>\".")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RELAXOGRAM_MAINTAINER})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL relaxogram)
if(TARGET relaxogram-mpi)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
if(TARGET relaxogram-refine)
  list(APPEND CPACK_COMPONENTS_ALL refine)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's libraries come from dpkg-shlibdeps on its own files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# relaxogram. Its long description's first line is the package's summary.
set(CPACK_DEBIAN_RELAXOGRAM_PACKAGE_NAME relaxogram)
set(CPACK_DEBIAN_RELAXOGRAM_DESCRIPTION
  "quantitative MR parameter maps by dictionary matching
Relaxogram computes T1, T2, rozptyl (the frequency spread in a voxel),
off-resonance and M0 maps from eleven samples per pixel, by matching every
pixel against a dictionary of simulated signal curves. It runs on the
console or in a small window, and comes with tools that import DICOM
(through dcm2niix) and NIfTI scans, simulate dictionaries and numerical
phantoms, export the maps as PNG pictures and NIfTI-1 images, and measure
the accuracy on a phantom.")
# The libraries it links (Qt 5, niftilib, the C++ runtime) come from
# dpkg-shlibdeps. zlib is named too: the .nii.gz images are compressed by it
# through niftilib's libznz. The picture labels of relaxogram-export need a
# font.
set(CPACK_DEBIAN_RELAXOGRAM_PACKAGE_DEPENDS "zlib1g, fonts-dejavu-core")
set(CPACK_DEBIAN_RELAXOGRAM_PACKAGE_RECOMMENDS "dcm2niix")
set(relaxogram_suggests)
if(TARGET relaxogram-mpi)
  list(APPEND relaxogram_suggests relaxogram-mpi)
endif()
if(TARGET relaxogram-refine)
  list(APPEND relaxogram_suggests relaxogram-refine)
endif()
if(relaxogram_suggests)
  list(JOIN relaxogram_suggests ", " CPACK_DEBIAN_RELAXOGRAM_PACKAGE_SUGGESTS)
endif()

# relaxogram-mpi: the program, its manual page and its own copyright and
# changelog; the maps come from relaxogram's engine, the launcher (mpirun,
# and orted behind a run without one) from Open MPI's openmpi-bin. The MPI
# library itself comes from dpkg-shlibdeps.
set(CPACK_DEBIAN_MPI_PACKAGE_NAME relaxogram-mpi)
set(CPACK_DEBIAN_MPI_DESCRIPTION
  "quantitative MR parameter maps by dictionary matching, on MPI ranks
relaxogram-mpi is the console run of relaxogram for dictionaries larger
than one machine's memory and images too large for one machine's time.
Started by mpirun or srun, its ranks share the dictionary (or the pixels),
and rank 0 writes the same maps, byte for byte, as relaxogram --directory
writes on one machine. It is built with Open MPI.")
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "relaxogram (= ${PROJECT_VERSION}), openmpi-bin")

# relaxogram-refine: the program, its manual page and its own copyright and
# changelog, in a package of its own so that relaxogram does not pull Ceres
# Solver (and its libraries) onto every machine. Ceres' library comes from
# dpkg-shlibdeps.
set(CPACK_DEBIAN_REFINE_PACKAGE_NAME relaxogram-refine)
set(CPACK_DEBIAN_REFINE_DESCRIPTION
  "quantitative MR parameter maps refined beyond the dictionary's grid
relaxogram-refine takes the maps of a relaxogram run and refines every
pixel's matched entry by nonlinear least squares (Ceres Solver) on the
model of the sequence the dictionary was simulated from, within the
dictionary's range of each parameter, to errors near the Cramer-Rao bound.
It writes the refined maps beside the run's, with each pixel's fit status.")
set(CPACK_DEBIAN_REFINE_PACKAGE_DEPENDS "relaxogram (= ${PROJECT_VERSION})")

# What Debian asks of every package beyond its programs: the copyright and
# the changelog in its own documentation directory (relaxogram's are
# installed with its documentation), and lintian's overrides, each with its
# reason. These go into the packages alone, not into cmake --install.
if(TARGET relaxogram-mpi)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${RELAXOGRAM_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/relaxogram-mpi COMPONENT mpi EXCLUDE_FROM_ALL)
endif()
if(TARGET relaxogram-refine)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${RELAXOGRAM_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/relaxogram-refine COMPONENT refine EXCLUDE_FROM_ALL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/relaxogram
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT relaxogram EXCLUDE_FROM_ALL)

include(CPack)
