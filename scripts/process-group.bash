# Sourced by the wrapper scripts (with-xvfb, test-ui, test.sh): runs their commands in process
# groups of their own that end with the wrapper, however the wrapper ends.
#   group_guard              starts the guard; call once, before starting anything
#   group_start COMMAND...   starts the command in its group; `group` holds the group's number
#   group_end                ends what is left of that group: TERM, and KILL after 10 s
#   group_finish             the wrapper's clean-up is done; the guard may go
# A wrapper calls group_end from its exit trap, so TERM, INT and HUP reach the command at once.
# If the wrapper is killed outright, the guard, which reads a pipe only the wrapper holds, sees
# its end, ends every group still registered with it ("+N" on the pipe, "-N" once a group has
# ended) and removes the folder `group_folder`, if set; the command also gets TERM from its
# parent-death signal.

group= group_folder= group_pipe=

group_guard() {
  # The guard's input: "+N" and "-N" add and remove a group, "done" ends the guard.
  exec {group_pipe}> >(
    set +e
    trap '' INT TERM HUP
    declare -A groups=()
    while read -r line; do
      case $line in
        done) exit 0 ;;
        +*) groups[${line#+}]=1 ;;
        -*) unset "groups[${line#-}]" ;;
      esac
    done
    for g in "${!groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
    for _ in $(seq 1 100); do
      left=
      for g in "${!groups[@]}"; do kill -0 -- "-$g" 2>/dev/null && left=1; done
      [ -n "$left" ] || break
      sleep 0.1
    done
    for g in "${!groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
    [ -z "$group_folder" ] || rm -rf "$group_folder"
  )
}

group_start() {
  set -m
  setpriv --pdeathsig TERM -- "$@" {group_pipe}>&- &
  group=$!
  set +m
  echo "+$group" >&"$group_pipe"
}

# Whether the group still has members: checked right after its leader ended, before its
# number could be another's, or while the leader runs.
group_left() { [ -n "$group" ] && kill -0 -- "-$group" 2>/dev/null; }

group_end() {
  group_left || return 0
  kill -TERM -- "-$group" 2>/dev/null || true
  for _ in $(seq 1 100); do group_left || return 0; sleep 0.1; done
  kill -KILL -- "-$group" 2>/dev/null || true
  for _ in $(seq 1 20); do group_left || return 0; sleep 0.1; done
}

group_finish() { [ -z "$group_pipe" ] || echo done >&"$group_pipe"; }

# Makes the wrapper end with whoever started it (CTest, a script, a terminal's shell): it
# execs itself once more under a parent-death signal. Call first, with the wrapper's arguments.
group_end_with_parent() {
  local mark="ZELVO_PDEATHSIG_$(basename "$0" | tr -c 'A-Za-z0-9\n' _)"
  if [ "${!mark:-}" != "$$" ]; then
    export "$mark=$$"
    exec setpriv --pdeathsig TERM -- "$0" "$@"
  fi
  unset "$mark"
}
