#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer build, and runs every test in both;
# then builds the fuzz targets and runs each briefly with a fixed seed. Any C++ file whose
# layout drifts from .clang-format fails the run too.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

# The fuzz targets: clang with libFuzzer, sanitizers on, no desktop program.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_FUZZ=ON -DZELVO_BUILD_SHELL=OFF \
  -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target zelvo_fuzzers

status=0
echo "== source layout"
scripts/format-code --check || status=1
echo "== tests: normal build"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== tests: AddressSanitizer + UndefinedBehaviorSanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
echo "== fuzz targets: short runs with a fixed seed"
fuzz/run-fuzzers build-fuzz || status=1
exit $status
