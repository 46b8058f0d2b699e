# The Debian package: cpack (or cpack -G DEB) in the build directory writes
# relaxogram_<version>_<architecture>.deb of everything that is installed.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relaxogram)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Relaxogram developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quantitative MR parameter maps by dictionary matching")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# A lab that packages it for its machines puts its own name and address here.
set(RELAXOGRAM_PACKAGE_MAINTAINER "Relaxogram developers <relaxogram@localhost>"
  CACHE STRING "Maintainer field of the Debian package: name <e-mail>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RELAXOGRAM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's one-line summary above, and its long description here.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Relaxogram computes T1, T2, rozptyl (the frequency spread in a voxel),
off-resonance and M0 maps from eleven samples per pixel, by matching every
pixel against a dictionary of simulated signal curves. It runs on the
console or in a small window, and comes with tools that import DICOM
(through dcm2niix) and NIfTI scans, simulate dictionaries and numerical
phantoms, export the maps as PNG pictures and NIfTI-1 images, and measure
the accuracy on a phantom.")

# The libraries it links (Qt 5, niftilib, the C++ runtime) come from
# dpkg-shlibdeps. zlib is named too: the .nii.gz images are compressed by it
# through niftilib's libznz, which the programs do not link themselves. The
# picture labels of relaxogram-export need a font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dcm2niix")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openmpi-bin")

include(CPack)
