#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Reliability checks: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the estimator's tests under valgrind memcheck,
# the suite built for i386 and for 32-bit ARM (run under qemu-arm), each
# fuzzer for a short fixed time, and the build with CMake's default generator
# (Unix Makefiles; every other build here uses Ninja).
#
#   scripts/ci-reliability.sh              every step, in the order below
#   scripts/ci-reliability.sh STEP...      only these steps
#
# Steps: deps, asan, valgrind, i386, armhf, fuzz (fuzz-build only builds the
# fuzzers), make. Builds go to build-rel-<step>/. Environment: JOBS (default: all
# cores), FUZZ_SECONDS (default 60, per fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages these steps need beyond scripts/deps.sh. The i386 build
# uses the 32-bit runtime packages with the host's gcc -m32, not the
# gcc-multilib metapackage, which conflicts with the ARM cross compiler (the
# toolchain file supplies the one header folder it would add).
packages=(
  clang libclang-rt-14-dev valgrind googletest
  libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev
  g++-arm-linux-gnueabihf qemu-user
)

jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-60}
fuzzers=(estimate hist thresholds settings align sums summary segment grain)
# Only the library, the platform libraries and their tests: no program,
# plugin, module or benchmark. vz_synth, which the accuracy and scene tests
# need, is dependency-free; it is built while the program itself is left out
# for want of pkg-config.
lean=(-DVUZUDOVU_TOOLS=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
      -DVUZUDOVU_GST=OFF -DVUZUDOVU_PYTHON=OFF -DVUZUDOVU_BENCH=OFF)
# The install check builds a host C client against the build: it means
# nothing for a cross or sanitizer build and cannot link there.
not_here=install_consumer
# The sanitizer build has the program too, for its end-to-end and hostile-
# input tests (FFmpeg through pkg-config); not the element or the module,
# whose hosts are not built with the sanitizers.
sanitized=(-DVUZUDOVU_TOOLS=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=OFF -DVUZUDOVU_GST=OFF -DVUZUDOVU_PYTHON=OFF -DVUZUDOVU_BENCH=OFF)

step() { printf '\n==== %s\n' "$*"; }
seconds_since() { echo $(( $(date +%s) - $1 )); }

deps() {
  step "packages"
  scripts/deps.sh "${packages[@]}"
}

configure_and_build() { # DIR CMAKE-ARGS... (the lean set unless $config names another)
  local dir=$1; shift
  local -n options=${config:-lean}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUZUDOVU_WERROR=ON \
    "${options[@]}" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
}

# GoogleTest from Debian's sources, built for a cross target; prints the
# folder of its CMake package.
gtest_for() { # TARGET
  local target=$1 dir=build-rel-gtest-$1
  if [ ! -f "$dir/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$target.cmake" \
      -DCMAKE_INSTALL_PREFIX="$PWD/$dir/prefix" -DBUILD_GMOCK=OFF >"$dir.log" 2>&1 \
      && cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 \
      && cmake --install "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; return 1; }
  fi
  echo "$PWD/$dir/prefix/lib/cmake/GTest"
}

# replay_digests BUILD [EMULATOR...]: each fuzzer's replay over its seeds,
# one line "NAME DIGEST" each: the digest of every result the inputs gave.
replay_digests() {
  local build=$1 name line; shift
  for name in "${fuzzers[@]}"; do
    line=$("$@" "$build/fuzz/fuzz_$name" "fuzz/corpus/$name" | tail -n 1)
    echo "$name ${line##* }"
  done
}
reference_digests=build-rel-asan/fuzz-digests.txt

# compare_digests FILE: the same results as on x86-64 (the asan step's).
compare_digests() {
  if [ ! -f "$reference_digests" ]; then
    echo "no x86-64 digests (run the asan step first): not compared"
    return
  fi
  if ! diff -u "$reference_digests" "$1"; then
    echo "the fuzzers' seeds give other results than on x86-64" >&2
    return 1
  fi
  echo "fuzzer seeds: the same results as on x86-64 ($(wc -l <"$1") fuzzers)"
}

sanitizer_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

asan() {
  step "AddressSanitizer + UndefinedBehaviorSanitizer: build and whole suite"
  local t0; t0=$(date +%s)
  config=sanitized configure_and_build build-rel-asan -DVUZUDOVU_FUZZ=ON \
    "-DCMAKE_C_FLAGS=$sanitizer_flags" "-DCMAKE_CXX_FLAGS=$sanitizer_flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitizer_flags" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitizer_flags"
  # The program's valgrind leak check cannot run a sanitized program (the
  # leak sanitizer checks the same runs); the report's browser test checks a
  # page, which no sanitizer looks into (test.sh runs it).
  ctest --test-dir build-rel-asan --output-on-failure -j "$jobs" -E "$not_here|tools_writer_no_leak|report_browser"
  replay_digests build-rel-asan >"$reference_digests"
  echo "asan: $(seconds_since "$t0") s"
}

# Test programs run under valgrind: every estimator test and the fuzzers'
# replays, with the image and pixel libraries' own tests.
valgrind_tests() {
  find build-rel-valgrind/tests/noise build-rel-valgrind/fuzz -maxdepth 1 -type f -perm -u+x \
    \( -name 'noise_*_test' -o -name 'fuzz_*' \) | sort
  echo build-rel-valgrind/tests/platform/imgcore/imgcore_test
  echo build-rel-valgrind/tests/platform/pxops/pxops_test
}

# memcheck_one PROGRAM LOG-FOLDER: one program under memcheck; any error or
# leak fails it. A fuzzer's replay gets its seeds and regression inputs.
memcheck_one() {
  local prog=$1 logs=$2 name args=()
  name=$(basename "$prog")
  if [[ $name == fuzz_* ]]; then
    args=("fuzz/corpus/${name#fuzz_}")
    [ -d "fuzz/regressions/${name#fuzz_}" ] && args+=("fuzz/regressions/${name#fuzz_}")
  fi
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
       --show-leak-kinds=definite,indirect,possible \
       --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
       --log-file="$logs/$name.log" "$prog" "${args[@]}" >"$logs/$name.out" 2>&1; then
    echo "clean: $name"
  else
    echo "FAILED: $name"
    cat "$logs/$name.log"
    tail -n 30 "$logs/$name.out"
    return 255 # stops xargs
  fi
}
export -f memcheck_one

valgrind_memcheck() {
  step "valgrind memcheck: estimator tests, leak check"
  local t0; t0=$(date +%s)
  configure_and_build build-rel-valgrind -DVUZUDOVU_FUZZ=ON
  local logs=build-rel-valgrind/memcheck
  rm -rf "$logs" && mkdir -p "$logs"
  valgrind_tests | xargs -P "$jobs" -I{} bash -c 'memcheck_one "$1" "$2"' _ {} "$logs"
  echo "valgrind: $(seconds_since "$t0") s"
}

cross() { # TARGET [EMULATOR...]
  local target=$1 t0; t0=$(date +%s)
  shift
  local gtest; gtest=$(gtest_for "$target")
  configure_and_build "build-rel-$target" -DVUZUDOVU_FUZZ=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$target.cmake" -DGTest_DIR="$gtest"
  ctest --test-dir "build-rel-$target" --output-on-failure -j "$jobs" -E "$not_here"
  # The golden levels once more with the portable pixel primitives in place
  # of the vector ones.
  PXOPS_IMPL=c ctest --test-dir "build-rel-$target" --output-on-failure -R '^noise_golden_test$'
  # Every seed of every fuzzer, vector and portable primitives alike, gives
  # the bits it gives on x86-64.
  local vector portable
  replay_digests "build-rel-$target" "$@" >"build-rel-$target/fuzz-digests.txt" &
  vector=$!
  PXOPS_IMPL=c replay_digests "build-rel-$target" "$@" >"build-rel-$target/fuzz-digests-c.txt" &
  portable=$!
  wait "$vector" || return 1
  wait "$portable" || return 1
  compare_digests "build-rel-$target/fuzz-digests.txt"
  compare_digests "build-rel-$target/fuzz-digests-c.txt"
  echo "$target: $(seconds_since "$t0") s"
}

i386() {
  step "i386 (gcc -m32): build and whole suite"
  cross i386
  file build-rel-i386/src/vuzudovu.so.0 | grep -q 'ELF 32-bit.*Intel 80386'
}

armhf() {
  step "armhf (arm-linux-gnueabihf, qemu-arm): build and whole suite"
  cross armhf qemu-arm -L /usr/arm-linux-gnueabihf
  file build-rel-armhf/src/vuzudovu.so.0 | grep -q 'ELF 32-bit.*ARM'
}

fuzz_build() {
  step "fuzzers: build (clang, libFuzzer, ASan, UBSan)"
  local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # The executables carry the sanitizer runtime; the instrumented shared
  # libraries find it there. Only the fuzzers are built (the estimator's
  # shared library is linked with --no-undefined and has no runtime of its
  # own to satisfy it).
  CC=clang CXX=clang++ cmake -S . -B build-rel-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVUZUDOVU_WERROR=ON -DVUZUDOVU_TESTS=OFF -DVUZUDOVU_TOOLS=OFF -DVUZUDOVU_GST=OFF \
    -DVUZUDOVU_PYTHON=OFF -DVUZUDOVU_BENCH=OFF -DVUZUDOVU_FUZZ=ON \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >build-rel-fuzz.configure.log 2>&1 \
    || { cat build-rel-fuzz.configure.log; return 1; }
  cmake --build build-rel-fuzz -j "$jobs" --target "${fuzzers[@]/#/fuzz_}"
}

# run_fuzzer NAME SECONDS [EXTRA-ARGS...]: fuzzes from the seeds (and the
# regression inputs) in a scratch corpus; a finding is left in
# build-rel-fuzz/findings/NAME/ and fails the run.
run_fuzzer() {
  local name=$1 seconds=$2; shift 2
  local corpus=build-rel-fuzz/corpus/$name findings=build-rel-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  local inputs=("$corpus" "fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  build-rel-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "${inputs[@]}"
}

fuzz() {
  fuzz_build
  step "fuzzers: $fuzz_seconds s each"
  local t0 failed=0 name
  t0=$(date +%s)
  for name in "${fuzzers[@]}"; do
    run_fuzzer "$name" "$fuzz_seconds" >"build-rel-fuzz/$name.log" 2>&1 &
  done
  for name in "${fuzzers[@]}"; do
    wait -n || failed=1
  done
  for name in "${fuzzers[@]}"; do
    echo "-- fuzz_$name: $(grep -E '^stat::number_of_executed_units' "build-rel-fuzz/$name.log" || true)"
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY|property failed|Test unit written' "build-rel-fuzz/$name.log"; then
      tail -n 40 "build-rel-fuzz/$name.log"
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || { echo "a fuzzer found a failure" >&2; return 1; }
  echo "fuzz: $(seconds_since "$t0") s"
}

# What a newcomer runs, `cmake -S . -B build && cmake --build build`: CMake's
# default generator, which (unlike Ninja) makes no folder for a command's
# output. Everything that is installed is built; the suite runs elsewhere.
default_generator() {
  step "CMake's default generator: build"
  local t0; t0=$(date +%s)
  env -u CMAKE_GENERATOR cmake -S . -B build-rel-make -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVUZUDOVU_WERROR=ON -DVUZUDOVU_TESTS=OFF -DVUZUDOVU_BENCH=OFF \
    >build-rel-make.configure.log 2>&1 || { cat build-rel-make.configure.log; return 1; }
  grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' build-rel-make/CMakeCache.txt
  cmake --build build-rel-make -j "$jobs"
  echo "make: $(seconds_since "$t0") s"
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(deps asan valgrind i386 armhf fuzz make)
start=$(date +%s)
for s in "${steps[@]}"; do
  case $s in
    deps) deps ;;
    asan) asan ;;
    valgrind) valgrind_memcheck ;;
    i386) i386 ;;
    armhf) armhf ;;
    fuzz) fuzz ;;
    fuzz-build) fuzz_build ;;
    make) default_generator ;;
    *) echo "unknown step: $s" >&2; exit 2 ;;
  esac
done
echo
echo "reliability checks passed in $(seconds_since "$start") s"
