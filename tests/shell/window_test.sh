#!/usr/bin/env bash
# Starts the real desktop program in a virtual X display and checks its start and end.
#   window_test.sh ZELVO PROBE CASE OUTDIR
# CASE start-close and setup-failure run inside xvfb-run; no-display runs without a display.
set -uo pipefail
zelvo=$1 probe=$2 case=$3 outdir=$4
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stderr of zelvo:"; cat "$work/err" 2>/dev/null; exit 1; }
export HOME=$work/home
mkdir -p "$HOME"

case $case in
start-close)
  export XDG_DATA_HOME=$work/data
  mkdir -p "$XDG_DATA_HOME"
  "$zelvo" --ignored-argument >"$work/out" 2>"$work/err" &
  pid=$!
  size=$("$probe" wait-window 120) || fail "the window did not appear"
  # 1280 x 820 at start, never smaller than 980 x 680, no upper limit.
  [ "$size" = "1280x820 min 980x680" ] || fail "window size $size, expected 1280x820 min 980x680"
  library=$XDG_DATA_HOME/app.zelvo.r3avereroz/zelvo-library.sqlite3
  for _ in $(seq 1 300); do [ -s "$library" ] && break; sleep 0.2; done
  tables=$("$probe" tables "$library") || fail "no library at $library"
  case ",$tables," in *,tracks,*) ;; *) fail "library tables: $tables" ;; esac
  # The page has drawn once its style sheet (the dark background) and its module (text in
  # several shades) have loaded from the application scheme.
  drawn=
  for _ in $(seq 1 120); do
    read -r colours dark < <("$probe" screenshot "$outdir/zelvo-window.png" 07070a) || true
    if [ "${dark:-}" = yes ] && [ "${colours:-0}" -ge 3 ]; then drawn=1; break; fi
    sleep 0.5
  done
  [ -n "$drawn" ] || fail "the page was not drawn (colours ${colours:-?}, background ${dark:-?})"
  kill -0 "$pid" 2>/dev/null || fail "zelvo ended before its window was closed"
  "$probe" close || fail "could not close the window"
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "exit code $rc after closing the window, expected 0"
  echo "window $size, tables $tables, screenshot $outdir/zelvo-window.png, exit $rc"
  ;;
setup-failure)
  # A data folder below a regular file cannot be created.
  touch "$work/file"
  export XDG_DATA_HOME=$work/file/data
  timeout 120 "$zelvo" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 101 ] || fail "exit code $rc, expected 101"
  grep -qF "Failed to setup app: error encountered during setup hook: " "$work/err" ||
    fail "the fault text is missing"
  echo "exit $rc: $(grep -F 'Failed to setup app' "$work/err")"
  ;;
no-display)
  export XDG_DATA_HOME=$work/data
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$zelvo" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 101 ] || fail "exit code $rc, expected 101"
  grep -qF "error while running ZELVO: " "$work/err" || fail "the fault text is missing"
  [ ! -e "$XDG_DATA_HOME/app.zelvo.r3avereroz" ] || fail "the library was opened"
  echo "exit $rc: $(cat "$work/err")"
  ;;
*)
  echo "unknown case $case"
  exit 2
  ;;
esac
