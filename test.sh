#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer build, and runs every test in both;
# then builds the fuzz targets and runs each briefly with a fixed seed. Any C++ file whose
# layout drifts from .clang-format, and any finding of the interface's linters, fails the run too.
# Each phase's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
status=0
times=()

# phase NAME COMMAND...: runs a step that must succeed, and times it.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
# check NAME COMMAND...: runs a check; a failure is counted and the run goes on.
check() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@" || { status=1; name="$name: FAILED"; }
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
build() { cmake -S . -B "$1" "${@:3}" >/dev/null && cmake --build "$1" -j "$jobs" ${2:+--target "$2"}; }

phase "install what is missing" ./scripts/install-deps
phase "build: normal" build build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The benchmarks are never run by the tests and the normal build already compiles them; the
# sanitizer build leaves them out. The interface is built once, by the normal build, into ui/dist.
phase "build: AddressSanitizer + UndefinedBehaviorSanitizer" build build-asan "" \
  -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_BUILD_BENCH=OFF
# The fuzz targets: clang with libFuzzer, sanitizers on, no desktop program.
phase "build: fuzz targets" build build-fuzz zelvo_fuzzers \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_FUZZ=ON -DZELVO_BUILD_SHELL=OFF \
  -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCH=OFF

check "source layout" scripts/format-code --check
check "interface code: ESLint and Prettier" scripts/lint-ui
check "tests: normal build" ctest --test-dir build --output-on-failure -j "$jobs"
check "tests: AddressSanitizer + UndefinedBehaviorSanitizer build" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
check "fuzz targets: short runs with a fixed seed" fuzz/run-fuzzers build-fuzz

echo "== time per phase (${jobs} cores)"
printf '%s\n' "${times[@]}"
exit $status
