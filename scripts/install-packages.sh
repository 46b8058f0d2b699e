#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake make g++ qtbase5-dev qtbase5-dev-tools)
# Map export: NIfTI-1 images through niftilib, zlib for .nii.gz, a font for the picture labels.
packages+=(libnifti2-dev zlib1g-dev fonts-dejavu-core)
# The simulation's Cramer-Rao bounds: Eigen.
packages+=(libeigen3-dev)
# relaxogram-refine's least squares: Ceres Solver.
packages+=(libceres-dev)

# Manual pages from the programs' --help, the Debian packages (dpkg-shlibdeps
# finds their dependencies, lintian checks them), and the checks of the
# installed tree.
packages+=(help2man gzip dpkg-dev lintian man-db desktop-file-utils)

# The main window on a real display (scripts/ci-window.sh, ci-viewer.sh): X server, a window
# manager, key events, screenshots.
packages+=(xvfb openbox xdotool imagemagick x11-utils python3)

# Scans into data directories: dcm2niix converts DICOM; the tests use
# pydicom's MR test images and dcmtk's tools to write DICOM series.
packages+=(dcm2niix python3-pydicom dcmtk)
# The BIDS export: nibabel reads it back in the tests; npm installs the BIDS
# validator (scripts/install-bids-validator.sh), unless node and npm come
# from elsewhere already.
packages+=(python3-nibabel)
command -v npm >/dev/null || packages+=(nodejs npm)

# relaxogram-mpi: Open MPI's library, headers and launcher (mpirun).
packages+=(libopenmpi-dev openmpi-bin)

# The fuzz target of scripts/ci-extra.sh: clang with libFuzzer and its sanitizers.
packages+=(clang-14 libclang-rt-14-dev)

# The benchmark's second run under a decimal-comma locale (bench_small_de_DE):
# the locale definitions, from which de_DE.UTF-8 is generated below.
packages+=(locales)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# de_DE.UTF-8, generated once.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the locale de_DE.UTF-8"
  [ ! -f /etc/locale.gen ] || $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
