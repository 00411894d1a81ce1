#!/usr/bin/env bash
# Starts the real desktop program in a virtual X display and checks its start and end.
#   window_test.sh ZELVO PROBE CASE OUTDIR
# CASE start-close, start-script, page-crash, page-stopped, page-asked, ended-by-request and
# setup-failure run inside a virtual display (scripts/with-xvfb); no-display runs without one
# (it unsets DISPLAY).
# page-stopped and ended-by-request take the test build (zelvo_automation) as ZELVO: its pause
# after the page ended too often is short, and SIGUSR2 ends its page's process by request.
# Every wait has its own bound, sized for a loaded two-core machine; when one runs out, the test
# says what it waited for and what it saw (the program's state, threads and output) and ends,
# long before CTest's own timeout.
set -uo pipefail
zelvo=$1 probe=$2 case=$3 outdir=$4
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the program is doing: its processes (the web view's helpers among them) and, where gdb
# is installed, the stack of each of its threads.
describe_program() {
  [ -n "$pid" ] || return 0
  echo "--- processes of zelvo (pid $pid):"
  ps -o pid,ppid,stat,etime,wchan:24,args --ppid "$pid" -p "$pid" 2>/dev/null
  if [ -n "${DISPLAY:-}" ] && command -v xwininfo >/dev/null; then
    # By class: the title is printed in the locale's character set, which may lack "Ø".
    echo "--- its windows on $DISPLAY:"
    xwininfo -root -tree 2>&1 | grep -F '("zelvo" "Zelvo")'
  fi
  if command -v gdb >/dev/null && kill -0 "$pid" 2>/dev/null; then
    # A window that ignores its close request: tell apart a main thread that sleeps from one
    # that spins; events waiting for GDK, or read from the X connection but not taken; a grab,
    # which makes GTK drop a close request for any other window; and each window's frame (a
    # frame that began long ago and never completed is a frame clock that stopped). The CPU is
    # sampled before gdb attaches, and gdb attaches once: an attach interrupts the main loop's
    # poll, after which it may take what was waiting. Only public GLib, GDK and Xlib calls are
    # made, so the script needs neither debug symbols nor the layout of any private structure.
    local before after
    before=$(awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat" 2>/dev/null)
    sleep 1
    after=$(awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat" 2>/dev/null)
    echo "--- its main thread:"
    echo "main thread CPU: $((${after:-0} - ${before:-0})) ticks in 1 s ($(getconf CLK_TCK) a second)"
    cat >"$work/gdk-state.gdb" <<'GDB'
set pagination off
echo --- threads of zelvo:\n
thread apply all bt 25
echo --- its event queue and frames:\n
set $d = (void*)gdk_display_get_default()
set $x = (void*)gdk_x11_display_get_xdisplay($d)
printf "events deliverable now: %d; read from the X server but not taken: %d\n", (int)gdk_display_has_pending($d), (int)XEventsQueued($x, 0)
printf "events after reading the X connection: %d\n", (int)XPending($x)
set $g = (void*)gtk_grab_get_current()
if $g != 0
  printf "events are grabbed by a %s\n", (char*)g_type_name_from_instance($g)
else
  printf "events are grabbed by nothing\n"
end
set $l = (void*)gdk_screen_get_toplevel_windows((void*)gdk_screen_get_default())
set $n = (int)g_list_length($l)
set $i = 0
while $i < $n
  set $w = (void*)g_list_nth_data($l, $i)
  set $fc = (void*)gdk_window_get_frame_clock($w)
  printf "window 0x%lx visible %d: frame %ld", (long)gdk_x11_window_get_xid($w), (int)gdk_window_is_visible($w), (long)gdk_frame_clock_get_frame_counter($fc)
  set $t = (void*)gdk_frame_clock_get_current_timings($fc)
  if $t != 0
    printf ", complete %d, began %ld ms ago\n", (int)gdk_frame_timings_get_complete($t), ((long)g_get_monotonic_time() - (long)gdk_frame_timings_get_frame_time($t)) / 1000
  else
    printf ", no frame yet\n"
  end
  set $i = $i + 1
end
call (void)g_list_free($l)
GDB
    timeout 60 gdb -p "$pid" -batch -nx -x "$work/gdk-state.gdb" 2>/dev/null |
      grep -E '^(--- |Thread |#|events |window )' | head -330
  fi
}
fail() {
  echo "FAIL: $*"
  describe_program
  echo "--- stdout of zelvo:"
  tail -n 50 "$work/out" 2>/dev/null
  echo "--- stderr of zelvo:"
  tail -n 50 "$work/err" 2>/dev/null
  exit 1
}
# probe ARGS...: the window probe, bounded beyond its own wait; it talks only to the X server.
probe() { timeout 90 "$probe" "$@"; }
alive() { kill -0 "$pid" 2>/dev/null; }

export HOME=$work/home
mkdir -p "$HOME"

# What the program said of its page: the count of its lines that the page is shown, and its
# other notes on the page after line N of its standard error, joined by "|".
shown_count() { grep -cxF "ZELVO: the page is shown" "$work/err"; }
err_lines() { wc -l <"$work/err"; }
notes_since() {
  tail -n +"$(($1 + 1))" "$work/err" | grep -F "ZELVO: the page" |
    grep -vxF "ZELVO: the page is shown" | paste -sd '|'
}
# Waits until the program has said N times that its page is shown.
wait_shown() {
  for _ in $(seq 1 300); do [ "$(shown_count)" -ge "$1" ] && return 0; alive || break; sleep 0.2; done
  fail "waited 60 s for the program to say the page is shown ($1 times; said $(shown_count))"
}
# Waits until the notes after line $1 are $2 notes long; sets said.
wait_notes() {
  said=
  for _ in $(seq 1 150); do
    said=$(notes_since "$1")
    [ -n "$said" ] && [ "$(echo "$said" | tr '|' '\n' | wc -l)" -ge "$2" ] && return 0
    alive || return 0
    sleep 0.2
  done
}
web_process() { ps -o pid=,args= --ppid "$pid" | awk '/WebKitWebProcess/ { print $1; exit }'; }

# Kills the page's process four times, each once its page is shown: the first three ends load
# the page again at once, the fourth pauses it, and the window shows its notice, whose text
# colour (e6e6ec) the page never shows. Watches the library for the next open. Sets web,
# before, said (the notes of the fourth end), pause, and since (seconds from the first end to
# the pause).
end_page_four_times() {
  start_until_drawn
  local first round
  for round in 1 2 3 4; do
    web=$(web_process)
    [ -n "$web" ] || fail "no web process under zelvo before end $round"
    [ "$round" -lt 4 ] || {
      probe wait-open "$library" 90 >"$work/opened" &
      opener=$!
      for _ in $(seq 1 50); do grep -q watching "$work/opened" && break; sleep 0.2; done
    }
    before=$(err_lines)
    [ "$round" -gt 1 ] || first=$(date +%s.%N)
    kill -KILL "$web"
    [ "$round" -lt 4 ] || break
    wait_notes "$before" 2
    [ "$said" = "ZELVO: the page's web process ended: it crashed|ZELVO: the page is loaded again" ] ||
      fail "end $round of the page's process (pid $web): expected it to be loaded again at once (said: $said)"
    wait_shown $((round + 1))
  done
  wait_notes "$before" 3
  since=$(awk -v a="$first" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  pause=$(echo "$said" | sed -n 's/.*|ZELVO: the page is loaded again after a pause of \([0-9]*\) s$/\1/p')
  [ -n "$pause" ] && [ "$said" = "ZELVO: the page's web process ended: it crashed|ZELVO: the page is not loaded again: it was loaded again 3 times within the last minute|ZELVO: the page is loaded again after a pause of $pause s" ] ||
    fail "end 4 of the page's process (pid $web): expected a pause (said: $said)"
  local notice=
  while [ "$(notes_since "$before")" = "$said" ] && alive; do
    read -r _ notice < <(probe screenshot "$outdir/zelvo-page-stopped.png" e6e6ec) || true
    [ "$notice" = yes ] && break
    sleep 0.1
  done
  [ "$notice" = yes ] || fail "the window did not show its notice during the pause of $pause s"
}
# After the pause: the program still runs, a new web process has opened the library and its
# page is shown again; then the window closes with exit code 0. Sets again.
page_back() {
  alive || fail "zelvo ended with its page's process"
  wait "$opener" || fail "the page loaded again after its pause never opened the library: $(cat "$work/opened")"
  again=$(web_process)
  [ -n "$again" ] && [ "$again" != "$web" ] || fail "no new web process under zelvo after the pause"
  wait_shown 5
  close_until_ended
}

# Starts the program and waits until its window is mapped at its size, its library exists and
# it says its page is shown; a screenshot taken right then shows the page. Sets size and
# tables.
start_until_drawn() {
  export XDG_DATA_HOME=$work/data
  mkdir -p "$XDG_DATA_HOME"
  "$zelvo" --ignored-argument >"$work/out" 2>"$work/err" &
  pid=$!
  size=$(probe wait-window 60) || fail "waited 60 s for the window titled ZELVØ to be mapped"
  # 1280 x 820 at start, never smaller than 980 x 680, no upper limit.
  [ "$size" = "1280x820 min 980x680" ] || fail "window size $size, expected 1280x820 min 980x680"
  library=$XDG_DATA_HOME/app.zelvo.r3avereroz/zelvo-library.sqlite3
  for _ in $(seq 1 300); do [ -s "$library" ] && break; alive || break; sleep 0.2; done
  tables=$(probe tables "$library") ||
    fail "waited 60 s for the library at $library (seen: $(ls -la "$(dirname "$library")" 2>&1))"
  case ",$tables," in *,tracks,*) ;; *) fail "library tables: $tables" ;; esac
  # The page has drawn once its style sheet (the dark background) and its module (text in
  # several shades) have loaded from the application scheme; the program says so only then.
  wait_shown 1
  read -r colours dark < <(probe screenshot "$outdir/zelvo-window.png" 07070a) || true
  [ "${dark:-}" = yes ] && [ "${colours:-0}" -ge 3 ] ||
    fail "the program said the page is shown, but it is not drawn (screenshot: ${colours:-?} colours, dark background ${dark:-?})"
  alive || fail "zelvo ended before its window was closed"
}

# Asks the window to close as a window manager would and waits for exit code 0; sets closed.
close_until_ended() {
  closed=$(probe close) || fail "could not send the window its close request ($closed)"
  for _ in $(seq 1 150); do alive || break; sleep 0.2; done
  alive && fail "waited 30 s for zelvo to end after its window ($closed) was asked to close"
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "exit code $rc after closing the window, expected 0"
}

case $case in
start-close)
  start_until_drawn
  close_until_ended
  echo "window $size, tables $tables, screenshot $outdir/zelvo-window.png, close request to $closed, exit $rc"
  ;;
start-script)
  # scripts/start-zelvo, which ./run.sh ends with, says the program runs only once its window
  # shows its page: a screenshot taken right after its line shows the page drawn. The
  # program's note that its page is shown is the script's, not the terminal's; the script's
  # exit code is the program's.
  export XDG_DATA_HOME=$work/data
  mkdir -p "$XDG_DATA_HOME"
  "$(dirname "$0")/../../scripts/start-zelvo" "$zelvo" >"$work/out" 2>"$work/err" &
  starter=$!
  for _ in $(seq 1 1200); do
    grep -q "is running" "$work/out" && break
    kill -0 "$starter" 2>/dev/null || break
    sleep 0.05
  done
  pid=$(ps -o pid=,comm= --ppid "$starter" | awk '$2 == "zelvo" { print $1; exit }')
  line=$(grep "is running" "$work/out") || fail "waited 60 s for start-zelvo to say the program runs"
  read -r colours dark < <(probe screenshot "$outdir/zelvo-started.png" 07070a) || true
  [ "${dark:-}" = yes ] && [ "${colours:-0}" -ge 3 ] ||
    fail "start-zelvo said \"$line\", but the page is not drawn (screenshot: ${colours:-?} colours, dark background ${dark:-?})"
  grep -qF "ZELVO: the page is shown" "$work/err" && fail "the program's note reached the terminal"
  closed=$(probe close) || fail "could not send the window its close request ($closed)"
  for _ in $(seq 1 150); do kill -0 "$starter" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$starter" 2>/dev/null && fail "waited 30 s for start-zelvo to end after the window ($closed) was asked to close"
  wait "$starter"
  rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "start-zelvo's exit code $rc after closing the window, expected 0"
  echo "start-zelvo said \"$line\", screenshot $outdir/zelvo-started.png with $colours colours, exit $rc"
  ;;
page-crash)
  # The page's process dies (a crash, or the kernel ending it for memory): the program says so
  # on its standard error, keeps running, loads its page again (whose first command opens the
  # library), and its window still closes with exit code 0.
  start_until_drawn
  web=$(web_process)
  [ -n "$web" ] || fail "no web process under zelvo"
  probe wait-open "$library" 60 >"$work/opened" &
  for _ in $(seq 1 50); do grep -q watching "$work/opened" && break; sleep 0.2; done
  before=$(err_lines)
  kill -KILL "$web"
  wait_notes "$before" 2
  [ "$said" = "ZELVO: the page's web process ended: it crashed|ZELVO: the page is loaded again" ] ||
    fail "waited 30 s for the program to say its page's process (pid $web) crashed and the page is loaded again (said: $said)"
  alive || fail "zelvo ended with its page's process"
  wait $! || fail "the page loaded again never opened the library: $(cat "$work/opened")"
  again=$(web_process)
  [ -n "$again" ] && [ "$again" != "$web" ] || fail "no new web process under zelvo"
  wait_shown 2
  close_until_ended
  echo "web process $web killed: \"$said\", page loaded again in $again, close request to $closed, exit $rc"
  ;;
page-stopped)
  # The page's process keeps dying: the first three ends within a minute load the page again
  # at once; the fourth leaves the window with a notice in place of the page, and the page is
  # loaded again after a pause (short in the test build), in a new web process that opens the
  # library and draws.
  end_page_four_times
  [ "$pause" -ge 1 ] && [ "$pause" -le 5 ] || fail "a pause of $pause s in the test build, expected 1 to 5"
  wait_notes "$before" 4
  [ "$said" = "${said%|*}|ZELVO: the page is loaded again" ] ||
    fail "waited 30 s for the page to be loaded again after its pause of $pause s (said: $said)"
  page_back
  echo "four ends of the page's process, the last \"$said\", page loaded again in $again and shown, close request to $closed, exit $rc"
  ;;
page-asked)
  # In the program itself the pause lasts until a minute has passed since the first of the
  # three loads, and never longer; Enter on the notice (its button has the keyboard) loads the
  # page at once.
  end_page_four_times
  expected=$(awk -v s="$since" 'BEGIN { printf "%.0f", 60 - s }')
  [ "$((pause - expected))" -ge -2 ] && [ "$((pause - expected))" -le 2 ] ||
    fail "a pause of $pause s, $since s after the first load again; expected about $expected s"
  [ "$pause" -ge 10 ] || fail "the loads took $since s, too long to tell Enter from the end of the pause"
  asked=$(date +%s.%N)
  probe key Return >/dev/null || fail "could not type Enter into the window"
  wait_notes "$before" 4
  took=$(awk -v a="$asked" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  [ "$said" = "${said%|*}|ZELVO: the page is loaded again" ] ||
    fail "the page was not loaded again after Enter on its notice (said: $said)"
  awk -v t="$took" -v p="$pause" 'BEGIN { exit !(t < p - 3) }' ||
    fail "the page was loaded again $took s after Enter, by the end of its pause of $pause s"
  page_back
  echo "a pause of $pause s, $since s after the first load again; Enter loaded the page in $took s, in $again; close request to $closed, exit $rc"
  ;;
ended-by-request)
  # The page's process ended by request (the program's own) is reported and left ended: no
  # load of the page follows, so no web process starts again.
  start_until_drawn
  web=$(web_process)
  [ -n "$web" ] || fail "no web process under zelvo"
  before=$(err_lines)
  kill -USR2 "$pid"
  wait_notes "$before" 1
  [ "$said" = "ZELVO: the page's web process ended: it ended on request" ] ||
    fail "expected the program to say only that its page's process (pid $web) ended on request (said: $said)"
  # A load would follow at once; a few seconds more show it has not.
  sleep 3
  said=$(notes_since "$before")
  [ "$said" = "ZELVO: the page's web process ended: it ended on request" ] ||
    fail "the page's process ended on request, and then: $said"
  again=$(web_process)
  [ -z "$again" ] || fail "a web process ($again) started again after the end by request"
  alive || fail "zelvo ended with its page's process"
  close_until_ended
  echo "web process $web ended on request: \"$said\", no web process since, close request to $closed, exit $rc"
  ;;
setup-failure)
  # A data folder below a regular file cannot be created.
  touch "$work/file"
  export XDG_DATA_HOME=$work/file/data
  timeout 60 "$zelvo" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 124 ] && fail "waited 60 s for zelvo to end on its setup failure"
  [ "$rc" -eq 101 ] || fail "exit code $rc, expected 101"
  grep -qF "Failed to setup app: error encountered during setup hook: " "$work/err" ||
    fail "the fault text is missing"
  echo "exit $rc: $(grep -F 'Failed to setup app' "$work/err")"
  ;;
no-display)
  export XDG_DATA_HOME=$work/data
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$zelvo" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 124 ] && fail "waited 60 s for zelvo to end without a display"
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
