# Every way of stopping a running station gives the terminal back as the
# shell had it: Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, and a crash (SIGSEGV, the
# restore from the signal handler). The station runs from a
# shell in the pane; afterwards the shell's prompt is back, its terminal
# settings are the ones from before, and typing echoes as usual. Closing the
# terminal under the station ends it as well.
source "$(dirname "$0")/lib.sh"

cat >"$TT_DIR/run.sh" <<SCRIPT
stty -g >before
sh -c 'echo \$\$ >pid; exec "$PPTEST" --sim'
echo "status=\$?"
stty -g >after
cmp -s before after && echo "settings restored" || echo "settings changed"
PS1='station\$ ' exec bash --norc --noprofile -i
SCRIPT

station_pid() { cat "$TT_DIR/pid"; }

# stop_with HOW EXPECTED_STATUS
stop_with() {
  rm -f "$TT_DIR/pid"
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
  tt_keys "echo typed-$1" Enter
  tt_wait_screen "typed-$1"
  tt_screen | grep -xE -- "typed-$1 *" >/dev/null || tt_fail "$1: the shell does not answer"
  tt_tmux kill-server
}

stop_with ctrl-c 130
stop_with ctrl-backslash 131
stop_with TERM 143
stop_with HUP 129
stop_with SEGV 139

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
