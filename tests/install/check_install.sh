#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds C99 clients against it,
# once through pkg-config and once through find_package; checks that the
# library exports exactly the seven noise_ entry points.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'vuzudovu.so.0' | head -n 1)")
[ -n "$libdir" ] || { echo "vuzudovu.so.0 not installed"; exit 1; }

soname=$(objdump -p "$libdir/vuzudovu.so.0" | awk '/SONAME/ {print $2}')
[ "$soname" = vuzudovu.so.0 ] || { echo "SONAME is '$soname'"; exit 1; }
exports=$(nm -D --defined-only "$libdir/vuzudovu.so.0" | awk '$2 ~ /[TW]/ {print $3}' | sort | tr '\n' ' ')
expected="noise_compute_log_thresholds noise_create noise_delete noise_estimate noise_get_level noise_hist_peak noise_hist_smooth "
[ "$exports" = "$expected" ] || { echo "exports: $exports"; exit 1; }

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/install/consumer.c" -o "$work/pc_consumer" \
  $(pkg-config --cflags --libs vuzudovu)
LD_LIBRARY_PATH=$libdir "$work/pc_consumer"

cmake -S "$src/tests/install" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer"
echo "install ok"
