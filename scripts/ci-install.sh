#!/usr/bin/env bash
# Installs Relaxogram the two ways a lab does, and uses each installation from
# outside the source tree: cmake --install into a scratch prefix, then the
# Debian package built by CPack, installed with apt-get, run once and removed
# again, so that the machine is left as it was.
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
package_installed=no
cleanup() {
  if [ "$package_installed" = yes ]; then
    echo "Removing the relaxogram package again"
    apt_get remove -y -qq relaxogram >/dev/null || echo "FAILED: apt-get remove -y relaxogram" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== Install into a scratch prefix (build)"
# The same configuration as ./test.sh, so that its build reuses this one.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DRELAXOGRAM_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)"
scripts/check-install.sh build

echo "== Debian package"
(cd build && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
deb="$(echo "$scratch"/package/relaxogram_"$version"_*.deb)"
[ -f "$deb" ] || fail "cpack wrote no relaxogram_${version}_*.deb"
echo "built $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/contents.txt"
programs=(relaxogram relaxogram-import relaxogram-simulate relaxogram-export relaxogram-accuracy)
for program in "${programs[@]}"; do
  grep -qx "./usr/bin/$program" "$scratch/contents.txt" || fail "the package holds no /usr/bin/$program"
done
while read -r path; do
  program="${path#./usr/bin/}"
  grep -qx "./usr/share/man/man1/$program.1.gz" "$scratch/contents.txt" \
    || fail "the package holds no manual page of $program"
done < <(grep '^\./usr/bin/.' "$scratch/contents.txt")
for path in ./usr/share/applications/relaxogram.desktop \
    ./usr/share/icons/hicolor/scalable/apps/relaxogram.svg \
    ./usr/share/relaxogram/small/DicomData.txt ./usr/share/doc/relaxogram/README.md \
    ./usr/lib/relaxogram/relaxogram-widgets.so; do
  grep -qx "$path" "$scratch/contents.txt" || fail "the package holds no ${path#.}"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = relaxogram ] || fail "the package is named $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version $(field Version) is not the project's $version"
[ "$(field Section)" = science ] || fail "the package's section is $(field Section)"
for dependency in libqt5core5a libqt5gui5 libqt5widgets5 libniftiio2 zlib1g; do
  field Depends | grep -q "\b$dependency\b" || fail "the package does not depend on $dependency"
done
field Recommends | grep -q dcm2niix || fail "the package does not recommend dcm2niix"
field Suggests | grep -q openmpi-bin || fail "the package does not suggest openmpi-bin"
echo "ok: the package holds the programs, their manual pages and the desktop entry"

echo "== Debian package installed with apt-get"
if dpkg-query -W -f='${Status}' relaxogram 2>/dev/null | grep -q "install ok installed"; then
  echo "note: a relaxogram package is installed on this machine already; not replacing it"
  exit 0
fi
before="$(dpkg-query -W -f='${Package}\n' | sort)"
# Recommended packages stay out, so that removing relaxogram leaves the
# machine as it was; its dependencies are the build's own runtime libraries.
(cd "$scratch/package" && apt_get install -y -qq --no-install-recommends ./relaxogram_*.deb) \
  >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get install ./$(basename "$deb")"; }
package_installed=yes
added="$(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort) | grep -vx relaxogram || true)"
[ -z "$added" ] || echo "note: apt-get also installed: $added"

[ "$(command -v relaxogram)" = /usr/bin/relaxogram ] || fail "relaxogram is not /usr/bin/relaxogram"
scripts/check-install.sh --prefix /usr

apt_get remove -y -qq relaxogram >/dev/null || fail "apt-get remove -y relaxogram"
package_installed=no
[ ! -e /usr/bin/relaxogram ] || fail "/usr/bin/relaxogram is still there after apt-get remove"
if [ -n "$added" ]; then
  # shellcheck disable=SC2086 # one package name a word
  apt_get remove -y -qq $added >/dev/null || fail "apt-get remove of $added"
fi
echo "ok: the package installs, runs from /usr/bin and is removed again"
