#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the library and its tests with ThreadSanitizer and runs the tests
# that use threads: the estimator stress test and the platform libraries'.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=thread -g -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVUZUDOVU_TOOLS=OFF -DVUZUDOVU_GST=OFF -DVUZUDOVU_PYTHON=OFF -DVUZUDOVU_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" -j "$jobs" --target noise_threads_test imgcore_test diag_test
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir "$build" --output-on-failure \
  -R '^(noise_threads_test|imgcore_test|diag_test)$'
