#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The one way to build the Debian packages: with Debian's build flags and
# all its hardening (bind-now, fortify, ...), for /usr, through CPack.
#   scripts/package.sh build   build them into build-package/packages/ only
#   scripts/package.sh         build them, install them on this machine with
#                              apt-get, check them and remove them again
# The check uses the packages as a user would, with no environment variable
# set: the demo, the manual pages, the completion, the GStreamer element (and
# its licence), the Python module, the version each reports, C clients built
# against the -dev package through pkg-config and through find_package, and
# the README's examples. Checks that no platform library lies in the system's
# library folder, that no binary names the build machine's folders, and runs
# lintian on the packages (neither errors nor warnings). Removes the
# packages again (apt-get purge) whether the checks pass or not, and checks
# that the purge leaves nothing of theirs. Needs root.
# Environment: BUILD_DIR (default build-package), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
mode=${1:-check}
case $mode in build|check) ;; *) echo "usage: scripts/package.sh [build]" >&2; exit 2 ;; esac

scripts/deps.sh
# Beyond the build's: file, which CPack's dependency search needs, and for
# the check the checker, the completion loader and man.
if [ "$mode" = build ]; then
  scripts/deps.sh file
else
  scripts/deps.sh lintian bash-completion file man-db
fi

build=${BUILD_DIR:-build-package}
jobs=${JOBS:-$(nproc)}
step() { printf '\n==== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

step "build for /usr"
# With Debian's flags and all its hardening, as a package build has them
# (CMake reads no CPPFLAGS: they go with the compiler flags).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUZUDOVU_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DVUZUDOVU_TESTS=OFF -DVUZUDOVU_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

step "packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
debs=("$(realpath "$build")"/packages/*.deb)
names=()
for deb in "${debs[@]}"; do
  names+=("$(dpkg-deb -f "$deb" Package)")
  printf '%s\n  Depends: %s\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Depends)"
done
if [ "$mode" = build ]; then
  echo "packages in $(realpath "$build")/packages"
  exit 0
fi

work=$(mktemp -d)
purged=0
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null
  purged=1
}
cleanup() {
  if [ "$purged" -eq 0 ]; then
    step "remove the packages"
    purge || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null

# Everything from here on runs as a user's shell would: a clean environment
# in a scratch folder, nothing of the build tree on any path.
clean() { (cd "$work" && env -i HOME="$work" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"); }

step "one version"
for got in \
  "program $(clean vuzudovu --version | awk '{print $2; exit}')" \
  "module $(clean /usr/bin/python3 -c 'import vuzudovu; print(vuzudovu.__version__)')" \
  "plugin $(clean gst-inspect-1.0 vuzudovu | awk '$1 == "Version" {print $2}')"; do
  [ "${got#* }" = "$version" ] || fail "$got, the project is $version"
done
for name in "${names[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$name")" = "$version" ] || fail "package $name"
done
echo "$version everywhere"

step "demo"
clean vuzudovu synth -o clip.y4m --sigma 2 --size 320x240 --frames 30 >/dev/null
clean vuzudovu estimate clip.y4m --format summary --true-sigma 2

step "manual pages and completion"
clean man -w vuzudovu
clean man -w vuzudovu-estimate
completions=$(pkg-config --variable=completionsdir bash-completion)
clean bash -c '. /usr/share/bash-completion/bash_completion && __load_completion vuzudovu &&
               complete -p vuzudovu'
clean bash "$src/tests/install/check_completion.sh" /usr/bin/vuzudovu "$completions/vuzudovu"

step "GStreamer and Python"
clean gst-inspect-1.0 noiseestimate | grep -E '^ +(Filename|Version|License)'
[ "$(clean gst-inspect-1.0 vuzudovu | awk '$1 == "License" {print $2}')" = BSD ] ||
  fail "gst-inspect-1.0 vuzudovu: $(clean gst-inspect-1.0 vuzudovu | grep License)"
clean gst-launch-1.0 -q videotestsrc num-buffers=20 ! video/x-raw,format=I420 ! \
  noiseestimate ! fakesink
clean /usr/bin/python3 -c 'import vuzudovu, numpy; e = vuzudovu.Estimator(); e.estimate(numpy.zeros((48, 64), numpy.uint8)); print(vuzudovu.__file__)'

step "nothing in the system's library folder under a platform library's name"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for name in "${names[@]}"; do
  ! dpkg -L "$name" | grep -E "^/usr/lib/$multiarch/lib(imgcore|pxops|qmath|diag)\." ||
    fail "$name puts a platform library in /usr/lib/$multiarch"
done
# Nor is the private folder one that the loader searches for everyone.
! ldconfig -p | grep -F "/usr/lib/$multiarch/vuzudovu/" || fail "the loader's cache lists the private folder"
echo "none"

step "hardened binaries, naming none of the build machine's folders"
# grep -c, not -q: it reads its input to the end, so that the command before
# it never dies of a closed pipe, which pipefail would take for a failure.
for name in "${names[@]}"; do
  while IFS= read -r f; do
    [ -f "$f" ] && head -c 4 "$f" | grep -q $'\x7fELF' || continue
    ! strings "$f" | grep -F -e "$src" -e "$(realpath "$build")" ||
      fail "$f names the build machine's folders"
    readelf -d "$f" | grep -cE 'BIND_NOW|FLAGS_1.* NOW' >/dev/null || fail "$f: not linked with -z now"
    readelf -lW "$f" | grep -c GNU_RELRO >/dev/null || fail "$f: not linked with -z relro"
  done < <(dpkg -L "$name")
done
# Fortify: the program calls the checked variants of the C library's functions.
nm -D /usr/bin/vuzudovu | grep -c '__[a-z_]*_chk@' >/dev/null || fail "vuzudovu: not built with _FORTIFY_SOURCE"
echo "bind-now and relro everywhere, fortified; no build folder named"

step "C clients of the -dev package"
clean cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/install/consumer.c" -o pc_consumer \
  $(clean pkg-config --cflags --libs vuzudovu)
clean ./pc_consumer
clean cmake -S "$src/tests/install" -B cmake-consumer -G Ninja >/dev/null
clean cmake --build cmake-consumer >/dev/null
clean ./cmake-consumer/consumer

step "the README's examples"
clean /usr/bin/python3 "$src/tests/install/check_readme.py" --prefix /usr --source "$src" --work "$work/readme"

step "lintian"
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" | tee "$work/lintian.txt"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

step "remove the packages"
for name in "${names[@]}"; do dpkg -L "$name"; done | sort -u >"$work/files.txt"
purge
for name in "${names[@]}"; do
  [ -z "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null)" ] ||
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$name")" = not-installed ] ||
    fail "$name is still $(dpkg-query -W -f='${db:Status-Status}' "$name")"
done
# Every file of theirs gone, and every folder that was theirs alone: what is
# left is a folder that holds other packages' files too.
left=0
while IFS= read -r path; do
  [ "$path" != /. ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path")" ] &&
     [ -n "$(dpkg -S "$path" 2>/dev/null)" ]; then
    continue
  fi
  echo "left after the purge: $path" >&2
  left=1
done <"$work/files.txt"
# Nor anything the packages made as they ran (bytecode, caches).
while IFS= read -r path; do
  echo "left after the purge: $path" >&2
  left=1
done < <(find /usr /etc /var/lib/dpkg/info -name '*vuzudovu*' 2>/dev/null)
[ "$left" -eq 0 ] || fail "the purge left files of the packages"
echo "nothing left"

step "packages ok"
