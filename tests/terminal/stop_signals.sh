# Every way of stopping a running station gives the terminal back as the
# shell had it and leaves the high voltage off on record: Ctrl+C, Ctrl+\,
# SIGTERM, SIGHUP, the signals a system or a user may send (SIGUSR1,
# SIGALRM), and a crash (SIGSEGV, the restore and the switch-off from the
# signal handler). The station runs from a shell in the pane; afterwards the
# shell's prompt is back, its terminal settings are the ones from before,
# typing echoes as usual, the exit status is 128 + the signal, and the
# station's bus trace ends with the high voltage switched off (on the
# emergency road, a line that says so), followed by the guardian's line. Closing the terminal under the station ends it as well.
source "$(dirname "$0")/lib.sh"

cat >"$TT_DIR/run.sh" <<SCRIPT
stty -g >before
sh -c 'echo \$\$ >pid; exec "$PPTEST" --sim --trace trace.log'
echo "status=\$?"
stty -g >after
cmp -s before after && echo "settings restored" || echo "settings changed"
PS1='station\$ ' exec bash --norc --noprofile -i
SCRIPT

station_pid() { cat "$TT_DIR/pid"; }

# stop_with HOW EXPECTED_STATUS [emergency]
stop_with() {
  rm -f "$TT_DIR/pid" "$TT_DIR/trace.log"
  tt_start "bash run.sh"
  tt_wait_first_key
  case $1 in
    ctrl-c) tt_keys C-c ;;
    ctrl-backslash) tt_keys 'C-\' ;;
    *) kill -s "$1" "$(station_pid)" ;;
  esac
  tt_wait_screen "status=$2"
  tt_wait_screen "station\$ "
  tt_screen_has "settings restored" || tt_fail "$1: the terminal settings were not restored"
  tt_expect_eq "$1: alternate screen" 0 "$(tt_pane '#{alternate_on}')"
  tt_keys_now "echo typed-$1" Enter
  tt_wait_screen "typed-$1"
  tt_screen | grep -xE -- "typed-$1 *" >/dev/null || tt_fail "$1: the shell does not answer"
  tt_tmux kill-server
  # The guardian's line comes last; the station's own last line before it.
  tt_wait_until "$1: no guardian's line in the trace" grep -q 'guardian (pid' "$TT_DIR/trace.log"
  local last
  last=$(tail -n 1 "$TT_DIR/trace.log")
  [[ $last =~ W\ \ reg\ 0x08\ \ 0x00\ \ guardian\ \(pid\ [0-9]+\) ]] ||
    tt_fail "$1: the trace does not end with the guardian's switch-off: $last"
  last=$(tail -n 2 "$TT_DIR/trace.log" | head -n 1)
  if [[ ${3:-} == emergency ]]; then
    [[ $last =~ W\ \ reg\ 0x08\ \ 0x00\ \ emergency:\ high\ voltage\ off$ ]] ||
      tt_fail "$1: the trace does not end with the emergency switch-off: $last"
  else
    [[ $last =~ W\ \ reg\ 0x08\ \ 0x00$ ]] || tt_fail "$1: the trace does not end with the switch-off: $last"
  fi
}

# Each way of stopping side by side, each its own station.
tt_side_by_side ctrl-c ctrl-backslash TERM HUP USR1 ALRM SEGV terminal-closed
case $TT_CASE in
  ctrl-c) stop_with ctrl-c 130 ;;
  ctrl-backslash) stop_with ctrl-backslash 131 ;;
  TERM) stop_with TERM 143 ;;
  HUP) stop_with HUP 129 ;;
  USR1) stop_with USR1 138 ;;
  ALRM) stop_with ALRM 142 ;;
  SEGV) stop_with SEGV 139 emergency ;;
esac
[[ $TT_CASE == terminal-closed ]] || { echo "ok"; exit 0; }

# The terminal itself goes away (its window closed): the station ends too.
rm -f "$TT_DIR/pid"
tt_start "bash run.sh"
tt_wait_first_key
pid=$(station_pid)
tt_tmux kill-server
deadline=$((SECONDS + 5))
while kill -0 "$pid" 2>/dev/null; do
  ((SECONDS < deadline)) || { kill -KILL "$pid"; tt_fail "the station outlived its terminal"; }
  sleep 0.05
done
echo "ok"
