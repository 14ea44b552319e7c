#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB), installs them on this machine
# with apt-get and uses them as a user would, with no environment variable
# set: the demo, the manual pages, the completion, the GStreamer element, the
# Python module, the version each reports, and C clients built against the
# -dev package through pkg-config and through find_package. Checks that no
# platform library lies in the system's library folder and runs lintian on
# the packages (no errors; warnings are listed). Removes the packages again
# (apt-get purge) whether the checks pass or not. Needs root.
#   scripts/package.sh
# Environment: BUILD_DIR (default build-package), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

scripts/deps.sh
# Beyond the build's: the checker, the completion loader, and file, which
# CPack's dependency search needs.
scripts/deps.sh lintian bash-completion file man-db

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

work=$(mktemp -d)
cleanup() {
  step "remove the packages"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null || true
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
clean gst-inspect-1.0 noiseestimate | grep -E '^ +(Filename|Version)'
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

step "C clients of the -dev package"
clean cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/install/consumer.c" -o pc_consumer \
  $(clean pkg-config --cflags --libs vuzudovu)
clean ./pc_consumer
clean cmake -S "$src/tests/install" -B cmake-consumer -G Ninja >/dev/null
clean cmake --build cmake-consumer >/dev/null
clean ./cmake-consumer/consumer

step "lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" | tee "$work/lintian.txt"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

step "packages ok"
