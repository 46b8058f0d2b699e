#!/usr/bin/env bash
# SPDX-License-Identifier: MPL-2.0
# Installs Relaxogram the two ways a lab does, and uses each installation from
# outside the source tree: cmake --install into a scratch prefix, then the three
# Debian packages built by CPack (relaxogram, and relaxogram-mpi and
# relaxogram-refine beside it),
# checked by lintian, installed with apt-get one after the other, run, and
# removed again without a trace, so that the machine is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# apt-get waits for a package manager that runs elsewhere rather than failing.
apt_get() { $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }
scratch="$(mktemp -d)"
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    echo "Removing the packages again: ${installed[*]}"
    apt_get purge -y -qq "${installed[@]}" >/dev/null || echo "FAILED: apt-get purge -y ${installed[*]}" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== Install into a scratch prefix (build)"
# The same configuration as ./test.sh, so that its build reuses this one.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DRELAXOGRAM_WERROR=ON -DRELAXOGRAM_REQUIRE_MPI=ON >/dev/null
cmake --build build --parallel "$(nproc)"
scripts/check-install.sh build

echo "== Debian packages"
(cd build && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
maintainer="$(sed -n 's/^RELAXOGRAM_MAINTAINER:STRING=//p' build/CMakeCache.txt)"
deb="$(echo "$scratch"/package/relaxogram_"$version"_*.deb)"
mpi_deb="$(echo "$scratch"/package/relaxogram-mpi_"$version"_*.deb)"
refine_deb="$(echo "$scratch"/package/relaxogram-refine_"$version"_*.deb)"
[ -f "$deb" ] || fail "cpack wrote no relaxogram_${version}_*.deb"
[ -f "$mpi_deb" ] || fail "cpack wrote no relaxogram-mpi_${version}_*.deb"
[ -f "$refine_deb" ] || fail "cpack wrote no relaxogram-refine_${version}_*.deb"
echo "built $(basename "$deb"), $(basename "$mpi_deb") and $(basename "$refine_deb")"

# What each package holds: relaxogram everything but the MPI run and the
# refinement, which are relaxogram-mpi's and relaxogram-refine's alone; no
# file is in two.
dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -v '/$' | sort >"$scratch/contents.txt"
dpkg-deb -c "$mpi_deb" | awk '{ print $NF }' | grep -v '/$' | sort >"$scratch/mpi-contents.txt"
dpkg-deb -c "$refine_deb" | awk '{ print $NF }' | grep -v '/$' | sort >"$scratch/refine-contents.txt"
for program in relaxogram relaxogram-import relaxogram-simulate relaxogram-export relaxogram-accuracy; do
  grep -qx "./usr/bin/$program" "$scratch/contents.txt" || fail "relaxogram holds no /usr/bin/$program"
done
while read -r path; do
  program="${path#./usr/bin/}"
  grep -qx "./usr/share/man/man1/$program.1.gz" "$scratch/contents.txt" \
    || fail "relaxogram holds no manual page of $program"
done < <(grep '^\./usr/bin/.' "$scratch/contents.txt")
for path in ./usr/share/applications/relaxogram.desktop \
    ./usr/share/icons/hicolor/scalable/apps/relaxogram.svg \
    ./usr/share/relaxogram/small/DicomData.txt ./usr/share/relaxogram/small/Database.txt \
    ./usr/share/doc/relaxogram/README.md ./usr/share/doc/relaxogram/NOTICE \
    ./usr/share/doc/relaxogram/copyright ./usr/share/doc/relaxogram/changelog.gz; do
  grep -qx "$path" "$scratch/contents.txt" || fail "relaxogram holds no ${path#.}"
done
grep -qx '\./usr/lib/[^/]*/relaxogram/relaxogram-widgets\.so\|\./usr/lib/relaxogram/relaxogram-widgets\.so' \
  "$scratch/contents.txt" || fail "relaxogram holds no relaxogram-widgets.so"
printf '%s\n' ./usr/bin/relaxogram-mpi ./usr/share/doc/relaxogram-mpi/changelog.gz \
  ./usr/share/doc/relaxogram-mpi/copyright ./usr/share/man/man1/relaxogram-mpi.1.gz \
  | diff - "$scratch/mpi-contents.txt" >&2 || fail "relaxogram-mpi holds other files than these"
! grep -q 'relaxogram-mpi' "$scratch/contents.txt" \
  || fail "relaxogram holds $(grep relaxogram-mpi "$scratch/contents.txt" | head -1)"
printf '%s\n' ./usr/bin/relaxogram-refine ./usr/share/doc/relaxogram-refine/changelog.gz \
  ./usr/share/doc/relaxogram-refine/copyright ./usr/share/man/man1/relaxogram-refine.1.gz \
  | diff - "$scratch/refine-contents.txt" >&2 || fail "relaxogram-refine holds other files than these"
! grep -q 'relaxogram-refine' "$scratch/contents.txt" \
  || fail "relaxogram holds $(grep relaxogram-refine "$scratch/contents.txt" | head -1)"
# The Debian licence text is referred to, not copied.
! grep -q 'LICENSE' "$scratch/contents.txt" || fail "relaxogram holds a LICENSE beside its copyright file"

field() { dpkg-deb -f "$1" "$2"; }
for package in "$deb" "$mpi_deb" "$refine_deb"; do
  name="$(basename "$package")"
  [ "$(field "$package" Version)" = "$version" ] \
    || fail "$name: version $(field "$package" Version) is not the project's $version"
  [ "$(field "$package" Section)" = science ] || fail "$name: section $(field "$package" Section)"
  [ "$(field "$package" Maintainer)" = "$maintainer" ] \
    || fail "$name: maintainer $(field "$package" Maintainer), not the configured $maintainer"
  # No maintainer scripts: there is no public library for ldconfig to know.
  scripts="$(dpkg-deb --ctrl-tarfile "$package" | tar -t | grep -v -x -e './' -e './control' -e './md5sums' || true)"
  [ -z "$scripts" ] || fail "$name has maintainer scripts: $scripts"
done
[ "$(field "$deb" Package)" = relaxogram ] || fail "the package is named $(field "$deb" Package)"
[ "$(field "$mpi_deb" Package)" = relaxogram-mpi ] || fail "the MPI package is named $(field "$mpi_deb" Package)"
[ "$(field "$refine_deb" Package)" = relaxogram-refine ] \
  || fail "the refinement's package is named $(field "$refine_deb" Package)"
for dependency in libqt5core5a libqt5gui5 libqt5widgets5 libnifti2-2 zlib1g fonts-dejavu-core; do
  field "$deb" Depends | grep -q "\b$dependency\b" || fail "relaxogram does not depend on $dependency"
done
field "$deb" Recommends | grep -q dcm2niix || fail "relaxogram does not recommend dcm2niix"
field "$deb" Suggests | grep -q relaxogram-mpi || fail "relaxogram does not suggest relaxogram-mpi"
field "$deb" Suggests | grep -q relaxogram-refine || fail "relaxogram does not suggest relaxogram-refine"
field "$refine_deb" Depends | grep -q "relaxogram (= $version)" \
  || fail "relaxogram-refine does not depend on relaxogram (= $version)"
# Ceres Solver is linked in whole; its own libraries come with the refinement alone.
field "$refine_deb" Depends | grep -q "\blibgoogle-glog" || fail "relaxogram-refine does not depend on glog"
! field "$deb" Depends | grep -q -i -E 'glog|cholmod|ceres' || fail "relaxogram depends on Ceres' libraries"
field "$mpi_deb" Depends | grep -q "relaxogram (= $version)" \
  || fail "relaxogram-mpi does not depend on relaxogram (= $version)"
for dependency in libopenmpi3 openmpi-bin; do
  field "$mpi_deb" Depends | grep -q "\b$dependency\b" || fail "relaxogram-mpi does not depend on $dependency"
done

# Installing relaxogram pulls no MPI library: neither what it depends on nor
# what it recommends (apt-get installs both) leads to one, however deep. MPI
# is installed on this machine for the build, so apt-get itself cannot show it.
mpi_names='openmpi|mpich|^libmpi|^mpi-'
pulled="$(field "$deb" Pre-Depends; field "$deb" Depends; field "$deb" Recommends)"
! echo "$pulled" | grep -q -i -E "$mpi_names" || fail "relaxogram depends on MPI: $pulled"
mapfile -t direct < <(echo "$pulled" | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep . | sort -u)
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances "${direct[@]}" 2>/dev/null | grep -v '^ ' | sort -u >"$scratch/closure.txt"
[ -s "$scratch/closure.txt" ] || fail "apt-cache knows none of relaxogram's dependencies"
if grep -i -E "$mpi_names" "$scratch/closure.txt" >"$scratch/closure-mpi.txt"; then
  fail "relaxogram's dependencies pull in MPI: $(tr '\n' ' ' <"$scratch/closure-mpi.txt")"
fi
echo "ok: the packages hold their files and no more; relaxogram pulls no MPI (of $(wc -l <"$scratch/closure.txt") packages it may pull)"

echo "== lintian"
# No error and no warning; of the informational tags, no hardening one.
# Overrides ship in packaging/lintian, each with its reason.
lintian --display-info --fail-on error,warning "$deb" "$mpi_deb" "$refine_deb" >"$scratch/lintian.txt" 2>&1 \
  || { cat "$scratch/lintian.txt" >&2; fail "lintian found errors or warnings"; }
grep -v 'running with root privileges' "$scratch/lintian.txt" || true
! grep -q '^I: [^ ]*: hardening-' "$scratch/lintian.txt" || fail "lintian: a binary is not hardened"
# An override that matches nothing any more is stale: its reason no longer holds.
! grep -q '^I: [^ ]*: unused-override ' "$scratch/lintian.txt" || fail "lintian: an override is no longer needed"
echo "ok: lintian finds no error, warning or hardening gap in any of the packages"

echo "== Debian packages installed with apt-get, then removed"
for package in relaxogram relaxogram-mpi relaxogram-refine; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "note: a $package package is installed on this machine already; not replacing it"
    exit 0
  fi
done
packages_now() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort; }
before="$(packages_now)"
# apt_install DEB: installs one package file, recommended packages left out so
# that removing it leaves the machine as it was.
apt_install() {
  (cd "$scratch/package" && apt_get install -y -qq --no-install-recommends "./$(basename "$1")") \
    >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get install ./$(basename "$1")"; }
}

apt_install "$deb"
installed+=(relaxogram)
[ "$(command -v relaxogram)" = /usr/bin/relaxogram ] || fail "relaxogram is not /usr/bin/relaxogram"
[ ! -e /usr/bin/relaxogram-mpi ] || fail "/usr/bin/relaxogram-mpi came with relaxogram"
[ ! -e /usr/bin/relaxogram-refine ] || fail "/usr/bin/relaxogram-refine came with relaxogram"
scripts/check-install.sh --prefix /usr

apt_install "$mpi_deb"
installed=(relaxogram-mpi "${installed[@]}")
[ "$(command -v relaxogram-mpi)" = /usr/bin/relaxogram-mpi ] || fail "relaxogram-mpi is not /usr/bin/relaxogram-mpi"
scripts/check-install.sh --prefix /usr

apt_install "$refine_deb"
installed=(relaxogram-refine "${installed[@]}")
[ "$(command -v relaxogram-refine)" = /usr/bin/relaxogram-refine ] \
  || fail "relaxogram-refine is not /usr/bin/relaxogram-refine"
scripts/check-install.sh --prefix /usr
added="$(comm -13 <(echo "$before") <(packages_now) | grep -v -x -e relaxogram -e relaxogram-mpi -e relaxogram-refine \
  || true)"
[ -z "$added" ] || echo "note: apt-get also installed: $added"
dpkg-query -L relaxogram relaxogram-mpi relaxogram-refine | sort -u >"$scratch/installed-paths.txt"

# relaxogram-mpi and relaxogram-refine go alone; relaxogram stays whole.
apt_get purge -y -qq relaxogram-mpi relaxogram-refine >/dev/null \
  || fail "apt-get purge -y relaxogram-mpi relaxogram-refine"
installed=(relaxogram)
[ ! -e /usr/bin/relaxogram-mpi ] || fail "/usr/bin/relaxogram-mpi is still there after its package went"
[ ! -e /usr/bin/relaxogram-refine ] || fail "/usr/bin/relaxogram-refine is still there after its package went"
QT_QPA_PLATFORM=offscreen relaxogram --help >/dev/null 2>&1 \
  || fail "relaxogram --help failed once relaxogram-mpi and relaxogram-refine went"
apt_get purge -y -qq relaxogram >/dev/null || fail "apt-get purge -y relaxogram"
installed=()
for package in relaxogram relaxogram-mpi relaxogram-refine; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [ -z "$status" ] || [ "${status##* }" = not-installed ] || fail "dpkg still knows $package: $status"
done
# Nothing of either package is left: every path they installed is gone, or
# is a directory that other packages own too (/usr/bin, /usr/share/man/man1).
while read -r path; do
  [ "$path" != /. ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
    continue
  fi
  fail "$path is left after the packages were removed"
done <"$scratch/installed-paths.txt"
if [ -n "$added" ]; then
  # shellcheck disable=SC2086 # one package name a word
  apt_get remove -y -qq $added >/dev/null || fail "apt-get remove of $added"
  left="$(comm -12 <(echo "$added") <(packages_now))"
  [ -z "$left" ] || fail "still installed after their removal: $left"
fi
echo "ok: the packages install, run from /usr/bin and are removed again without a trace"
