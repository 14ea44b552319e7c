#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a scratch prefix and uses the installed Python
# package from there, with nothing of the build tree on the path.
#   check_install.sh BUILD_DIR PYTHON PACKAGE_DIR   (PACKAGE_DIR relative to the prefix)
set -euo pipefail
build=$1
python=$2
pydir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
case $pydir in /*) site=$pydir ;; *) site=$prefix/$pydir ;; esac
for f in __init__.py _vuzudovu.pyi py.typed; do
  [ -f "$site/vuzudovu/$f" ] || { echo "not installed: $site/vuzudovu/$f"; exit 1; }
done

cd "$work"
env -u LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" "$version" <<'PY'
import sys
import numpy as np
import vuzudovu

prefix = sys.argv[1]
assert vuzudovu.__version__ == sys.argv[2], (vuzudovu.__version__, sys.argv[2])
assert vuzudovu.__file__.startswith(prefix), vuzudovu.__file__
assert vuzudovu._vuzudovu.__file__.startswith(prefix), vuzudovu._vuzudovu.__file__
# The libraries the module loaded are the installed ones (found through its
# run path, relative to the package).
with open("/proc/self/maps") as f:
    loaded = {line.split()[-1] for line in f if ".so" in line}
for lib in ("vuzudovu.so.0", "libimgcore.so.0", "libdiag.so.0"):
    paths = [p for p in loaded if p.rsplit("/", 1)[-1].startswith(lib)]
    assert paths and all(p.startswith(prefix) for p in paths), (lib, paths)

rng = np.random.default_rng(3)
clean = 128 + 50 * np.sin(np.arange(160 * 120).reshape(120, 160) / 7.0)
est = vuzudovu.Estimator()
for _ in range(10):
    est.estimate(np.clip(np.rint(clean + rng.normal(0, 3.0, clean.shape)), 0, 255).astype(np.uint8))
assert 2.5 < est.sigma < 3.5, est.sigma
print("python install ok, sigma %.3f" % est.sigma)
PY
