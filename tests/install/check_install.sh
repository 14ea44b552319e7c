#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a scratch prefix and checks the installed tree: the
# platform libraries only in their private folder; every installed binary
# finding the project's libraries inside the prefix through a run path
# relative to itself; the library exporting exactly the seven noise_ entry
# points; C99 clients built once through pkg-config and once through
# find_package and run with only the public library on the library path; the
# program's manual pages and completion; the plugin loading from
# <libdir>/gstreamer-1.0; the program and the plugin reporting the project's
# version, the plugin its licence; no installed binary naming the build's
# folders outside its debug information; the README's examples
# (check_readme.py).
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH GST_PLUGIN_PATH
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'vuzudovu.so.0' | head -n 1)")
[ "$libdir" != . ] || fail "vuzudovu.so.0 not installed"
private=$libdir/vuzudovu
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

for lib in libimgcore libpxops libqmath libdiag; do
  [ -f "$private/$lib.so.0" ] || fail "$lib.so.0 not in $private"
  [ -z "$(find "$prefix" -name "$lib.so*" -not -path "$private/*")" ] ||
    fail "$lib outside $private: $(find "$prefix" -name "$lib.so*" -not -path "$private/*")"
done

soname=$(objdump -p "$libdir/vuzudovu.so.0" | awk '/SONAME/ {print $2}')
[ "$soname" = vuzudovu.so.0 ] || fail "SONAME is '$soname'"
exports=$(nm -D --defined-only "$libdir/vuzudovu.so.0" | awk '$2 ~ /[TW]/ {print $3}' | sort | tr '\n' ' ')
expected="noise_compute_log_thresholds noise_create noise_delete noise_estimate noise_get_level noise_hist_peak noise_hist_smooth "
[ "$exports" = "$expected" ] || fail "exports: $exports"

# Every installed ELF file: a RUNPATH (never the old RPATH) of $ORIGIN-relative
# folders only, and each of the project's libraries it loads found in the prefix.
ours='vuzudovu\.so|libimgcore|libpxops|libqmath|libdiag'
elves=0
while IFS= read -r f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  elves=$((elves + 1))
  dynamic=$(readelf -d "$f")
  ! grep -q '(RPATH)' <<<"$dynamic" || fail "$f has an RPATH"
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  for p in ${runpath//:/ }; do
    case $p in '$ORIGIN'|'$ORIGIN/'*) ;; *) fail "$f: run path $p is not relative to \$ORIGIN" ;; esac
  done
  while read -r name _ path _; do
    case $path in "$prefix"/*) ;; *) fail "$f loads $name from '$path'" ;; esac
  done < <(ldd "$f" | grep -E "^\s+($ours)")
done < <(find "$prefix" -type f)
[ "$elves" -ge 5 ] || fail "only $elves ELF files installed"

# The build's folders are for the debugger alone: the code and its data
# (the __FILE__ of GStreamer's messages and of the log records) name none.
while IFS= read -r f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  objcopy --strip-debug "$f" "$work/stripped"
  ! strings "$work/stripped" | grep -F -e "$src" -e "$build" ||
    fail "$f names the build's folders outside its debug information"
done < <(find "$prefix" -type f)

# The clients find vuzudovu.so.0 through the library path, as under any
# prefix outside the system's folders, and the platform libraries through
# the run path that pkg-config and the CMake package give them.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/install/consumer.c" -o "$work/pc_consumer" \
  $(pkg-config --cflags --libs vuzudovu)
LD_LIBRARY_PATH=$libdir "$work/pc_consumer"

cmake -S "$src/tests/install" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer"

if [ -x "$prefix/bin/vuzudovu" ]; then
  program_version=$("$prefix/bin/vuzudovu" --version | awk '{print $2; exit}')
  [ "$program_version" = "$version" ] || fail "vuzudovu --version says $program_version, the project is $version"
  for page in vuzudovu vuzudovu-estimate; do
    zcat "$prefix/share/man/man1/$page.1.gz" | grep -c '^\.SH NAME' >/dev/null || fail "no manual page $page(1)"
  done
  [ -f "$prefix/share/bash-completion/completions/vuzudovu" ] || fail "no bash completion"
fi

plugin=$(find "$prefix" -name 'libgstvuzudovu.so')
if [ -n "$plugin" ] && command -v gst-inspect-1.0 >/dev/null; then
  [ "$(dirname "$plugin")" = "$libdir/gstreamer-1.0" ] || fail "plugin in $(dirname "$plugin")"
  details=$(GST_REGISTRY=$work/registry.bin GST_PLUGIN_PATH=$libdir/gstreamer-1.0 \
    gst-inspect-1.0 noiseestimate) || fail "gst-inspect-1.0 noiseestimate"
  grep -q "Filename *$plugin" <<<"$details" || fail "noiseestimate not loaded from $plugin"
  grep -q "Version *$version\$" <<<"$details" || fail "plugin version: $(grep Version <<<"$details")"
  grep -q "License *BSD\$" <<<"$details" || fail "plugin licence: $(grep License <<<"$details")"
fi

/usr/bin/python3 "$src/tests/install/check_readme.py" --prefix "$prefix" --source "$src" --work "$work/readme"
echo "install ok"
