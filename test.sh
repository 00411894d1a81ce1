#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer build, and runs every test in both;
# builds the fuzz targets and runs each briefly with a fixed seed. Any C++ file whose layout
# drifts from .clang-format, and any finding of the interface's linters, fails the run too. The
# sanitizer and fuzz builds compile in the background while the tests before them run. Each
# phase's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
status=0
times=()

# Nothing this run starts outlives it. Each step runs in a process group of its own, which a
# TERM or INT to this script reaches at once (as INT, on which CTest ends the tests it runs);
# if this script is killed outright, a guard ends every group still registered with it
# (scripts/process-group.bash).
# The run's own temporary folder: the build logs, and TMPDIR for every step, so that the
# folders of tests that were stopped go with it.
logs=$(mktemp -d -t zelvo-test.XXXXXX)
# Passable, not readable, by other users: the backup checker's tests run it as an ordinary user
# on folders they make inside, as they would directly in /tmp.
chmod 711 "$logs"
mkdir "$logs/tmp"
export TMPDIR=$logs/tmp
source scripts/process-group.bash
group_folder=$logs
group_guard
current=
# Whether a job of ours still runs, as bash's own job table says: a number checked with kill -0
# may have been given to another process once bash has reaped the job.
runs() {
  local p
  for p in $(jobs -pr); do [ "$p" = "$1" ] && return 0; done
  return 1
}
# step COMMAND...: runs a command or function in a process group of its own and waits for it.
# With --terminal first, it runs in the foreground instead: it may ask for a password.
step() {
  if [ "$1" = --terminal ]; then
    shift
    "$@"
    return
  fi
  set -m
  ("$@") {group_pipe}>&- &
  current=$!
  set +m
  echo "+$current" >&"$group_pipe"
  local rc=0
  wait "$current" || rc=$?
  echo "-$current" >&"$group_pipe"
  current=
  return $rc
}
stop() {
  trap '' INT TERM
  if [ -n "$current" ] && runs "$current"; then
    kill -INT -- "-$current" 2>/dev/null
    wait "$current" || true
  fi
  exit "$1"
}

# phase NAME COMMAND...: runs a step that must succeed, and times it.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  step "$@"
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
# check NAME COMMAND...: runs a check; a failure is counted and the run goes on.
check() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  step "$@" || { status=1; name="$name: FAILED"; }
  times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}
build() { cmake -S . -B "$1" "${@:3}" >/dev/null && cmake --build "$1" -j "$jobs" ${2:+--target "$2"}; }

build_asan() {
  # The benchmarks are never run by the tests and the normal build already compiles them; the
  # sanitizer build leaves them out. The interface is built once, by the normal build, into
  # ui/dist.
  build build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_BUILD_BENCH=OFF
}
build_fuzz() {
  # The fuzz targets: clang with libFuzzer, sanitizers on, no desktop program.
  build build-fuzz zelvo_fuzzers -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_FUZZ=ON -DZELVO_BUILD_SHELL=OFF \
    -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCH=OFF
}

# The tests of the normal build wait on windows, pages and processes much of the time (on two
# cores about half the processor time went unused), so the sanitizer and fuzz builds compile
# behind them, one after the other, at a lower priority that keeps the tests' timing as it was.
# Each build's output is shown when the run waits for it.
behind=
behind_runs() { [ -n "$behind" ] && runs "$behind"; }
finish() {
  # A run that ends early takes its background builds with it: their group, and only while it
  # runs (a group number that is no longer ours may belong to another run by now).
  if behind_runs; then kill -- "-$behind" 2>/dev/null || true; fi
  rm -rf "$logs"
  group_finish
}
trap finish EXIT
trap 'stop 130' INT
trap 'stop 143' TERM
start_behind() {
  set -m # the background builds get a process group of their own, ended as one
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    for name in "$@"; do
      start=$SECONDS
      if "build_$name" >"$logs/$name.log" 2>&1; then
        echo "ok $((SECONDS - start))" >"$logs/$name.status"
      else
        echo "failed $((SECONDS - start))" >"$logs/$name.status"
        exit 1
      fi
    done
  ) {group_pipe}>&- &
  behind=$!
  set +m
  echo "+$behind" >&"$group_pipe"
}
# await NAME LABEL: waits for a background build, shows its output and times it; a failed
# build ends the run like a failed phase.
await() {
  local name=$1 label=$2 start=$SECONDS result=missing took=0
  echo "== $label"
  while [ ! -f "$logs/$name.status" ] && behind_runs; do sleep 1; done
  behind_runs || echo "-$behind" >&"$group_pipe"
  cat "$logs/$name.log" 2>/dev/null || true
  [ -f "$logs/$name.status" ] && read -r result took <"$logs/$name.status"
  times+=("$(printf '%5d s  %s (behind the tests; then waited %d s)' "$took" "$label" \
    $((SECONDS - start)))")
  if [ "$result" != ok ]; then
    echo "== $label: FAILED" >&2
    exit 1
  fi
}

phase "install what is missing" --terminal ./scripts/install-deps
phase "build: normal" build build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
start_behind asan fuzz

check "source layout" scripts/format-code --check
check "interface code: ESLint and Prettier" scripts/lint-ui
check "tests: normal build" ctest --test-dir build --output-on-failure -j "$jobs"
await asan "build: AddressSanitizer + UndefinedBehaviorSanitizer"
check "tests: AddressSanitizer + UndefinedBehaviorSanitizer build" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
await fuzz "build: fuzz targets"
check "fuzz targets: short runs with a fixed seed" fuzz/run-fuzzers build-fuzz

echo "== time per phase (${jobs} cores; ${SECONDS} s in all)"
printf '%s\n' "${times[@]}"
exit $status
